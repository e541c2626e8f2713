// Text of dosmachine's reports: printf-style formatting, far pointers, and
// how bytes from DOS memory and from host names are shown.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "records/far_ptr.h"

namespace dosmachine {

// As long as the text needs: names rendered with escapes can be long.
inline std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* f, ...)
{
    va_list ap, again;
    va_start(ap, f);
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string s(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, f, again);
    va_end(again);
    return s;
}

// "SSSS:OOOO".
inline std::string far(FarPtr p) { return fmt("%04X:%04X", ptr_seg(p), ptr_off(p)); }

// Bytes of DOS text as UTF-8: 80h to FFh through code page 437 (82h "é",
// C4h "─"), the control bytes 00h to 1Fh and 7Fh as "\xNN" (BEL is "\x07").
std::string dos_text(std::string_view bytes);

// A drive's letter as DOS computes it, 'A' plus the drive number in a byte,
// shown as DOS text: drive C6h is "\x07".
std::string drive_letter_text(uint8_t drive);

// A host name (a directory's) for a text report: UTF-8 as it is, except
// control characters (C0, DEL, C1) and bytes that are not UTF-8, each byte
// of them as "\xNN". A line of text never holds more than one line.
std::string host_text(std::string_view bytes);

// A host name for JSON: UTF-8 as it is, control characters included (JSON
// escapes them), bytes that are not UTF-8 as "\xNN".
std::string json_name(std::string_view bytes);

// Text for an SVG document: host_text with & < > " ' as entities, so that
// it is always character data that XML can hold.
std::string xml_text(std::string_view text);

}  // namespace dosmachine
