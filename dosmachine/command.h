// A dosmachine command: its options added to the program's, its work done in
// the callback, and the exit status it leaves. main() holds the table of them.
#pragma once
#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dosmachine/report_out.h"
#include "model/machine.h"

namespace dosmachine {

constexpr int EXIT_REFUSED = 2;

constexpr const char* DEFAULT_DIR_HELP = "Machine directory (default: DOSINT_MACHINE, else the default machine)";

struct Command {
    virtual ~Command() = default;
    virtual void add(CLI::App& app) = 0;
    // 0 unless the command found something to say so with (check's findings,
    // diff's differences, a program's own status).
    virtual int status() const { return 0; }
};

// Each command, in the order --help lists them.
std::unique_ptr<Command> new_command();
std::unique_ptr<Command> show_command();
std::unique_ptr<Command> leave_command();
std::unique_ptr<Command> import_command();
std::unique_ptr<Command> check_command();
std::unique_ptr<Command> diff_command();
std::unique_ptr<Command> run_command();

// The machine a command names, else the one the programs use.
std::filesystem::path machine_named(const std::optional<std::string>& dir, const char* option);

// A report on standard output, within its bound: past it the report ends with
// words that say so (a line of text; JSON and the picture say it their own
// way and return true), then the command fails as for a damaged machine.
template <class Write>
void report(Write write)
{
    ReportOut out;
    bool cut = false;
    try {
        cut = write(out);
    } catch (const ReportCut&) {
        out.end_cut_text();
        cut = true;
    }
    out.finish();
    if (cut) throw model::MachineError(cut_message());
}

}  // namespace dosmachine
