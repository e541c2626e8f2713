// Where a report on real MS-DOS 4.00 may differ from the model's report of
// the same configuration, as rules applied alike to both texts before they
// are compared line for line. Each rule names what differs and why; nothing
// else may differ.
#pragma once
#include <string>

namespace realdos {

// Text as DOS's CON leaves it on an 80-column screen: a tab moves to the
// next multiple of 8, a line longer than 80 goes on on the next row, and no
// row keeps trailing blanks. Each row ends in '\n'.
std::string screen_form(const std::string& output);

// CR LF as LF: DOS writes text files with CR LF, the Linux programs LF.
std::string without_cr(std::string text);

// The text with the rules for the program applied (program as typed).
std::string masked(const std::string& program, const std::string& text);

}  // namespace realdos
