// The configurations the real-DOS tier boots, each made the same on MS-DOS
// 4.00 in QEMU and on the model's 4.00 (dosmachine new), and the runs typed
// in each, in order: runs that change DOS's tables (unitkill, systab's
// releases, diskgeom's first look at a floppy) change them on both sides.
// FreeDOS, which the model does not lay out, is booted too: its snapshot,
// imported, is the machine the runs are compared on.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace realdos {

// Where the test's own DOS tools lie on the boot drive.
constexpr const char* KEEPOPEN_DIR = "TOOLS\\ARCHIVE\\BIN";
constexpr const char* SNAPSHOT_DIR = "SNAP";

// How a report is read back from real DOS.
enum class Channel {
    file,     // standard output redirected to a file (standard error on the screen)
    screen,   // both on the screen: for the reports a redirection would change,
              // since its file takes an SFT entry (systab lists it, handlemax
              // counts it) or a handle (openlist shows it)
};

struct Run {
    std::string id;       // names the output file: at most 8 letters
    std::string line;     // typed at the prompt: the program and its arguments
    Channel channel = Channel::file;
    // Typed on real DOS only, after every compared run: what it changes is
    // not made on the model's machines (an imported snapshot has no files
    // for a tool such as KEEPOPEN to open), and its report is checked by a
    // test of its own.
    bool real_only = false;
};

// What DOS writes when a drive letter of DRIVER.SYS and another letter of
// the same floppy drive take turns: the harness answers it with Enter, and
// the row is DOS's, not the program's.
constexpr const char* DISKETTE_REQUEST = "press any key when ready";

// A file put on a disk of both machines before the boot, with its text.
struct DiskFile {
    std::string dos_path;   // C:\LEAKED.TMP
    std::string text;
};

// The DOS a configuration boots.
enum class Dos {
    msdos4,    // MS-DOS 4.00 from disks made with its files
    freedos,   // the FreeDOS floppy as it comes, with our CONFIG.SYS and AUTOEXEC.BAT
};

struct Configuration {
    std::string name;
    Dos dos = Dos::msdos4;
    // FreeDOS's CONFIG.SYS VERSION=, the version its kernel reports; "": the
    // 7.10 it reports of itself.
    std::string version;
    unsigned files = 30;                  // CONFIG.SYS FILES=
    char lastdrive = 'E';                 // CONFIG.SYS LASTDRIVE=
    char boot = 'C';                      // MS-DOS 'A': a floppy alone, no hard disk; FreeDOS boots from A:
    unsigned hard_disks = 1;              // C:, or C: and D:
    unsigned floppies = 1;                // A:, or A: and B:, each with a 1.44 MB disk
    // The drive that holds the programs and the snapshot, current at the
    // prompt: C: when there is a hard disk, else the floppy.
    char home() const { return hard_disks ? 'C' : 'A'; }
    // AUTOEXEC.BAT's PROMPT: $P$G shows the current directory, which the
    // harness reads as the prompt; "" leaves DOS's own ("C>") and no PROMPT
    // in the shell's environment.
    std::string prompt = "$P$G";
    // AUTOEXEC.BAT's PATH on the home drive: the root, where the programs
    // lie, finds them from any directory.
    std::string path = "\\";
    // The directory of the home drive the programs are copied into: "" is
    // the root.
    std::string program_dir;
    // The shell finds the programs through PATH, not in the current
    // directory: it passes EXEC PATH's directory and the file, which the
    // model's runs are given (dosmachine run --as, DOSINT_AS).
    bool through_path = false;
    // The directory of the home drive SNAPSHOT is typed with, where it
    // writes; "": typed alone, it writes in the current directory, which is
    // the root then. A command typed leaves its tail and first FCB in the
    // shell's PSP: typed alone, the tail is empty and the FCB blank, as in
    // the model's shell.
    std::string snapshot_dir = SNAPSHOT_DIR;
    std::vector<DiskFile> disk_files;
    std::vector<std::string> directories;   // made on real DOS's disks (the model makes those its options name)
    std::vector<std::string> setup;       // typed first on real DOS (SUBST, JOIN, CD, KEEPOPEN)
    // COMMAND typed so many times after the setup: each shell started from
    // the last, which writes its banner and shows its prompt; the runs are
    // typed in the last (the model's --nested-shells).
    unsigned shells = 0;
    std::vector<std::string> model_new;   // what the setup makes: options of dosmachine new
    std::vector<std::vector<std::string>> model_leave;   // and dosmachine leave (KIND DOSPATH)
    // Lines of CONFIG.SYS after FILES= and LASTDRIVE= (DEVICE=, INSTALL=),
    // and the files of MS-DOS 4.00 they load, copied to the boot drive's root.
    std::vector<std::string> config_lines;
    std::vector<std::string> dos_files;
    // Lines of AUTOEXEC.BAT after its PATH line.
    std::vector<std::string> autoexec_lines;
    // KEEPOPEN.COM in the home drive's root as well, where AUTOEXEC.BAT's
    // KEEPOPEN finds it in the current directory: the shell starts it as
    // C:\KEEPOPEN.COM, the path the model's --resident programs have.
    bool keepopen_in_root = false;
    // False where the model's machine has nothing to run: a configuration
    // whose runs are real DOS's alone (snapshots typed around a program),
    // checked by tests of their own; its snapshot is compared.
    bool model_made = true;
    std::vector<Run> runs;
};

const std::vector<Configuration>& configurations();
// The FreeDOS configurations: as it comes (7.10) and with VERSION=6.22.
const std::vector<Configuration>& freedos_configurations();
void PrintTo(const Configuration& c, std::ostream* os);

// The configurations the field comparison snapshots: nothing typed but the
// snapshot, and the shell's environment the model's 4.00 gives it (PATH
// x:\DOS, no PROMPT).
const std::vector<Configuration>& compared_configurations();

}  // namespace realdos
