/*
 * Joins the version macros of Unicorn's headers with dots, calling no engine.
 */
#include "emu/unicorn_version.h"

#include <unicorn/unicorn.h>

namespace emu {

std::string unicorn_version()
{
    return std::to_string(UC_VERSION_MAJOR) + "." + std::to_string(UC_VERSION_MINOR) + "." +
           std::to_string(UC_VERSION_PATCH);
}

}  // namespace emu
