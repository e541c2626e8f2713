// The machine directory: loading and checking it, the lock, atomic saves,
// and the default machine of the environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <toml++/toml.h>

#include "model/host_files.h"
#include "model/machine_files.h"
#include "model/messages.h"
#include "model/building.h"
#include "model/machine.h"

namespace model {

namespace {

// Each line break character becomes one space and trailing spaces are then dropped: "a\r\nb\n"
// ends as "a", two spaces, "b". This keeps a MachineError to one line even when a parser message
// or a quoted value holds a break.
std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

[[noreturn]] void refuse_file(const fs::path& file, const std::string& problem)
{
    throw MachineError(one_line(file.string() + ": " + problem));
}

namespace {

bool same_config(const Config& a, const Config& b)
{
    return a.dos_major == b.dos_major && a.dos_minor == b.dos_minor && a.dos_oem == b.dos_oem &&
           a.list_of_lists.raw == b.list_of_lists.raw && a.shell_psp == b.shell_psp &&
           a.current_drive == b.current_drive && a.drive_letters == b.drive_letters &&
           a.drives == b.drives && a.sft_entry_size == b.sft_entry_size && a.no_disk == b.no_disk;
}

}  // namespace

namespace {

// Whether the directory at fd is dir_fd's or one above it. Drives are opened
// beneath the machine directory, but a link can lead a drive back to it (a
// bind mount even above it), and a program would then write the machine's
// own files.
bool is_machine_or_above(int fd, int dir_fd)
{
    struct stat drive {}, at {};
    if (::fstat(fd, &drive) != 0) return false;
    // O_PATH asks for no read permission on the directory itself, so the climb also works through
    // parents that can be searched but not listed.
    HostFd here(::openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The first round compares the machine directory itself, each later one its parent. Device and
    // inode identify a directory whatever path led to it. At the root ".." gives the same
    // directory again, which ends the climb.
    while (here.valid() && ::fstat(here.get(), &at) == 0) {
        if (at.st_dev == drive.st_dev && at.st_ino == drive.st_ino) return true;
        HostFd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up.valid() || ::fstat(up.get(), &above) != 0 || (above.st_dev == at.st_dev && above.st_ino == at.st_ino))
            return false;   // the root
        here = std::move(up);
    }
    return false;
}

// machine.toml is a few lines; anything much larger is not one.
constexpr uint64_t CONFIG_MAX_BYTES = 64 * 1024;

// Opens and locks the directory itself: the lock cannot be deleted from
// under a run, and no file of the machine is ever a lock to be followed.
// A directory replaced while we waited (a new machine moved into place) is
// opened again.
int lock_directory(const fs::path& dir)
{
    if (dir.empty()) throw MachineError("no machine named (the directory name is empty)");
    for (int attempt = 0;; ++attempt) {
        HostFd fd = open_directory(dir);
        if (!fd.valid()) {
            if (errno == ENOENT || errno == ENOTDIR) throw MachineError(dir.string() + ": no machine here (not a directory)");
            throw MachineError(dir.string() + ": " + std::strerror(errno));
        }
        lock_machine_directory(fd.get(), dir);
        struct stat held {}, now {};
        if (::fstat(fd.get(), &held) != 0 || ::stat(dir.c_str(), &now) != 0 ||
            (held.st_dev == now.st_dev && held.st_ino == now.st_ino) || attempt >= 3)
            return fd.release();
    }
}

void refuse_if_missing(int dirfd, const fs::path& dir, const char* name)
{
    struct stat st {};
    if (::fstatat(dirfd, name, &st, 0) != 0 && errno == ENOENT) refuse_file(dir / name, "missing");
}

std::string read_machine_file(int dirfd, const fs::path& dir, const char* name, uint64_t max_bytes)
{
    refuse_if_missing(dirfd, dir, name);
    return read_regular_file(dirfd, name, dir / name, max_bytes);
}

}  // namespace

std::unique_ptr<Machine> Machine::open(const fs::path& dir)
{
    std::unique_ptr<Machine> m(new Machine);
    m->dir_ = dir;
    m->dir_fd_ = lock_directory(dir);

    // Only once the lock is held: a save that a killed run left half-done is
    // carried through or undone, and a run that is saving is seen whole.
    finish_interrupted_commit(m->dir_fd_, dir);
    fs::path config_file = dir / CONFIG_FILE;
    m->config_text_ = read_machine_file(m->dir_fd_, dir, CONFIG_FILE, CONFIG_MAX_BYTES);
    m->config = read_config(m->config_text_, config_file);
    m->loaded_config_ = m->config;
    m->open_drives(config_file);

    m->open_memory(dir);
    return m;
}

// memory.bin, read once into the memory the run uses; the file stays open,
// for the comparison of what changed.
void Machine::open_memory(const fs::path& dir)
{
    refuse_if_missing(dir_fd_, dir, MEMORY_FILE);
    uint64_t size = 0;
    HostFd fd = open_regular_file(dir_fd_, MEMORY_FILE, dir / MEMORY_FILE, MEMORY_IMAGE_BYTES, &size);
    if (size != MEMORY_IMAGE_BYTES)
        refuse_file(dir / MEMORY_FILE, "has " + std::to_string(size) + " bytes, a machine has " + std::to_string(MEMORY_IMAGE_BYTES));
    if (read_at(fd.get(), 0, memory.bytes.data(), MEMORY_IMAGE_BYTES) != MEMORY_IMAGE_BYTES)
        refuse_file(dir / MEMORY_FILE, "cannot be read whole");
    if (memory_fd_ >= 0) ::close(memory_fd_);
    memory_fd_ = fd.release();
}

bool Machine::read_saved_memory(uint32_t at, uint8_t* into, uint32_t n) const
{
    return memory_fd_ >= 0 && read_at(memory_fd_, at, into, n) == n;
}

void Machine::refuse_read_only_memory() const
{
    struct stat st {};
    if (::fstatat(dir_fd_, MEMORY_FILE, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // The superuser may write anything: the mode's owner bit says it too.
    bool writable = (st.st_mode & S_IWUSR) && ::faccessat(dir_fd_, MEMORY_FILE, W_OK, AT_EACCESS) == 0;
    bool directory_writable = ::faccessat(dir_fd_, ".", W_OK, AT_EACCESS) == 0;
    if (!writable && directory_writable) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        refuse_file(dir_ / MEMORY_FILE, std::string("is not writable (mode ") + mode +
                                       "): a run could not write its changes back (make it writable, or the whole "
                                       "machine directory read-only)");
    }
}

void Machine::open_drives(const fs::path& config_file)
{
    for (auto& [letter, rel] : config.drives) {
        std::string what = std::string("drive ") + letter + ": directory \"" + rel + "\"";
        int fd = open_beneath(dir_fd_, fs::path(rel).lexically_normal().string(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            if (errno == ENOENT) refuse_file(config_file, what + " does not exist");
            if (errno == ENOTDIR) refuse_file(config_file, what + " is not a directory");
            if (errno == EXDEV || errno == ELOOP) refuse_file(config_file, what + " leaves the machine directory");
            refuse_file(config_file, what + ": " + std::strerror(errno));
        }
        drive_fds_[letter] = fd;
        if (is_machine_or_above(fd, dir_fd_)) refuse_file(config_file, what + " leads back to the machine directory (or one holding it)");
    }
}

// The machine keeps ownership: the descriptor is valid only while this object lives, and callers
// must not close it.
int Machine::drive_fd(char letter) const
{
    auto it = drive_fds_.find(letter);
    return it == drive_fds_.end() ? -1 : it->second;
}

Machine::~Machine()
{
    for (auto& [letter, fd] : drive_fds_) ::close(fd);
    if (memory_fd_ >= 0) ::close(memory_fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);   // closing drops the flock
}

void Machine::save() { commit(true); }

// Changes to the memory image stay unsaved, and nothing is written when the configuration is as it
// was loaded.
void Machine::save_config() { commit(false); }

bool Machine::config_changed() const { return !same_config(config, loaded_config_); }

void Machine::commit(bool with_memory)
{
    std::string text;
    std::vector<FileImage> files;
    if (with_memory)
        files.push_back({MEMORY_FILE, std::string_view(reinterpret_cast<const char*>(memory.bytes.data()), memory.bytes.size())});
    if (config_changed()) {
        // Keep keys this version does not know: rewrite only the known ones.
        toml::table table = toml::parse(config_text_);
        std::string known = config_to_toml(config);
        toml::table fresh = toml::parse(known);
        for (const char* key : {"drive_letters", "sft_entry_size", "no_disk", "drives"}) table.erase(key);
        for (auto&& [k, v] : fresh) table.insert_or_assign(k, v);
        std::ostringstream o;
        o << table << "\n";
        text = o.str();
        files.push_back({CONFIG_FILE, text});
    }
    if (files.empty()) return;
    commit_files(dir_fd_, dir_, files);
    if (with_memory) {
        // The file saved replaced the one read: it is the one compared now.
        ::close(memory_fd_);
        memory_fd_ = ::openat(dir_fd_, MEMORY_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (!text.empty()) {
        config_text_ = text;
        loaded_config_ = config;
    }
}

fs::path machine_dir_from_environment()
{
    if (const char* named = std::getenv("DOSINT_MACHINE"); named && *named) return named;

    fs::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        state = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) {
        std::error_code ec;
        if (!fs::is_directory(home, ec))
            throw MachineError(std::string("no machine: HOME (") + home + ") " +
                               (fs::exists(home, ec) ? "is not a directory" : "does not exist") +
                               ", and no default machine is made in it (DOSINT_MACHINE names a machine)");
        state = fs::path(home) / ".local" / "state";
    } else
        throw MachineError("no machine: neither DOSINT_MACHINE nor HOME is set");

    fs::path dir = state / "dosint" / "machine";
    std::error_code ec;
    if (fs::exists(dir / CONFIG_FILE, ec)) return dir;

    // First use. A new machine is moved into place in one step, so two first
    // runs racing each other both end up with one whole machine, and the one
    // that made it says where.
    try {
        build_machine(dir, BuildOptions{});   // MS-DOS 5.00, FILES=30, A: and C:
        say("made the default machine in " + dir.string() + " (MS-DOS 5.00, FILES=30, drives A: and C:)");
    } catch (const MachineError&) {
        if (!fs::exists(dir / CONFIG_FILE, ec)) throw;
    }
    return dir;
}

}  // namespace model
