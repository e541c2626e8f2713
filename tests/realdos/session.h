// A configuration on MS-DOS 4.00 itself: the disks made, QEMU booted, the
// setup and the runs typed at the prompt, the machine powered off by
// POWEROFF.COM, and what the runs wrote read back.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/realdos/configurations.h"
#include "tests/realdos/disks.h"

namespace realdos {

namespace fs = std::filesystem;

struct RealRun {
    std::string out;      // a file run's standard output, as DOS wrote it
    std::string screen;   // the rows the run wrote on the screen, each with '\n'
    int status = -1;      // 0, or 1 for an ERRORLEVEL of 1 or more
};

struct RealSession {
    std::vector<RealRun> runs;
    fs::path snapshot;    // MEMORY.BIN and MACHINE.TOM, taken at the prompt before the runs
    double seconds = 0;   // from the start of QEMU to its end
};

struct RealDosSetup {
    fs::path msdos4;      // IO.SYS, MSDOS.SYS, COMMAND.COM, BOOTSECT.BIN, SUBST.EXE, JOIN.EXE
    fs::path programs;    // the build's .COM files
    fs::path tools;       // POWEROFF.COM and KEEPOPEN.COM
    fs::path freedos;     // the FreeDOS boot floppy, FREEDOS.IMG; "" when it is not there
    std::string qemu;     // qemu-system-i386 or qemu-system-x86_64
    std::string cpu;      // QEMU's -cpu, or "" for its default
};

// The setup from where the build and the environment put things: MS-DOS's
// files in $DOSINT_MSDOS4, else in the build's MS-DOS directory; FreeDOS's
// floppy in $DOSINT_FREEDOS, else in the build's FreeDOS directory; the first
// QEMU on PATH; the processor $REALDOS_CPU.
struct FoundSetup {
    RealDosSetup setup;
    std::string skipped;   // one line when DOS's files are not there: the real-DOS tests skip
    std::string failure;   // one line when the real-DOS tests cannot run though DOS's files are there
    std::string freedos_skipped;   // one line when the FreeDOS floppy is not there: its configurations skip
};
FoundSetup find_real_dos(const fs::path& programs);

// A new scratch directory for a real-DOS test: /tmp/dosint-realdos-XXXXXX.
fs::path make_scratch_directory();

// Runs the configuration in dir (made empty first); throws RealDosError with
// one line when the machine does not boot, a prompt does not come back or
// the machine does not power off.
RealSession run_on_real_dos(const Configuration& c, const fs::path& dir, const RealDosSetup& setup);

// The configuration's home drive (the programs' and the snapshot's), as
// mtools sees it in dir.
Volume home_volume(const Configuration& c, const fs::path& dir);

}  // namespace realdos
