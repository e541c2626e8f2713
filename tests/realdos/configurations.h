// The configurations the real-DOS tier boots, each made the same on MS-DOS
// 4.00 in QEMU and on the model's 4.00 (dosmachine new), and the runs typed
// in each, in order: runs that change DOS's tables (unitkill, systab's
// releases, diskgeom's first look at a floppy) change them on both sides.
#pragma once
#include <string>
#include <vector>

namespace realdos {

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
};

// A file put on a disk of both machines before the boot, with its text.
struct DiskFile {
    std::string dos_path;   // C:\LEAKED.TMP
    std::string text;
};

struct Configuration {
    std::string name;
    unsigned files = 30;                  // CONFIG.SYS FILES=
    char lastdrive = 'E';                 // CONFIG.SYS LASTDRIVE=
    char boot = 'C';                      // 'A': a floppy alone, no hard disk
    unsigned hard_disks = 1;              // C:, or C: and D:
    std::vector<DiskFile> disk_files;
    std::vector<std::string> directories;   // made on real DOS's disks (the model makes those its options name)
    std::vector<std::string> setup;       // typed first on real DOS (SUBST, JOIN, CD, KEEPOPEN)
    std::vector<std::string> model_new;   // what the setup makes: options of dosmachine new
    std::vector<std::vector<std::string>> model_leave;   // and dosmachine leave (KIND DOSPATH)
    std::vector<Run> runs;
};

const std::vector<Configuration>& configurations();

// Where the test's own DOS tools lie on the boot drive.
constexpr const char* KEEPOPEN_DIR = "TOOLS\\ARCHIVE\\BIN";
constexpr const char* SNAPSHOT_DIR = "SNAP";

}  // namespace realdos
