/*
 * Turns the command line of "new" into a model::BuildOptions and has the model build a machine
 * directory from it. CLI11 fills the command's fields while it parses and then calls run(), which
 * passes the texts through the small parsers here and copies the results into the options. A value
 * that is refused is thrown as a CLI::ValidationError naming its option, which main catches and
 * says before it exits. The build is the last call in run(), so a value refused by these parsers
 * stops the command before anything is built.
 */
#include "dosmachine/new_command.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "model/building.h"
#include "model/versions.h"

namespace dosmachine {

namespace {

// "5.00", "5.0" and "5" (= 5.00), "3.30", "3.3" (= 3.30), "6.22".
bool parse_version(std::string text, uint8_t* major, uint8_t* minor)
{
    // A version without a point gets a zero minor, so the rest can count on finding one: "5"
    // becomes "5.00".
    if (text.find('.') == std::string::npos) text += ".00";
    auto dot = text.find('.');
    // One to three digits before the point and one or two after it: ".3", "3." and "3.300" are
    // refused. These lengths also keep the sums below from overflowing.
    if (dot == 0 || dot > 3 || dot + 1 >= text.size() || text.size() - dot - 1 > 2) return false;
    unsigned ma = 0, mi = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == dot) continue;
        // A second point fails here as well, since only the first one is skipped: "3.3." passes
        // the length test and stops at its last character.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        unsigned& part = i < dot ? ma : mi;
        part = part * 10 + unsigned(text[i] - '0');
    }
    // A single minor digit counts tenths: "3.3" gives 30, the same as "3.30", while "3.03" gives
    // 3.
    if (text.size() - dot - 1 == 1) mi *= 10;
    // Two digits cannot take the minor past 99, so only the major needs a check before it is
    // narrowed. The results are written after this last test, so a refused text leaves them as
    // they were.
    if (ma > 255) return false;
    *major = uint8_t(ma);
    *minor = uint8_t(mi);
    return true;
}

// "E=C:\WORK" or "E:=C:\WORK": a drive letter and a path.
model::DriveMapping parse_mapping(const std::string& option, const std::string& text)
{
    // Splits at the first equals sign, so a path may hold others. Without one the letter comes out
    // empty.
    auto equals = text.find('=');
    std::string letter = text.substr(0, equals == std::string::npos ? 0 : equals);
    if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
    // The missing sign is tested first because equals + 1 would wrap to 0 and pass for a position
    // in the text.
    if (equals == std::string::npos || letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])) ||
        equals + 1 >= text.size())
        throw CLI::ValidationError(option, "\"" + text + "\" is not LETTER=PATH, such as E=C:\\WORK");
    // The letter is made upper case; the path goes on as typed, with nothing but its presence
    // checked here.
    return {char(std::toupper(static_cast<unsigned char>(letter[0]))), text.substr(equals + 1)};
}

// A whole number from least to most, which an option names: "--files: "3" is
// not a FILES= count from 5 to 255", the same words for every value refused.
unsigned number(const char* option, const std::string& text, unsigned least, unsigned most, const char* what)
{
    // Digits only, so a sign, a blank or a hexadecimal prefix is refused, and at most five of
    // them, so that std::stoul cannot overflow. Leading zeros pass: "007" is 7.
    bool digits = !text.empty() && text.size() <= 5 &&
                  std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    unsigned v = digits ? unsigned(std::stoul(text)) : 0;
    // Being no number is tested apart from the range, because the 0 that stands in for it is a
    // valid value where least is 0, as for --floppies.
    if (!digits || v < least || v > most)
        throw CLI::ValidationError(option, "\"" + text + "\" is not " + what + " from " + std::to_string(least) + " to " +
                                               std::to_string(most));
    return v;
}

// "C" or "c:" -> 'C'.
char drive_letter(const char* option, const std::string& text)
{
    // The result is always one upper-case letter, which callers rely on when they compare it with
    // 'A' and 'B' or subtract 'A'.
    std::string l = text;
    if (l.size() == 2 && l[1] == ':') l.pop_back();
    if (l.size() != 1 || !std::isalpha(static_cast<unsigned char>(l[0])))
        throw CLI::ValidationError(option, "\"" + text + "\" is not a drive letter");
    return char(std::toupper(static_cast<unsigned char>(l[0])));
}

// "ramdrive", "ramdrive:64", "ansi", "driver:A".
model::DeviceOption parse_device(const std::string& text)
{
    std::string kind = text.substr(0, text.find(':'));
    // Both "ansi" and "ansi:" give an empty argument; comparing the lengths of kind and text tells
    // them apart, so that a colon with nothing after it is refused. Changing the case of kind
    // below keeps its length.
    std::string arg = kind.size() < text.size() ? text.substr(kind.size() + 1) : "";
    for (char& c : kind) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Builds the exception without throwing it; the throw stands at each use, so that the path
    // plainly ends there.
    auto refuse = [&] {
        return CLI::ValidationError("--device", "\"" + text + "\" is not ramdrive[:KIB], ansi or driver:A");
    };
    model::DeviceOption d{model::DeviceDriver::ansi};
    if (kind == "ansi" && arg.empty() && kind.size() == text.size()) return d;
    if (kind == "ramdrive") {
        d.kind = model::DeviceDriver::ramdrive;
        // Without a size, kib keeps the default that DeviceOption gives it.
        if (kind.size() == text.size()) return d;
        if (arg.empty() || arg.size() > 4 || !std::all_of(arg.begin(), arg.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            throw refuse();
        // Four digits at most, so the value is no more than 9999 and fits 16 bits before its range
        // is checked.
        d.kib = uint16_t(std::stoul(arg));
        if (d.kib < 16 || d.kib > 256) throw CLI::ValidationError("--device", "a RAM drive takes 16 to 256 KiB");
        return d;
    }
    if (kind == "driver" && !arg.empty()) {
        d.kind = model::DeviceDriver::driver;
        // The argument is all that follows the first colon, and drive_letter() drops a colon of
        // its own, so "driver:a:" gives A just as "driver:A" does.
        d.floppy = drive_letter("--device", arg);
        if (d.floppy != 'A' && d.floppy != 'B') throw CLI::ValidationError("--device", "driver: takes floppy drive A or B");
        return d;
    }
    throw refuse();
}

// "TSR", "TSR.COM >C:\OUT.TXT", "TSR >NUL", "TSR C:\DATA.TMP >C:\TSR.LOG":
// an 8.3 program name on the current drive, the file it holds open (its
// command line) or none, its standard output redirected or not.
model::ResidentProgram parse_resident(const std::string& text)
{
    // Takes off spaces only; a tab stays part of the word.
    auto trim = [](std::string s) {
        while (!s.empty() && s.front() == ' ') s.erase(s.begin());
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    // The first > divides the command from its output. In "TSR C:\DATA.TMP >C:\TSR.LOG" the
    // command is "TSR C:\DATA.TMP", its first blank ends the name TSR, C:\DATA.TMP is the file
    // held, and C:\TSR.LOG the output.
    auto arrow = text.find('>');
    std::string command = trim(text.substr(0, arrow));
    auto blank = command.find(' ');
    // The initialisers follow the fields' order, with the output before the file held, not the
    // order of the words typed.
    model::ResidentProgram p{command.substr(0, blank), arrow == std::string::npos ? "" : trim(text.substr(arrow + 1)),
                             blank == std::string::npos ? "" : trim(command.substr(blank))};
    auto dot = p.name.find('.');
    std::string base = p.name.substr(0, dot), ext = dot == std::string::npos ? "" : p.name.substr(dot + 1);
    // Splitting at the first point leaves a second one in the extension, where it is refused, as
    // in "A.B.C". "TSR." is refused too: a point must be followed by an extension.
    bool name_ok = !base.empty() && base.size() <= 8 && ext.size() <= 3 &&
                   p.name.find_first_of(" \\/:<|*?\"") == std::string::npos && ext.find('.') == std::string::npos &&
                   (dot == std::string::npos || !ext.empty());
    // A blank inside the held part means a second file, as in "TSR A.TXT B.TXT", and only one can
    // be held.
    bool held_ok = p.held.find_first_of(" <|*?\"") == std::string::npos;
    // The output is checked only when there was a >, since an empty one is right without it. "TSR
    // >" fails as empty, and "TSR >>X" because the second > is left in the output.
    if (!name_ok || !held_ok ||
        (arrow != std::string::npos && (p.output.empty() || p.output.find_first_of("<>|") != std::string::npos)))
        throw CLI::ValidationError("--resident", "\"" + text +
                                                     "\" is not NAME, NAME FILE, NAME >FILE or NAME FILE >FILE, such as "
                                                     "TSR >NUL");
    // Only the program's name is made upper case; the two file names stay as typed.
    for (char& c : p.name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return p;
}

}  // namespace

// Binds each option to a field of this command. CLI11 writes to those fields, and calls back
// through this, only when the line is parsed, so the command must stay alive and in place until
// then.
void NewCommand::add(CLI::App& app)
{
    auto* c = app.add_subcommand("new", "Create a machine directory laid out as a DOS version boots");
    c->add_option("DIR", dir, "Directory to create (must not exist or be empty)")->required();
    c->add_option("--dos", dos, "DOS version: " + model::laid_out_names())->capture_default_str();
    // Held as text, like the other counts, so that number() words the refusal and not CLI11's own
    // conversion.
    c->add_option("--files", files,
                  "FILES= (5 to 255), as CONFIG.SYS sets it; more is the remedy for a program's "
                  "\"FILES= too low: edit CONFIG.SYS and reboot\"")
        ->capture_default_str();
    // No default is shown for an option that may be left out: its field stays empty, and run()
    // then leaves the build option alone.
    c->add_option("--lastdrive", lastdrive, "LASTDRIVE= letter (default E, or the last drive)");
    c->add_option("--drives", drives, "Drive letters: A,B floppies, C and on hard disks")
        ->delimiter(',')
        ->capture_default_str();
    c->add_option("--floppies", floppies, "Floppy drives the BIOS reports, 0 to 2 (default: A:/B: in --drives)");
    c->add_option("--floppy-as", floppy_as, "The letter a single floppy drive answers to now, A or B (0000:0504)")
        ->capture_default_str();
    c->add_option("--no-disk", no_disk, "Floppy drives with no disk in them: INT 21h AH=32h answers FFh")
        ->delimiter(',');
    c->add_option("--sft-entry-size", sft_entry_size,
                  "Bytes per SFT entry instead of the version's (e.g. 0x38 for a 3.00 as RBIL has it)");
    c->add_flag("--umb", umb,
                "DOS=UMB (5.00 and later): upper memory blocks at C800-CFFF and E000-EFFF, linked in from 9FFF, "
                "left unlinked as DOS leaves them at the prompt");
    c->add_flag("--high", high,
                "DOS=HIGH (5.00 and later): DOS's code in the high memory area, its disk buffers there from "
                "FFFF:0010 and a one-sector workspace buffer left low; INT 21h AX=3001h answers BH=10h");
    c->add_flag("--umb-linked", umb_linked, "With --umb: upper memory linked into the chain (INT 21h AX=5803h BX=1)");
    // One value each time the option is given, and every time kept. Without the limit of one, an
    // option bound to a list could take the words after it as more values.
    c->add_option("--resident-high", resident_high,
                  "With --umb: load the program NAME[.COM] high and leave it resident, as LOADHIGH NAME in "
                  "AUTOEXEC.BAT (repeat for more; before the files are left)")
        ->type_name("NAME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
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
    file_option("--redirected-file", redirected_files,
                "Leave DOSPATH open as the output of a resident program started as TSR >DOSPATH: one "
                "handle, the program's handle 1, owner the shell (systab: [ORPHAN], kept: [HELD BY PSP])");
    // The LETTER=PATH text is stored unread; parse_mapping() checks it in run(), where the
    // option's name is passed along for the message.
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
    c->add_option("--device", devices,
                  "A DEVICE= line of CONFIG.SYS (4.00 and later), repeatable: ramdrive[:KIB] is a RAM drive of 16 "
                  "to 256 KiB (64 by default) in DOS's memory, ansi a console driver (a CON ahead of IO.SYS's), "
                  "driver:A another letter for floppy drive A (or B); block drivers take the next letters, in "
                  "order: ramdrive, ramdrive:64, ansi, driver:A or driver:B")
        ->type_name("DRIVER")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    file_option("--install", installs,
                "An INSTALL= line of CONFIG.SYS (4.00 and later), repeatable: the program DOSPATH stays "
                "resident (6,304 bytes, as SHARE does), its parent SYSINIT, in a block named after it");
    // The whole program line has to arrive as one quoted word, or the host's own shell would act
    // on the > itself. parse_resident() takes it apart.
    c->add_option("--resident", residents,
                  "\"NAME [FILE] [>OUT]\": a program AUTOEXEC.BAT starts that stays resident (INT 21h 31h); "
                  "with FILE (its command line) it opens FILE for reading and writing first, an entry of its own on "
                  "its first free handle; with >OUT (or >NUL) it holds the redirected file on its handle 1, the "
                  "shell's entry")
        ->type_name("PROGRAM")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    c->add_option("--nested-shells", nested_shells,
                  "COMMAND typed so many times at the prompt: each shell started from the last, its own parent "
                  "with an environment of its own, which programs then start from")
        ->capture_default_str();
    c->add_option("--current-drive", current_drive, "The drive the shell ends on, as AUTOEXEC.BAT's last D: leaves it");
    // The order given here for the files left open is the one in which run() appends them, so the
    // two must be changed together.
    c->footer("The files are left in this order: resident, leaked, orphan, redirected. A DOSPATH such as C:\\TSR.DAT "
              "lies on a mounted drive and is created there if missing. Not under DOS 2.\n"
              "Drive options are laid out in this order: --subst, --join, --network, --cd; each letter must be "
              "within LASTDRIVE. Directories they name on a mounted drive are created there.\n"
              "Then what AUTOEXEC.BAT leaves, in this order: --resident programs, --nested-shells, "
              "--current-drive.");
    // What run() throws passes out through app.parse() to the handlers in main.
    c->callback([this] { run(); });
}

// Expects the fields as CLI11 left them. The version is settled first because the smallest SFT
// entry size depends on it.
void NewCommand::run()
{
    model::BuildOptions o;
    // --dos takes the versions the builder lays out and no others.
    if (!parse_version(dos, &o.dos_major, &o.dos_minor) || !model::laid_out_version(o.dos_major, o.dos_minor))
        throw CLI::ValidationError("--dos", "\"" + dos + "\" is not a version the model lays out: " +
                                                model::laid_out_names());
    o.files = uint16_t(number("--files", files, model::LEAST_FILES, model::MOST_FILES, "a FILES= count"));
    // The letter becomes a count of drives, with A as 1: E gives 5.
    if (!lastdrive.empty()) o.lastdrive = uint8_t(drive_letter("--lastdrive", lastdrive) - 'A' + 1);
    // The drives named replace whatever BuildOptions starts with; without this they would be added
    // to it.
    o.drives.clear();
    for (auto& d : drives) o.drives.push_back(drive_letter("--drives", d));
    // An explicit 0 is not the same as no option: it sets no floppy drives, while an empty text
    // leaves the choice to the build.
    if (!floppies.empty()) o.floppies = uint8_t(number("--floppies", floppies, 0, 2, "a count of floppy drives"));
    o.floppy_as = drive_letter("--floppy-as", floppy_as);
    if (o.floppy_as != 'A' && o.floppy_as != 'B')
        throw CLI::ValidationError("--floppy-as", "\"" + floppy_as + "\" is not A or B");
    for (auto& d : no_disk) {
        o.no_disk.push_back(drive_letter("--no-disk", d));
        if (o.no_disk.back() != 'A' && o.no_disk.back() != 'B')
            throw CLI::ValidationError("--no-disk", "\"" + d + "\" is not a floppy drive, A or B");
    }
    if (!sft_entry_size.empty()) {
        char* end = nullptr;
        // Base 0 reads "0x38", "56" and, with its leading zero as octal, "070" as the same 56.
        unsigned long v = std::strtoul(sft_entry_size.c_str(), &end, 0);
        unsigned least = model::least_sft_entry_size(o.dos_major), most = model::MOST_SFT_ENTRY_SIZE;
        // std::strtoul accepts a minus sign and wraps the value round, so the sign is refused by
        // itself. Anything left after the number is refused through end, and a number too large
        // comes back as the greatest value and fails the range.
        if (sft_entry_size[0] == '-' || !end || *end || v < least || v > most)
            throw CLI::ValidationError("--sft-entry-size", "\"" + sft_entry_size + "\" is not a byte count from " +
                                                               std::to_string(least) + " to " + std::to_string(most));
        o.sft_entry_size = uint16_t(v);
    }
    // The lists are passed by pointer, so they are not copied. Inside this loop, files is the list
    // in hand and hides the field that holds the --files text.
    for (auto [kind, files] : {std::pair{model::Leftover::resident, &resident_files},
                               std::pair{model::Leftover::leaked, &leaked_files},
                               std::pair{model::Leftover::orphan, &orphan_files},
                               std::pair{model::Leftover::redirected, &redirected_files}})
        for (const std::string& f : *files) o.leftovers.push_back({kind, f});
    // Each list travels with its option's name for the message and with the place its mappings go.
    // The targets must share one type, or the entries could not stand in one list.
    for (auto [option, list, target] : {std::tuple{"--subst", &substs, &o.substs},
                                        std::tuple{"--join", &joins, &o.joins},
                                        std::tuple{"--network", &networks, &o.networks},
                                        std::tuple{"--cd", &current_dirs, &o.current_dirs}})
        for (const std::string& m : *list) target->push_back(parse_mapping(option, m));
    // The flags are copied as given; whether they suit the version or one another is not looked at
    // in this function.
    o.umb = umb;
    o.umb_linked = umb_linked;
    o.resident_high = resident_high;
    for (const std::string& d : devices) o.devices.push_back(parse_device(d));
    for (const std::string& i : installs) o.installs.push_back({i});
    for (const std::string& r : residents) o.autoexec.residents.push_back(parse_resident(r));
    // 0 is accepted and means that no further shell is started.
    o.autoexec.nested_shells = number("--nested-shells", nested_shells, 0, 8, "a count of shells");
    if (!current_drive.empty()) o.autoexec.current_drive = drive_letter("--current-drive", current_drive);
    o.high = high;
    // Kept last: every parser above may throw, and by now each has passed.
    model::build_machine(dir, o);
}

std::unique_ptr<Command> new_command() { return std::make_unique<NewCommand>(); }

}  // namespace dosmachine
