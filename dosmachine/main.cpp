// dosmachine: create, inspect and run modelled DOS machines.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "dosmachine/memory_map.h"
#include <sstream>

#include "dosmachine/check.h"
#include "dosmachine/diff.h"
#include "dosmachine/installed_com.h"
#include "dosmachine/json.h"
#include "dosmachine/new_command.h"
#include "dosmachine/report_out.h"
#include "dosmachine/show.h"
#include "dosmachine/show_json.h"
#include "dosmachine/text.h"
#include "emu/unicorn_version.h"
#include "model/messages.h"
#include "model/session.h"
#include "model/building.h"
#include "model/host_files.h"
#include "model/machine.h"

#include "emu/runner.h"

namespace {

constexpr int EXIT_REFUSED = 2;

// The machine a command names, else the one the programs use.
std::filesystem::path machine_named(const std::optional<std::string>& dir, const char* option)
{
    if (!dir) return model::machine_dir_from_environment();
    if (dir->empty()) throw CLI::ValidationError(option, "names no directory (it is empty)");
    return *dir;
}

// A report on standard output, within its bound: past it the report ends with
// words that say so (a line of text; JSON and the picture say it their own
// way and return true), then the command fails as for a damaged machine.
template <class Write>
void report(Write write)
{
    dosmachine::ReportOut out;
    bool cut = false;
    try {
        cut = write(out);
    } catch (const dosmachine::ReportCut&) {
        out.end_cut_text();
        cut = true;
    }
    out.finish();
    if (cut) throw model::MachineError(dosmachine::cut_message());
}

constexpr const char* DEFAULT_DIR_HELP = "Machine directory (default: DOSINT_MACHINE, else the default machine)";

struct ShowCommand {
    std::optional<std::string> dir;
    bool svg = false;
    bool json = false;

    void add(CLI::App& app)
    {
        auto* c = app.add_subcommand("show", "Print a machine's DOS tables: List of Lists, SFT, MCB chain, PSPs");
        c->add_option("DIR", dir, DEFAULT_DIR_HELP);
        c->add_flag("--svg", svg, "Draw the first MiB instead, as an SVG picture: blocks by owner, tables marked");
        c->add_flag("--json", json, "The tables as JSON, record by record (schema dosint.show/1)");
        c->callback([this] { run(); });
    }

    void run()
    {
        if (svg && json) throw CLI::ValidationError("--json", "a picture or JSON: give --svg or --json, not both");
        std::filesystem::path named = machine_named(dir, "DIR");
        auto machine = model::Machine::open(named);
        report([&](dosmachine::ReportOut& out) {
            if (svg) return dosmachine::write_svg(dosmachine::memory_map(*machine), out);
            if (!json) {
                dosmachine::show_machine(*machine, out.text());
                return false;
            }
            dosmachine::JsonStream stream(out);
            dosmachine::write_show_json(dosmachine::view_machine(*machine), stream);
            return stream.cut();
        });
    }
};

struct CheckCommand {
    std::optional<std::string> dir;
    bool json = false;
    int status = 0;

    void add(CLI::App& app)
    {
        auto* c = app.add_subcommand("check", "List where a machine's tables depart from what its DOS version holds");
        c->add_option("DIR", dir, DEFAULT_DIR_HELP);
        c->add_flag("--json", json, "The findings as JSON (schema dosint.check/1)");
        c->footer("One line per finding, with its address. Exit status 0: none; 1: some; 2: a machine it cannot read.");
        c->callback([this] { run(); });
    }

    void run()
    {
        std::filesystem::path named = machine_named(dir, "DIR");
        auto machine = model::Machine::open(named);
        std::vector<dosmachine::Finding> findings = dosmachine::check_machine(*machine);
        report([&](dosmachine::ReportOut& out) {
            if (json) {
                out.put(dosmachine::json_text(dosmachine::findings_json(named.string(), findings)) + "\n");
                return false;
            }
            for (auto& f : findings) out.text() << dosmachine::finding_line(f) << "\n";
            return false;
        });
        status = findings.empty() ? 0 : 1;
    }
};

struct DiffCommand {
    std::string a, b;
    bool json = false;
    int status = 0;

    void add(CLI::App& app)
    {
        auto* c = app.add_subcommand("diff", "List what differs between two machines, table by table, then the bytes no table explains");
        c->add_option("A", a, "Machine directory: the one before")->required();
        c->add_option("B", b, "Machine directory: the one after")->required();
        c->add_flag("--json", json, "The differences as JSON (schema dosint.diff/1)");
        c->footer("One line per difference under the table's heading; nothing when the machines agree. Exit status "
                  "0: the tables agree (bytes no table explains may still be listed); 1: they differ; 2: a machine "
                  "cannot be read.");
        c->callback([this] { run(); });
    }

    void run()
    {
        dosmachine::DiffSide before = dosmachine::read_side(machine_named(a, "A"));
        dosmachine::DiffSide after = dosmachine::read_side(machine_named(b, "B"));
        bool differ = false;
        report([&](dosmachine::ReportOut& out) {
            if (!json) {
                differ = dosmachine::write_diff(before, after, out.text());
                return false;
            }
            dosmachine::JsonStream stream(out);
            differ = dosmachine::write_diff_json(a, b, before, after, stream);
            return stream.cut();
        });
        status = differ ? 1 : 0;
    }
};

struct ImportCommand {
    std::string snapshot_dir, dir;

    void add(CLI::App& app)
    {
        auto* c = app.add_subcommand("import", "Make a machine from a snapshot that SNAPSHOT.COM took on a DOS");
        c->add_option("SNAPDIR", snapshot_dir, "Directory holding MEMORY.BIN and MACHINE.TOM (names in any case)")
            ->required();
        c->add_option("DIR", dir, "Machine directory to create (must not exist or be empty)")->required();
        c->footer("The snapshot's own process is ended as DOS ends a program, so the machine is at the prompt.");
        c->callback([this] { model::import_snapshot(snapshot_dir, dir); });
    }
};

struct LeaveCommand {
    std::optional<std::string> dir;
    std::string kind, dos_path;

    void add(CLI::App& app)
    {
        auto* c = app.add_subcommand("leave", "Leave a file open on an existing machine as real machines end up");
        c->add_option("DIR", dir, DEFAULT_DIR_HELP);
        // Given two words, they are KIND and DOSPATH.
        c->positionals_at_end();
        c->add_option("KIND", kind,
                      "resident: a resident program (TSR) holds it open; leaked: a program that has ended "
                      "left it open; orphan: the shell opened it for a redirection and gave its handle slot back; "
                      "redirected: the output of a resident program started as TSR >DOSPATH")
            ->required()
            ->check(CLI::IsMember({"resident", "leaked", "orphan", "redirected"}));
        c->add_option("DOSPATH", dos_path, "The file, e.g. C:\\TSR.DAT, on a mounted drive (created if missing)")
            ->required();
        c->callback([this] { run(); });
    }

    void run()
    {
        auto machine = model::Machine::open(machine_named(dir, "DIR"));   // the machine's lock, as a run takes it
        machine->refuse_read_only_memory();
        // A leave refused on the way, or at its save, leaves no file made.
        model::MadeOnDrive made;
        model::leave_file(*machine, {*model::leftover_from_name(kind), dos_path}, &made);
        machine->save();
        made.keep();
    }
};

struct RunCommand {
    std::optional<std::string> machine_dir;
    std::string block_bound;
    std::optional<std::string> as;
    bool stats = false;
    CLI::App* cmd = nullptr;
    int status = 0;

    void add(CLI::App& app)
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
        cmd->callback([this] { run(); });
    }

    void run()
    {
        std::vector<std::string> rest = cmd->remaining();
        if (rest.empty()) throw CLI::RequiredError("PROGRAM.COM");
        emu::RunRequest request;
        // Refused before any machine is opened or made.
        if (as) {
            if (std::string why = model::dos_path_refusal(*as); !why.empty()) throw CLI::ValidationError("--as", why);
            request.dos_path = *as;
        }
        request.machine_dir = machine_named(machine_dir, "--machine");
        request.com_file = dosmachine::installed_com(rest.front());
        request.args.assign(rest.begin() + 1, rest.end());
        if (!block_bound.empty()) request.block_bound = parse_bound(block_bound);
        emu::RunStats counts;
        request.stats = &counts;
        auto started = std::chrono::steady_clock::now();
        status = emu::run_com(request);
        if (stats)
            print_stats(counts, std::chrono::steady_clock::now() - started);
    }

    // "stats: 1007 blocks, INT 21h 30h:1 40h:1 4Ch:1 52h:1, 3.912 ms": the counts
    // are the same on every run of the program on the same machine.
    static void print_stats(const emu::RunStats& counts, std::chrono::steady_clock::duration wall)
    {
        std::string line = "stats: " + std::to_string(counts.blocks) + " blocks, INT 21h";
        if (std::all_of(std::begin(counts.int21_calls), std::end(counts.int21_calls), [](uint64_t n) { return n == 0; }))
            line += " none";
        for (unsigned ah = 0; ah < 256; ++ah) {
            if (counts.int21_calls[ah] == 0) continue;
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
        uint64_t n = 0;
        bool digits = !text.empty();
        for (char c : text) {
            digits = digits && std::isdigit(static_cast<unsigned char>(c));
            if (digits && n <= emu::MAX_BLOCK_BOUND) n = n * 10 + uint64_t(c - '0');
        }
        if (!digits || n == 0 || n > emu::MAX_BLOCK_BOUND)
            throw CLI::ValidationError("--block-bound", "\"" + text + "\" is not a number of blocks from 1 to " +
                                                             std::to_string(emu::MAX_BLOCK_BOUND));
        return n;
    }
};

// "new, show, ... and run".
std::string command_names(CLI::App& app)
{
    std::string names;
    std::vector<CLI::App*> commands = app.get_subcommands({});
    for (size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
    return names;
}

// The first word names the command; one that names none is refused here, with
// the commands, rather than as a word CLI11 did not expect.
void check_command_word(CLI::App& app, int argc, char** argv)
{
    if (argc < 2) throw std::runtime_error("no command given; the commands are " + command_names(app) + " (see --help)");
    std::string word = argv[1];
    if (word.empty() || word[0] != '-') {
        std::vector<CLI::App*> commands = app.get_subcommands({});
        if (std::none_of(commands.begin(), commands.end(), [&](CLI::App* c) { return c->get_name() == word; }))
            throw std::runtime_error("\"" + word + "\" is not a command; the commands are " + command_names(app) +
                                     " (see --help)");
    }
}

// What went to standard output and stayed in its buffers written out: a
// write that fails is the command's failure, said in one line.
int written_out(int status)
{
    std::cout.flush();
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return status;
    // The write that failed may have been an earlier one, its reason gone.
    model::say(std::string("standard output cannot be written") + (errno ? std::string(": ") + std::strerror(errno) : ""));
    return EXIT_REFUSED;
}

}  // namespace

int main(int argc, char** argv)
{
    model::set_program_name("dosmachine");
    model::meet_host_limits();
    CLI::App app{"Create, inspect and run modelled DOS machines", "dosmachine"};
    // The release, and the emulator it runs the .COM files on.
    app.set_version_flag("--version", "dosmachine " DOSINT_VERSION "\nbuilt with Unicorn " + emu::unicorn_version());
    app.require_subcommand(1);
    dosmachine::NewCommand new_command;
    ShowCommand show_command;
    RunCommand run_command;
    LeaveCommand leave_command;
    ImportCommand import_command;
    CheckCommand check_command;
    DiffCommand diff_command;
    new_command.add(app);
    show_command.add(app);
    leave_command.add(app);
    import_command.add(app);
    check_command.add(app);
    diff_command.add(app);
    run_command.add(app);
    try {
        check_command_word(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return written_out(app.exit(e));
    } catch (const CLI::ParseError& e) {
        model::say(dosmachine::host_text(e.what()) + " (see --help)");
        return EXIT_REFUSED;
    } catch (const std::exception& e) {
        // A name in the message (a directory's) must not make it two lines.
        model::say(dosmachine::host_text(e.what()));
        return EXIT_REFUSED;
    }
    return written_out(run_command.status | check_command.status | diff_command.status);
}
