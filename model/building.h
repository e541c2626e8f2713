// Making machines: the options the builders lay a machine out by, the files
// left open on a built machine, and machines made from a snapshot of a real
// DOS.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/machine.h"

namespace model {

class MadeOnDrive;
class Dos;

// Files that real machines end up holding open with nobody left to close
// them, each left by the machine's own DOS as a program run at the prompt
// leaves it:
// - resident: a resident program (TSR) opened it and stayed resident;
// - leaked: a program opened it and is gone without it being closed, so the
//   entry's owner is a PSP whose memory is free;
// - orphan: the command interpreter opened it for a redirection and gave its
//   handle slot back without closing it;
// - redirected: a resident program started as "TSR >FILE" writes to it on its
//   handle 1, while the entry's owner is the command interpreter that opened
//   it and its one count is the program's handle.
enum class Leftover { resident, leaked, orphan, redirected };

struct LeftoverFile {
    Leftover kind;
    std::string dos_path;   // a file on a mounted drive; created there if missing
};

// "resident", "leaked", "orphan", "redirected".
const char* leftover_name(Leftover kind);
std::optional<Leftover> leftover_from_name(std::string_view name);

// Leaves one such file on an open machine (memory only: the caller saves).
// The shell is the current process again afterwards. DOS 2 keeps no owner in
// its entries, so there it is refused. What it creates on the drive is told
// to made when given, so that a leave whose save fails leaves nothing.
void leave_file(Machine& machine, const LeftoverFile& file, MadeOnDrive* made = nullptr);

// Loads a program high and leaves it resident, as AUTOEXEC.BAT's "LOADHIGH
// NAME" does (memory only: the caller saves): the program is started from
// the boot drive's root with allocation from upper memory, so its
// environment and its block lie there, and it stays resident in its block
// shrunk to what it keeps. name is a file name, NAME or NAME.COM.
void load_high(Machine& machine, const std::string& name);

// A drive letter and the path a command gave it: SUBST E: C:\WORK, JOIN D:
// C:\DDRIVE, a network drive F: on \\SERVER\SHARE, CD \DOS on C:.
struct DriveMapping {
    char letter;
    std::string path;
};

// A driver CONFIG.SYS loads with DEVICE= (4.00 and later here), as SYSINIT
// lays it out: in its own subsegment at the start of DOS's block, linked in
// right after NUL; a block driver's DPBs follow its code there and its
// drives take the next letters.
// - ramdrive: a RAM drive of kib KiB in that memory, one unit;
// - ansi: a console driver, a CON ahead of IO.SYS's own;
// - driver: a second letter for the floppy drive floppy (A or B), one unit.
enum class DeviceDriver { ramdrive, ansi, driver };

struct DeviceOption {
    DeviceDriver kind;
    uint16_t kib = 64;       // ramdrive: 16 to 256
    char floppy = 'A';       // driver: the floppy drive it is another letter for
};

// A resident program CONFIG.SYS loads with INSTALL= (4.00 and later): its
// parent is SYSINIT's PSP; it gives its environment back, as SHARE does.
struct InstallOption {
    std::string dos_path;        // C:\SHARE.EXE: its block is named SHARE
    uint16_t paragraphs = 0x18A; // its block, PSP included
};

// A program AUTOEXEC.BAT starts that stays resident: NAME (a .COM on the
// current drive's root when it has no extension) or NAME >OUTPUT, its
// standard output redirected to a file or a device (NUL); NAME FILE also
// opens FILE, its command line, before it stays resident (NAME FILE >OUTPUT
// both).
struct ResidentProgram {
    std::string name;
    std::string output;   // empty: not redirected
    // Empty: none. Else a DOS path the program opens for reading and writing
    // (function 3Dh, mode 2) on its first free handle: an entry of its own,
    // its owner the program's PSP, kept open while it stays resident.
    std::string held;
};

// What AUTOEXEC.BAT leaves, in this order: the resident programs, then
// COMMAND typed so many times at the prompt (each shell started from the
// last, its own parent as COMMAND.COM makes itself; programs then start
// from the last), then the drive the shell ends on.
struct Autoexec {
    std::vector<ResidentProgram> residents;
    unsigned nested_shells = 0;
    std::optional<char> current_drive;
    bool empty() const { return residents.empty() && nested_shells == 0 && !current_drive; }
};

// What a resident program the builders leave keeps of its block: its PSP, a
// little code and data.
constexpr uint16_t RESIDENT_PARAGRAPHS = 0x80;

// The shell at the prompt starts program (a .COM on the current drive's
// root when it has no extension), its standard output redirected to output
// unless that is empty (a file made with content when missing, or a
// device); the program opens held unless that is empty (its command line,
// a file made empty when missing), and stays resident (INT 21h 31h).
void start_resident(Machine& machine, Dos& dos, const std::string& program, const std::string& output,
                    const std::string& content, const std::string& held = "");

// Makes what autoexec says on an open machine (memory and config only: the
// caller saves), as the machine's own DOS makes it.
void run_autoexec(Machine& machine, const Autoexec& autoexec);

// What the builders lay out: the DOS version, FILES=, LASTDRIVE= and the drives.
struct BuildOptions {
    uint8_t dos_major = 5;
    uint8_t dos_minor = 0;
    uint16_t files = 30;
    std::optional<uint8_t> lastdrive;          // letter count; default as the version does
    std::vector<char> drives = {'A', 'C'};     // A:/B: floppies, C: and on hard disks
    std::optional<uint16_t> sft_entry_size;    // override of the version's entry size
    std::vector<LeftoverFile> leftovers;       // left in this order once the machine is up
    // The current directory structures as the commands leave them, applied in
    // this order: SUBST, JOIN and network drives need 3.10 or later, a current
    // directory 3.00 or later.
    std::vector<DriveMapping> substs, joins, networks, current_dirs;
    std::optional<uint8_t> floppies;           // floppy drives the BIOS reports; default: A:/B: in drives
    char floppy_as = 'A';                      // the letter a single floppy drive answers to now
    std::vector<char> no_disk;                 // floppy drives with no disk in them
    // DOS=UMB (5.00 and later): upper memory blocks from 9FFFh up, left
    // unlinked as DOS leaves them at the prompt, or linked (AX=5803h BX=1).
    bool umb = false;
    bool umb_linked = false;
    // Programs AUTOEXEC.BAT loads high (LOADHIGH NAME), each resident in
    // upper memory, in this order and before the files are left; DOS=UMB.
    std::vector<std::string> resident_high;
    std::vector<DeviceOption> devices;         // DEVICE= lines, in order
    std::vector<InstallOption> installs;       // INSTALL= lines, in order
    Autoexec autoexec;                         // once the files above are left
    // DOS=HIGH (5.00 and later): DOS's code in the high memory area and its
    // disk buffers there from FFFF:0010, a smaller low part of the kernel.
    bool high = false;
};

// The ranges the builders take: FILES= as CONFIG.SYS does, and an SFT entry
// size given instead of the version's (at least the version's fields).
constexpr uint16_t LEAST_FILES = 5, MOST_FILES = 255;
constexpr uint16_t MOST_SFT_ENTRY_SIZE = 0x80;
constexpr uint16_t least_sft_entry_size(uint8_t dos_major) { return dos_major < 3 ? 0x28 : 0x35; }

// Creates a new machine directory (refuses an existing non-empty one).
void build_machine(const fs::path& dir, const BuildOptions& options);

// Lays the machine out in memory only and returns its machine.toml; the
// [drives] directories it names are not created. With directories, they are
// named there ("X:\\DIR"): the ones the drive options want on mounted drives.
Config build_memory(Memory& memory, const BuildOptions& options);
Config build_memory(Memory& memory, const BuildOptions& options, std::vector<std::string>* directories);

// Makes the machine directory dir (new, or empty) from a snapshot that
// SNAPSHOT.COM wrote into snapshot_dir (MEMORY.BIN and MACHINE.TOM, names in
// any case), ending the snapshot's own process as DOS termination does.
// A snapshot that is cut short, whose facts contradict its memory or whose
// version the model does not know is refused with a MachineError, and then
// nothing is written.
void import_snapshot(const fs::path& snapshot_dir, const fs::path& dir);

}  // namespace model
