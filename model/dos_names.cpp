// DOS's rules for names.
#include "model/dos_names.h"

namespace model {

// DOS's upper-case table for the characters from 80h, code page 437 as the
// United States country information has it (INT 21h AX=6502h and 6504h):
// an accented small letter becomes an accented capital where the table
// keeps one (ü, ä, å, ç, æ, ö, ñ), else the plain letter (é becomes E).
// From A6h on nothing changes.
constexpr unsigned char UPPER_FROM_80[0x26] = {
    0x80, 0x9A, 'E', 'A', 0x8E, 'A', 0x8F, 0x80, 'E', 'E', 'E', 'I', 'I', 'I', 0x8E, 0x8F,
    0x90, 0x92, 0x92, 'O', 0x99, 'O', 'U', 'U', 'Y', 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    'A', 'I', 'O', 'U', 0xA5, 0xA5,
};

std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 'a' && b <= 'z') c = char(b - 'a' + 'A');
        else if (b >= 0x80 && b < 0x80 + sizeof UPPER_FROM_80) c = char(UPPER_FROM_80[b - 0x80]);
    }
    return u;
}

// "NAME.EXT" -> the 11 bytes of an FCB name.
std::string fcb_form(std::string_view component)
{
    std::string name, ext;
    auto dot = component.find('.');
    name = std::string(component.substr(0, dot));
    if (dot != std::string_view::npos) ext = std::string(component.substr(dot + 1));
    name.resize(8, ' ');
    ext.resize(3, ' ');
    return name + ext;
}

// Bytes DOS refuses in a name: the FCB terminators and the control
// characters (Ralf Brown's Interrupt List, INT 21h AH=29h).
bool bad_name_char(unsigned char c)
{
    if (c < 0x20) return true;
    return std::string_view("\"+,/:;<=>[\\]|").find(char(c)) != std::string_view::npos;
}

}  // namespace model
