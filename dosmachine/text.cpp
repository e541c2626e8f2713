#include "dosmachine/text.h"

namespace dosmachine {

namespace {

// Code page 437 from 80h, as Unicode code points (the table IBM and the
// Unicode Consortium publish as CP437.TXT).
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,   // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,   // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,   // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,   // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,   // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,   // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,   // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,   // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,   // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,   // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,   // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,   // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,   // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,   // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,   // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,   // F8
};

void escape(std::string& out, uint8_t byte) { out += fmt("\\x%02X", byte); }

void put_utf8(std::string& out, char16_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The length of the UTF-8 sequence at s[i] and its code point; 0 when the
// bytes there are no well-formed sequence (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
size_t utf8_at(std::string_view s, size_t i, uint32_t* code)
{
    auto b = [&](size_t k) { return i + k < s.size() ? uint8_t(s[i + k]) : 0; };
    auto tail = [&](size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) { return b(k) >= lo && b(k) <= hi; };
    uint8_t c = b(0);
    if (c < 0x80) {
        *code = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF && tail(1)) {
        *code = (c & 0x1Fu) << 6 | (b(1) & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && tail(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && tail(2)) {
        *code = (c & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && tail(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && tail(2) && tail(3)) {
        *code = (c & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
        return 4;
    }
    return 0;
}

// Host bytes as UTF-8, each byte that is not UTF-8, or of a code point
// `hidden` says no, as "\xNN".
template <class Hidden>
std::string host_bytes(std::string_view s, Hidden hidden)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t code = 0;
        size_t n = utf8_at(s, i, &code);
        if (n == 0 || hidden(code)) {
            for (size_t k = 0; k < (n ? n : 1); ++k) escape(out, uint8_t(s[i + k]));
            i += n ? n : 1;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace

std::string dos_text(std::string_view bytes)
{
    std::string out;
    for (char ch : bytes) {
        uint8_t c = uint8_t(ch);
        if (c < 0x20 || c == 0x7F) escape(out, c);
        else if (c < 0x80) out += ch;
        else put_utf8(out, CP437_HIGH[c - 0x80]);
    }
    return out;
}

std::string drive_letter_text(uint8_t drive) { return dos_text(std::string(1, char(uint8_t('A' + drive)))); }

std::string host_text(std::string_view bytes)
{
    // What XML cannot hold is hidden too: U+FFFE and U+FFFF.
    return host_bytes(bytes, [](uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFFFE || c == 0xFFFF; });
}

std::string json_name(std::string_view bytes)
{
    return host_bytes(bytes, [](uint32_t) { return false; });
}

std::string xml_text(std::string_view text)
{
    std::string out;
    for (char c : host_text(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace dosmachine
