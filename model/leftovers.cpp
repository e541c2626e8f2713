// Files left open with nobody to close them, made the way they come about on
// real machines: programs started at the prompt through EXEC, their opens,
// their ends; so the tables hold exactly what DOS would leave.

#include <algorithm>
#include <cctype>

#include "model/building.h"
#include "model/chains.h"
#include "model/dos.h"
#include "model/dos_names.h"
#include "model/layout.h"
#include "model/messages.h"

namespace model {

namespace {

// Where the leaking program puts its larger handle table, inside its block.
constexpr uint16_t MOVED_TABLE_OFFSET = 0x0400;
constexpr uint16_t MOVED_TABLE_SIZE = 30;
constexpr uint8_t MODE_READ = 0, MODE_READ_WRITE = 2;
constexpr size_t DOS_PATH_MAX = 127;   // what function 60h gives at most

std::string program_path(const Machine& machine, std::string_view rest)
{
    return std::string(1, machine.config.current_drive) + ":\\" + std::string(rest);
}

// A device name as the last element opens the device in any directory.
bool names_device(const Machine& machine, const std::string& qualified)
{
    std::string last = qualified.substr(qualified.find_last_of('\\') + 1);
    std::string name8 = last.substr(0, last.find('.'));
    name8.resize(8, ' ');
    const Memory& m = machine.memory;
    Layout l = layout_for(machine.config.dos_major, machine.config.dos_minor, machine.config.sft_entry_size);
    return find_char_device(m, ptr_add(machine.config.list_of_lists, l.lol_nul), name8).raw != 0;
}

const char* dos_error_text(DosError e)
{
    switch (e) {
    case DOS_FILE_NOT_FOUND: return "file not found";
    case DOS_PATH_NOT_FOUND: return "path not found";
    case DOS_TOO_MANY_OPEN_FILES: return "too many open files";
    case DOS_ACCESS_DENIED: return "access denied";
    default: return "refused";
    }
}

// The file is made on its drive only when DOS takes the open.
uint16_t open_file(Dos& dos, const std::string& path, uint8_t mode, const std::string& content)
{
    uint16_t handle = 0;
    DosError e = dos.files().open_or_create(path, mode, &handle, content);
    if (e == DOS_ACCESS_DENIED && mode != MODE_READ) e = DosError(dos.open_handle(path.c_str(), MODE_READ, &handle));   // a read-only file
    if (e)
        throw MachineError(path + ": DOS refuses to open it: " + dos_error_text(e) + " (error " + std::to_string(e) + ")");
    return handle;
}

const char* content_of(Leftover kind)
{
    switch (kind) {
    case Leftover::resident: return "Data of a resident program.\r\n";
    case Leftover::leaked: return "Work file of a program that has ended.\r\n";
    case Leftover::orphan: return "Input of a redirection.\r\n";
    case Leftover::redirected: return "Output of a resident program.\r\n";
    }
    return "";
}

}  // namespace

const char* leftover_name(Leftover kind)
{
    switch (kind) {
    case Leftover::resident: return "resident";
    case Leftover::leaked: return "leaked";
    case Leftover::orphan: return "orphan";
    case Leftover::redirected: return "redirected";
    }
    return "";
}

std::optional<Leftover> leftover_from_name(std::string_view name)
{
    for (Leftover k : {Leftover::resident, Leftover::leaked, Leftover::orphan, Leftover::redirected})
        if (name == leftover_name(k)) return k;
    return std::nullopt;
}

namespace {

// The file's qualified name, refused unless it names a file on a mounted drive.
std::string leftover_path(const Machine& machine, Dos& dos, const std::string& dos_path)
{
    std::string qualified;
    if (dos_path.size() > DOS_PATH_MAX)
        throw MachineError(shortened(dos_path, 20) + ": " + std::to_string(dos_path.size()) +
                           " characters; a DOS path has at most " + std::to_string(DOS_PATH_MAX));
    if (dos.drives().true_name(dos_path, &qualified) != DOS_OK || qualified.size() < 4 || qualified[2] != '\\')
        throw MachineError(dos_path + ": not a file name on a drive of this machine");
    if (names_device(machine, qualified)) throw MachineError(dos_path + ": names a device, not a file");
    if (!machine.config.drives.count(qualified[0]))
        throw MachineError(qualified + ": drive " + qualified.substr(0, 2) + " is not a mounted directory");
    return qualified;
}

// Its file in handle 5, after the five it inherits; INT 21h 31h keeps its
// block, shrunk to what stays resident, and its environment.
void leave_resident(Machine& machine, Dos& dos, const std::string& qualified, const std::string& content)
{
    dos.processes().exec(program_path(machine, "TSR.COM"), "", {}, nullptr);
    open_file(dos, qualified, MODE_READ_WRITE, content);
    dos.processes().keep(0, RESIDENT_PARAGRAPHS);
}

// Run from a deep directory, its environment (which holds its path) is
// larger than that of a program from the root, so the next program's PSP
// does not land on the dead one.
void leave_leaked(Machine& machine, Dos& dos, const std::string& qualified, const std::string& content)
{
    Memory& m = machine.memory;
    Process p = dos.processes().exec(program_path(machine, "TOOLS\\ARCHIVE\\BIN\\UNPACKER.COM"), "", {}, nullptr);
    if (machine.config.dos_major == 3) {
        // It moved its handles to a larger table in its block, opened the
        // file there and put the PSP's own table back before ending, so
        // termination closed only what that table holds.
        FarPtr moved = far_ptr(p.psp, MOVED_TABLE_OFFSET);
        for (uint16_t h = 0; h < MOVED_TABLE_SIZE; ++h)
            m.poke8(ptr_add(moved, h), h < Psp::default_handles.length ? m.peek8(ptr_add(field_at(segment_record(p.psp), Psp::default_handles), h)) : HANDLE_NOT_OPEN);
        m.poke(segment_record(p.psp), Psp::handle_count, MOVED_TABLE_SIZE);
        m.poke(segment_record(p.psp), Psp::handle_table, moved);
        open_file(dos, qualified, MODE_READ_WRITE, content);
        m.poke(segment_record(p.psp), Psp::handle_count, Psp::default_handles.length);
        m.poke(segment_record(p.psp), Psp::handle_table, field_at(segment_record(p.psp), Psp::default_handles));
        dos.processes().terminate(0);
    } else {
        // From 4.0 on termination also lets go of the entries a process
        // opened, so what leaks is a resident program's file: it stayed
        // resident and later removed itself, freeing its environment and
        // its block (49h) without closing anything.
        open_file(dos, qualified, MODE_READ_WRITE, content);
        dos.processes().keep(0, RESIDENT_PARAGRAPHS);
        dos.arena().free_block(p.env);
        dos.arena().free_block(p.psp);
    }
}

// The shell opened it for "< FILE" and then marked its slot free (FFh)
// instead of closing the handle: the entry keeps its one count.
void leave_orphan(Machine& machine, Dos& dos, const std::string& qualified, const std::string& content)
{
    Memory& m = machine.memory;
    uint16_t handle = open_file(dos, qualified, MODE_READ, content);
    FarPtr table = m.peek(segment_record(machine.config.shell_psp), Psp::handle_table);
    m.poke8(ptr_add(table, handle), HANDLE_NOT_OPEN);
}

// The shell runs "LOGGER >FILE" and the program stays resident holding it.
void leave_redirected(Machine& machine, Dos& dos, const std::string& qualified, const std::string& content)
{
    start_resident(machine, dos, "LOGGER.COM", qualified, content);
}

}  // namespace

void load_high(Machine& machine, const std::string& name)
{
    std::string base = name.substr(0, name.find('.')), ext = name.find('.') == std::string::npos ? "COM" : name.substr(name.find('.') + 1);
    auto plain = [](const std::string& s, size_t most) {
        return !s.empty() && s.size() <= most &&
               std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
    };
    if (!plain(base, 8) || !plain(ext, 3))
        throw MachineError("\"" + name + "\" is not a program's file name (NAME or NAME.COM, 8.3)");
    Dos dos(machine);
    dos.arena().allocate_high(true);
    dos.processes().exec(program_path(machine, upper(base + "." + ext)), "", {}, nullptr);
    dos.arena().allocate_high(false);
    dos.processes().keep(0, RESIDENT_PARAGRAPHS);
    if (dos.processes().current_psp() != machine.config.shell_psp)
        throw MachineError("the shell is not the current process after loading " + name + " high");
}

void leave_file(Machine& machine, const LeftoverFile& file, MadeOnDrive* made)
{
    const Config& c = machine.config;
    if (c.dos_major < 3)
        throw MachineError("MS-DOS " + std::to_string(c.dos_major) + "." + (c.dos_minor < 10 ? "0" : "") +
                           std::to_string(c.dos_minor) + " keeps no owner in its file table: " +
                           leftover_name(file.kind) + " files need 3.00 or later");
    Dos dos(machine);
    dos.drives().record_made(made);
    const std::string qualified = leftover_path(machine, dos, file.dos_path);
    const std::string content = content_of(file.kind);
    switch (file.kind) {
    case Leftover::resident: leave_resident(machine, dos, qualified, content); break;
    case Leftover::leaked: leave_leaked(machine, dos, qualified, content); break;
    case Leftover::orphan: leave_orphan(machine, dos, qualified, content); break;
    case Leftover::redirected: leave_redirected(machine, dos, qualified, content); break;
    }
    if (dos.processes().current_psp() != c.shell_psp)
        throw MachineError("the shell is not the current process after leaving " + file.dos_path);
}

}  // namespace model
