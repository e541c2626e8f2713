#pragma once

#include <string>

namespace emu {

// The Unicorn this program is built with, as "2.1.1": its headers' version,
// which is the library's, as it is linked in statically.
std::string unicorn_version();

}  // namespace emu
