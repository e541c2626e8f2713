// dosmachine: create, inspect and run modelled DOS machines.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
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
#include "dosmachine/json.h"
#include "dosmachine/show.h"
#include "dosmachine/show_json.h"
#include "dosmachine/text.h"
#include "model/messages.h"
#include "model/model.h"

#ifdef DOSMACHINE_HAS_EMU
#include "emu/runner.h"
#endif

namespace {

constexpr int EXIT_REFUSED = 2;

// The versions the builders lay out; --dos takes these and no others.
constexpr const char* DOS_VERSIONS = "2.11, 3.00, 3.30, 4.00, 5.00 or 6.22";
constexpr std::pair<uint8_t, uint8_t> LAID_OUT[] = {{2, 11}, {3, 0}, {3, 30}, {4, 0}, {5, 0}, {6, 22}};

// The machine a command names, else the one the programs use.
std::filesystem::path machine_named(const std::optional<std::string>& dir, const char* option)
{
    if (!dir) return model::machine_dir_from_environment();
    if (dir->empty()) throw CLI::ValidationError(option, "names no directory (it is empty)");
    return *dir;
}

constexpr const char* DEFAULT_DIR_HELP = "Machine directory (default: DOSINT_MACHINE, else the default machine)";

// "5.00", "3.30", "3.3" (= 3.30), "6.22".
bool parse_version(const std::string& text, uint8_t* major, uint8_t* minor)
{
    auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 3 || dot + 1 >= text.size() || text.size() - dot - 1 > 2)
        return false;
    unsigned ma = 0, mi = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == dot) continue;
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        unsigned& part = i < dot ? ma : mi;
        part = part * 10 + unsigned(text[i] - '0');
    }
    if (text.size() - dot - 1 == 1) mi *= 10;
    if (ma > 255) return false;
    *major = uint8_t(ma);
    *minor = uint8_t(mi);
    return true;
}

// "E=C:\WORK" or "E:=C:\WORK": a drive letter and a path.
model::DriveMapping parse_mapping(const std::string& option, const std::string& text)
{
    auto equals = text.find('=');
    std::string letter = text.substr(0, equals == std::string::npos ? 0 : equals);
    if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
    if (equals == std::string::npos || letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) ||
        equals + 1 >= text.size())
        throw CLI::ValidationError(option, "\"" + text + "\" is not LETTER=PATH, such as E=C:\\WORK");
    return {char(std::toupper(static_cast<unsigned char>(letter[0]))), text.substr(equals + 1)};
}

// "C" or "c:" -> 'C'.
char drive_letter(const char* option, const std::string& text)
{
    std::string l = text;
    if (l.size() == 2 && l[1] == ':') l.pop_back();
    if (l.size() != 1 || !std::isalpha(static_cast<unsigned char>(l[0])))
        throw CLI::ValidationError(option, "\"" + text + "\" is not a drive letter");
    return char(std::toupper(static_cast<unsigned char>(l[0])));
}

struct NewCommand {
    std::string dir;
    std::string dos = "5.00";
    unsigned files = 30;
    std::string lastdrive;
    std::vector<std::string> drives = {"A", "C"};
    std::string sft_entry_size;
    int floppies = -1;
    std::string floppy_as = "A";
    std::vector<std::string> no_disk;
    std::vector<std::string> resident_files, leaked_files, orphan_files;
    std::vector<std::string> substs, joins, networks, current_dirs;

    void add(CLI::App& app)
    {
        auto* c = app.add_subcommand("new", "Create a machine directory laid out as a DOS version boots");
        c->add_option("DIR", dir, "Directory to create (must not exist or be empty)")->required();
        c->add_option("--dos", dos, std::string("DOS version: ") + DOS_VERSIONS)->capture_default_str();
        c->add_option("--files", files,
                      "FILES= (5 to 255), as CONFIG.SYS sets it; more is the remedy for a program's "
                      "\"FILES= too low: edit CONFIG.SYS and reboot\"")
            ->capture_default_str();
        c->add_option("--lastdrive", lastdrive, "LASTDRIVE= letter (default E, or the last drive)");
        c->add_option("--drives", drives, "Drive letters: A,B floppies, C and on hard disks")
            ->delimiter(',')
            ->capture_default_str();
        c->add_option("--floppies", floppies, "Floppy drives the BIOS reports, 0 to 2 (default: A:/B: in --drives)")
            ->check(CLI::Range(0, 2));
        c->add_option("--floppy-as", floppy_as, "The letter a single floppy drive answers to now, A or B (0000:0504)")
            ->capture_default_str();
        c->add_option("--no-disk", no_disk, "Floppy drives with no disk in them: INT 21h AH=32h answers FFh")
            ->delimiter(',');
        c->add_option("--sft-entry-size", sft_entry_size,
                      "Bytes per SFT entry instead of the version's (e.g. 0x38 for a 3.00 as RBIL has it)");
        // One file per option; repeat an option for more. DOS 3.00 and later.
        auto file_option = [&](const char* name, std::vector<std::string>& files, const char* what) {
            c->add_option(name, files, what)->type_name("DOSPATH")->expected(1)->multi_option_policy(
                CLI::MultiOptionPolicy::TakeAll);
        };
        file_option("--resident-file", resident_files,
                    "Leave DOSPATH open by a resident program (TSR): it stays resident holding the file, "
                    "which is owned by its PSP (systab lists it, no flag)");
        file_option("--leaked-file", leaked_files,
                    "Leave DOSPATH open by a program that has ended: the entry's owner PSP is gone "
                    "(systab: [NOT PSP], released)");
        file_option("--orphan-file", orphan_files,
                    "Leave DOSPATH open by the shell for a redirection, its handle slot given back: one "
                    "handle, owner the shell, in no handle table (systab: [ORPHAN], released)");
        auto mapping_option = [&](const char* name, std::vector<std::string>& list, const char* what) {
            c->add_option(name, list, what)->type_name("LETTER=PATH")->expected(1)->multi_option_policy(
                CLI::MultiOptionPolicy::TakeAll);
        };
        mapping_option("--subst", substs,
                       "E=C:\\WORK: drive E: stands for the directory, as SUBST E: C:\\WORK leaves it (3.10 and later)");
        mapping_option("--join", joins,
                       "D=C:\\DDRIVE: drive D: is reached through the directory, as JOIN D: C:\\DDRIVE leaves it "
                       "(3.10 and later)");
        mapping_option("--network", networks,
                       "F=\\\\SERVER\\SHARE: a network drive as the version's redirector leaves it (3.10 and later)");
        mapping_option("--cd", current_dirs, "C=\\DOS: the drive's current directory (3.00 and later)");
        c->footer("The files are left in this order: resident, leaked, orphan. A DOSPATH such as C:\\TSR.DAT "
                  "lies on a mounted drive and is created there if missing. Not under DOS 2.\n"
                  "Drive options are laid out in this order: --subst, --join, --network, --cd; each letter must be "
                  "within LASTDRIVE. Directories they name on a mounted drive are created there.");
        c->callback([this] { run(); });
    }

    void run()
    {
        model::BuildOptions o;
        bool laid_out = parse_version(dos, &o.dos_major, &o.dos_minor) &&
                        std::find(std::begin(LAID_OUT), std::end(LAID_OUT), std::pair{o.dos_major, o.dos_minor}) !=
                            std::end(LAID_OUT);
        if (!laid_out)
            throw CLI::ValidationError("--dos", "\"" + dos + "\" is not a version the model lays out: " + DOS_VERSIONS);
        if (files > 255) throw CLI::ValidationError("--files", "FILES= takes 5 to 255");
        o.files = uint16_t(files);
        if (!lastdrive.empty()) o.lastdrive = uint8_t(drive_letter("--lastdrive", lastdrive) - 'A' + 1);
        o.drives.clear();
        for (auto& d : drives) o.drives.push_back(drive_letter("--drives", d));
        if (floppies >= 0) o.floppies = uint8_t(floppies);
        o.floppy_as = drive_letter("--floppy-as", floppy_as);
        for (auto& d : no_disk) o.no_disk.push_back(drive_letter("--no-disk", d));
        if (!sft_entry_size.empty()) {
            char* end = nullptr;
            unsigned long v = std::strtoul(sft_entry_size.c_str(), &end, 0);
            if (!end || *end || v == 0 || v > 0xFFFF)
                throw CLI::ValidationError("--sft-entry-size", "\"" + sft_entry_size + "\" is not a byte count");
            o.sft_entry_size = uint16_t(v);
        }
        for (auto [kind, files] : {std::pair{model::Leftover::resident, &resident_files},
                                   std::pair{model::Leftover::leaked, &leaked_files},
                                   std::pair{model::Leftover::orphan, &orphan_files}})
            for (const std::string& f : *files) o.leftovers.push_back({kind, f});
        for (auto [option, list, target] : {std::tuple{"--subst", &substs, &o.substs},
                                            std::tuple{"--join", &joins, &o.joins},
                                            std::tuple{"--network", &networks, &o.networks},
                                            std::tuple{"--cd", &current_dirs, &o.current_dirs}})
            for (const std::string& m : *list) target->push_back(parse_mapping(option, m));
        model::build_machine(dir, o);
    }
};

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
        if (svg) return dosmachine::write_svg(dosmachine::memory_map(*machine), std::cout);
        if (!json) return dosmachine::show_machine(*machine, std::cout);
        std::cout << dosmachine::json_text(dosmachine::show_json(dosmachine::view_machine(*machine))) << "\n";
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
        if (json) {
            std::cout << dosmachine::json_text(dosmachine::findings_json(named.string(), findings)) << "\n";
        } else {
            for (auto& f : findings) std::cout << dosmachine::finding_line(f) << "\n";
        }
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
        dosmachine::MachineDiff d = dosmachine::diff_machines(before, after);
        if (json) std::cout << dosmachine::json_text(dosmachine::diff_json(a, b, d)) << "\n";
        else dosmachine::write_diff(d, std::cout);
        status = d.tables_differ() ? 1 : 0;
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
                      "left it open; orphan: the shell opened it for a redirection and gave its handle slot back")
            ->required()
            ->check(CLI::IsMember({"resident", "leaked", "orphan"}));
        c->add_option("DOSPATH", dos_path, "The file, e.g. C:\\TSR.DAT, on a mounted drive (created if missing)")
            ->required();
        c->callback([this] { run(); });
    }

    void run()
    {
        auto machine = model::Machine::open(machine_named(dir, "DIR"));   // the machine's lock, as a run takes it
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
    bool stats = false;
    CLI::App* cmd = nullptr;
    int status = 0;

    void add(CLI::App& app)
    {
        cmd = app.add_subcommand("run", "Run a .COM file under emulation inside a machine");
        cmd->footer("PROGRAM.COM [ARGS...] follow the options; the arguments go to the program.");
        cmd->add_option("--machine", machine_dir, "Machine directory (default: DOSINT_MACHINE or the state directory)");
#ifdef DOSMACHINE_HAS_EMU
        cmd->add_option("--block-bound", block_bound,
                        "Stop after this many translated blocks of code have run (1 to " +
                            std::to_string(emu::MAX_BLOCK_BOUND) +
                            "; default: sized from the machine's own tables)");
#endif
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
#ifdef DOSMACHINE_HAS_EMU
        emu::RunRequest request;
        request.machine_dir = machine_named(machine_dir, "--machine");
        request.com_file = rest.front();
        request.args.assign(rest.begin() + 1, rest.end());
        if (!block_bound.empty()) request.block_bound = parse_bound(block_bound);
        emu::RunStats counts;
        request.stats = &counts;
        auto started = std::chrono::steady_clock::now();
        status = emu::run_com(request);
        if (stats)
            print_stats(counts, std::chrono::steady_clock::now() - started);
#else
        throw model::MachineError("this dosmachine was built without the emulator");
#endif
    }

#ifdef DOSMACHINE_HAS_EMU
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
#endif

#ifdef DOSMACHINE_HAS_EMU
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
#endif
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

}  // namespace

int main(int argc, char** argv)
{
    model::set_program_name("dosmachine");
    CLI::App app{"Create, inspect and run modelled DOS machines"};
    app.set_version_flag("--version", "dosmachine " DOSINT_VERSION);
    app.require_subcommand(1);
    NewCommand new_command;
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
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        model::say(dosmachine::host_text(e.what()) + " (see --help)");
        return EXIT_REFUSED;
    } catch (const std::exception& e) {
        // A name in the message (a directory's) must not make it two lines.
        model::say(dosmachine::host_text(e.what()));
        return EXIT_REFUSED;
    }
    return run_command.status | check_command.status | diff_command.status;
}
