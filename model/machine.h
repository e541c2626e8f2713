// A machine: its directory (memory.bin and machine.toml, the drives' host
// directories), opened under its lock, and what is read of it: the memory
// image and the configuration.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "records/far_ptr.h"
#include "model/memory.h"

namespace model {

namespace fs = std::filesystem;

// A refused or damaged machine, or a run that cannot go on. The message is one
// line; whoever catches it prints it on standard error and exits with status 2.
struct MachineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// machine.toml.
struct Config {
    uint8_t dos_major = 5;
    uint8_t dos_minor = 0;
    FarPtr list_of_lists{0};
    uint16_t shell_psp = 0;
    char current_drive = 'C';
    std::optional<uint8_t> drive_letters;      // AL of AH=0Eh when given
    std::map<char, std::string> drives;        // letter -> directory relative to the machine
    std::optional<uint16_t> sft_entry_size;    // optional: entries other than the version's size
    std::string no_disk;                       // optional: floppy letters with no disk in the drive
    // optional: the OEM number function 30h answers in BH, from a snapshot;
    // absent, Microsoft's FFh. FreeDOS's FDh also sizes a child's
    // environment as its kernel does.
    std::optional<uint8_t> dos_oem;
};

constexpr uint8_t OEM_MICROSOFT = 0xFF, OEM_FREEDOS = 0xFD;

// An open machine directory. Opening takes the machine's exclusive lock (an
// flock of the directory itself, waiting for a run that holds it), finishes
// or undoes a save that a killed run left, and refuses a damaged machine
// before anything changes; the lock is released when the object goes away.
class Machine {
public:
    static std::unique_ptr<Machine> open(const fs::path& dir);
    ~Machine();

    // Writes memory.bin, and machine.toml when the configuration changed,
    // as one step: a run killed at any moment leaves both old or both new.
    void save();
    // machine.toml alone, when the configuration changed.
    void save_config();
    // Refuses, before a run or a leave, a machine whose memory.bin says it
    // must not change (no write permission) in a directory that could be
    // written: a write-back would replace it all the same. A machine whose
    // directory cannot be written is read-only as a whole and serves the
    // runs that change nothing.
    void refuse_read_only_memory() const;
    bool config_changed() const;
    // Bytes [at, at + n) of memory.bin as it was read or last saved, from the
    // file itself, kept open; false where it cannot give them all.
    bool read_saved_memory(uint32_t at, uint8_t* into, uint32_t n) const;

    const fs::path& dir() const { return dir_; }
    // The open directory of a mounted drive, -1 for a letter without one.
    int drive_fd(char letter) const;
    Memory memory{Memory::unfilled};   // read from memory.bin when the machine opens
    Config config;

private:
    Machine() = default;
    fs::path dir_;
    void open_drives(const fs::path& config_file);
    void open_memory(const fs::path& dir);
    void commit(bool with_memory);
    int dir_fd_ = -1;                  // locked
    std::map<char, int> drive_fds_;
    std::string config_text_;   // as read, so that save() keeps keys it does not know
    int memory_fd_ = -1;        // memory.bin as read or last saved
    Config loaded_config_;
};

// Takes the exclusive lock of an open machine directory (machine_lock.cpp):
// at once when it is free; otherwise waits for the process that holds it,
// saying so once on standard error after a second, and gives up after the
// seconds DOSINT_LOCK_WAIT gives (0: at once), with a MachineError that names
// that process. A value that is no number of seconds up to LOCK_WAIT_MAX is
// refused the same way.
constexpr long LOCK_WAIT_MAX = 86400;
void lock_machine_directory(int fd, const fs::path& dir);

// The machine named by DOSINT_MACHINE, else the default machine under the
// state directory, created on first use (MS-DOS 5.00, FILES=30, A: and C:).
// A HOME that does not exist is not made: that is a MachineError.
fs::path machine_dir_from_environment();

}  // namespace model
