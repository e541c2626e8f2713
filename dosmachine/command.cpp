/*
 * Settles which machine directory a command works on: no option falls to the environment, an empty
 * one throws.
 */
#include "dosmachine/command.h"

#include "model/machine.h"

namespace dosmachine {

std::filesystem::path machine_named(const std::optional<std::string>& dir, const char* option)
{
    if (!dir) return model::machine_dir_from_environment();
    if (dir->empty()) throw CLI::ValidationError(option, "names no directory (it is empty)");
    return *dir;
}

}  // namespace dosmachine
