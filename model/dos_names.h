// DOS's rules for names: its upper case, the FCB form of a name, and the
// bytes it refuses in one.
#pragma once
#include <string>
#include <string_view>

namespace model {

// DOS's upper case of a name (code page 437 from 80h on).
std::string upper(std::string_view s);

// "NAME.EXT" -> the 11 bytes of an FCB name.
std::string fcb_form(std::string_view component);

// Bytes DOS refuses in a name: the FCB terminators and the control characters.
bool bad_name_char(unsigned char c);

}  // namespace model
