// dosmachine run NAME.COM: the .COM files that come with dosmachine, found by
// name wherever dosmachine is started from.
#pragma once
#include <string>

namespace dosmachine {

// The file to run for the PROGRAM.COM a user gave: a path, or a file of that
// name here, as it stands; else, for a bare name (FILECOUN.COM, filecoun.com
// or FILECOUN), the .COM file of that name beside dosmachine (the build's
// bin/) or in the install's share/dosint/; else the name as given, which the
// run then refuses as no such file.
std::string installed_com(const std::string& name);

}  // namespace dosmachine
