// Text of dosmachine's reports: printf-style formatting and far pointers.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

#include "dosint/far_ptr.h"

namespace dosmachine {

inline std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// "SSSS:OOOO".
inline std::string far(FarPtr p) { return fmt("%04X:%04X", ptr_seg(p), ptr_off(p)); }

}  // namespace dosmachine
