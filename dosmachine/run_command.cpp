// dosmachine run: a .COM file run under emulation inside a machine.
#include "dosmachine/command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "dosmachine/installed_com.h"
#include "emu/runner.h"
#include "model/session.h"

namespace dosmachine {

namespace {

// Collects the options in add, then starts the program in run, which leaves its result in status_
// for status() to return. CLI11 calls run through the callback while it parses, so bad input is
// reported by throwing CLI11's own errors.
struct RunCommand : Command {
    std::optional<std::string> machine_dir;
    std::string block_bound;
    std::optional<std::string> as;
    bool stats = false;
    CLI::App* cmd = nullptr;
    int status_ = 0;

    int status() const override { return status_; }

    void add(CLI::App& app) override
    {
        cmd = app.add_subcommand("run", "Run a .COM file under emulation inside a machine");
        cmd->footer("PROGRAM.COM [ARGS...] follow the options; the arguments go to the program. A bare name "
                    "(FILECOUN.COM, filecoun or FILECOUN) not found here is one of the .COM files that come with "
                    "dosmachine.");
        cmd->add_option("--machine", machine_dir, "Machine directory (default: DOSINT_MACHINE or the state directory)");
        cmd->add_option("--block-bound", block_bound,
                        "Stop after this many translated blocks of code have run (1 to " +
                            std::to_string(emu::MAX_BLOCK_BOUND) +
                            "; default: sized from the machine's own tables)");
        cmd->add_option("--as", as,
                        "The DOS path to start the program under, written after its environment as given "
                        "(default: the shell's for the current drive and its current path, C:\\FILECOUN.COM)");
        cmd->add_flag("--stats", stats,
                      "After the run, one line on standard error: blocks run, INT 21h calls by function, wall time");
        // Everything from the program's name on belongs to the program.
        cmd->prefix_command();
        // The lambda keeps this, so the command object must outlive the parse.
        cmd->callback([this] { run(); });
    }

    void run()
    {
        // prefix_command leaves the program's name and what follows it unparsed: for "run --stats
        // A.COM /X" this is {"A.COM", "/X"}.
        std::vector<std::string> rest = cmd->remaining();
        if (rest.empty()) throw CLI::RequiredError("PROGRAM.COM");
        emu::RunRequest request;
        // Refused before any machine is opened or made.
        if (as) {
            if (std::string why = model::dos_path_refusal(*as); !why.empty()) throw CLI::ValidationError("--as", why);
            request.dos_path = *as;
        }
        request.machine_dir = machine_named(machine_dir, "--machine");
        request.com_file = installed_com(rest.front());
        request.args.assign(rest.begin() + 1, rest.end());
        // Without the option block_bound is empty, and the request keeps the bound it was
        // constructed with.
        if (!block_bound.empty()) request.block_bound = parse_bound(block_bound);
        // The request takes a pointer to this local, so it has to live until run_com returns.
        emu::RunStats counts;
        request.stats = &counts;
        request.process_ends = true;
        auto started = std::chrono::steady_clock::now();
        // Stored rather than returned, because the callback gives nothing back to its caller.
        status_ = emu::run_com(request);
        if (stats)
            print_stats(counts, std::chrono::steady_clock::now() - started);
    }

    // "stats: 1007 blocks, INT 21h 30h:1 40h:1 4Ch:1 52h:1, 3.912 ms": the counts
    // are the same on every run of the program on the same machine.
    static void print_stats(const emu::RunStats& counts, std::chrono::steady_clock::duration wall)
    {
        // The line is built whole and written by a single fputs at the end; ms brings the newline.
        std::string line = "stats: " + std::to_string(counts.blocks) + " blocks, INT 21h";
        if (std::all_of(std::begin(counts.int21_calls), std::end(counts.int21_calls), [](uint64_t n) { return n == 0; }))
            line += " none";
        // Goes up by AH and leaves out functions with no calls: a count of 2 at index 40h adds "
        // 40h:2".
        for (unsigned ah = 0; ah < 256; ++ah) {
            if (counts.int21_calls[ah] == 0) continue;
            // The text is five characters and a terminator for AH up to FFh, so 8 bytes hold it.
            char function[8];
            std::snprintf(function, sizeof function, " %02Xh:", ah);
            line += function + std::to_string(counts.int21_calls[ah]);
        }
        char ms[32];
        std::snprintf(ms, sizeof ms, ", %.3f ms\n", std::chrono::duration<double, std::milli>(wall).count());
        std::fputs((line + ms).c_str(), stderr);
    }

    // A whole number of blocks from 1 up to the maximum, in decimal.
    static uint64_t parse_bound(const std::string& text)
    {
        // Once false, digits stays false, and n stops growing as soon as it is over the maximum,
        // so a very long number cannot wrap round into the valid range. "120" goes 1, 12, 120;
        // "12x3" stops at 12 and is refused; "007" gives 7.
        uint64_t n = 0;
        bool digits = !text.empty();
        for (char c : text) {
            digits = digits && std::isdigit(static_cast<unsigned char>(c));
            if (digits && n <= emu::MAX_BLOCK_BOUND) n = n * 10 + uint64_t(c - '0');
        }
        // The test for 0 refuses "0" and "000"; signs and spaces have already failed as
        // non-digits.
        if (!digits || n == 0 || n > emu::MAX_BLOCK_BOUND)
            throw CLI::ValidationError("--block-bound", "\"" + text + "\" is not a number of blocks from 1 to " +
                                                             std::to_string(emu::MAX_BLOCK_BOUND));
        return n;
    }
};

}  // namespace

std::unique_ptr<Command> run_command() { return std::make_unique<RunCommand>(); }

}  // namespace dosmachine
