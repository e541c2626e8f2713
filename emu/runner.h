// Runs a real 16-bit .COM file against the modelled machine under Unicorn:
// loaded as DOS EXEC loads it, every INT 21h served by the model's dispatcher.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace model {
class Machine;
}

namespace emu {

// What a run did, for `dosmachine run --stats`: deterministic counts.
struct RunStats {
    uint64_t blocks = 0;                 // translated blocks executed
    uint64_t int21_calls[256] = {};      // INT 21h calls by function (AH)
};

// The bound counts translated blocks as they are executed (see runner.cpp).
// A bound given is at least one block and at most about twenty minutes of
// emulation. By default it is sized from the machine's own tables, as
// default_block_bound() says: some 845,000 blocks on a machine of FILES=30,
// and never more than the ceiling, whatever a machine's tables claim. The
// heaviest report over tables DOS allows, openlist of 32,767 handles that
// each name entry 127 through a chain of one-entry blocks, runs 22,750,000
// blocks; the busiest loop of a program (INT 21h again and again) runs some
// 8 to 12 million a second, so that no machine makes a run last 4 s.
constexpr uint64_t MAX_BLOCK_BOUND = 4'000'000'000;
constexpr uint64_t DERIVED_BOUND_CEILING = 30'000'000;
uint64_t default_block_bound(const model::Machine& machine);

struct RunRequest {
    std::filesystem::path machine_dir;   // opened (and locked) by the runner
    std::filesystem::path com_file;      // the .COM on the host
    std::string dos_path;                // empty: the default DOS path of the file (model/session.h)
    std::vector<std::string> args;       // joined with blanks into the command tail
    uint64_t block_bound = 0;            // translated blocks; 0: the machine's default bound
    RunStats* stats = nullptr;           // filled in when given, however the run ends
    // The process ends soon after the run (dosmachine run): the engine is left
    // for the exit to take away, not torn down piece by piece. The machine is
    // written back and released all the same before run_com returns.
    bool process_ends = false;
};

// Returns the program's exit status, or 2 after a one-line message on standard
// error (damaged machine, interrupt without a handler, block bound).
// The machine is written back only when the program ended by itself.
int run_com(const RunRequest& request);

}  // namespace emu
