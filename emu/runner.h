// Runs a real 16-bit .COM file against the modelled machine under Unicorn:
// loaded as DOS EXEC loads it, every INT 21h served by the model's dispatcher.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace emu {

struct RunRequest {
    std::filesystem::path machine_dir;   // opened (and locked) by the runner
    std::filesystem::path com_file;      // the .COM on the host
    std::string dos_path;                // empty: current drive + ":\" + the file's name, upper case
    std::vector<std::string> args;       // joined with blanks into the command tail
    uint64_t instruction_bound = 0;      // 0: the default bound
};

// Returns the program's exit status, or 2 after a one-line message on standard
// error (damaged machine, interrupt without a handler, instruction bound).
// The machine is written back only when the program ended by itself.
int run_com(const RunRequest& request);

}  // namespace emu
