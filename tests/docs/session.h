// The documents' examples run against the build, one block at a time.
#pragma once

#include <filesystem>
#include <string>

#include "tests/docs/readme_examples.h"

namespace docs {

// A scratch directory where build/ is the build tree and home/ an empty
// home directory.
std::filesystem::path make_scratch();

// Runs BLOCK's commands one after another in one bash session in SCRATCH
// (so that an export holds for the commands after it), after the shell
// lines of PRELUDE, with an environment of PATH and HOME alone; then
// expects of each command the status its comment names and, in a console
// block, the lines shown below it. DOCUMENT names the block's file in a
// failure.
void expect_block_as_shown(const Block& block, const std::filesystem::path& scratch, const std::string& document,
                           const std::string& prelude = "");

}  // namespace docs
