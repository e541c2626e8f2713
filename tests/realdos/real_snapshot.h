// A snapshot of MS-DOS 4.00 itself at its prompt: a FAT16 hard disk C: made
// with mtools from DOS's files (read where they lie), booted headless in
// QEMU, SNAPSHOT.COM typed at the prompt, the PC powered off by a .COM of
// three instructions, MEMORY.BIN and MACHINE.TOM read back.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

namespace realdos {

namespace fs = std::filesystem;

struct SnapshotError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RealConfiguration {
    unsigned files = 30;      // CONFIG.SYS FILES=
    char lastdrive = 'E';     // CONFIG.SYS LASTDRIVE=
};

// "" when QEMU, mtools and DOS's files in msdos4 are there, else why not.
std::string missing_for_snapshot(const fs::path& msdos4);

// Takes the snapshot in dir (made empty first); the returned directory holds
// MEMORY.BIN and MACHINE.TOM. Throws SnapshotError with one line when the PC
// does not boot, a prompt does not come, or it does not power off.
fs::path take_real_snapshot(const fs::path& msdos4, const fs::path& snapshot_com, const RealConfiguration& c,
                            const fs::path& dir);

}  // namespace realdos
