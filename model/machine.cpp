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

std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

[[noreturn]] void refuse(const fs::path& file, const std::string& problem)
{
    throw MachineError(one_line(file.string() + ": " + problem));
}

}  // namespace

bool read_hex16(std::string_view text, uint16_t* value)
{
    if (text.empty() || text.size() > 4) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v * 16 + d;
    }
    *value = uint16_t(v);
    return true;
}

namespace {

class ConfigReader {
public:
    ConfigReader(const toml::table& table, const fs::path& file) : table_(table), file_(file) {}

    int64_t integer(const char* key, int64_t lo, int64_t hi)
    {
        auto node = table_.get(key);
        if (!node) refuse(file_, std::string("missing key ") + key);
        return integer_node(*node, key, lo, hi);
    }

    std::optional<int64_t> optional_integer(const char* key, int64_t lo, int64_t hi)
    {
        auto node = table_.get(key);
        if (!node) return std::nullopt;
        return integer_node(*node, key, lo, hi);
    }

    std::string string(const char* key, const char* what)
    {
        auto node = table_.get(key);
        if (!node) refuse(file_, std::string("missing key ") + key);
        auto s = node->value<std::string>();
        if (!node->is_string() || !s) refuse(file_, std::string(key) + " must be " + what);
        return *s;
    }

private:
    int64_t integer_node(const toml::node& node, const char* key, int64_t lo, int64_t hi)
    {
        auto v = node.value<int64_t>();
        if (!node.is_integer() || !v || *v < lo || *v > hi)
            refuse(file_, std::string(key) + " must be an integer from " + std::to_string(lo) +
                              " to " + std::to_string(hi));
        return *v;
    }

    const toml::table& table_;
    const fs::path& file_;
};

// A drive directory must stay inside the machine: a relative name without
// "..", reached from the machine directory without a link that leads out.
void check_drive_name(const fs::path& file, char letter, const std::string& rel)
{
    std::string what = std::string("drive ") + letter + ": directory \"" + rel + "\"";
    if (rel.empty()) refuse(file, what + " is empty");
    if (rel.find('\0') != std::string::npos) refuse(file, std::string("drive ") + letter + ": directory name holds a NUL byte");
    fs::path p(rel);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
        refuse(file, what + " must be relative to the machine directory");
    fs::path normal = p.lexically_normal();
    if (normal.empty() || *normal.begin() == ".." || normal == ".")
        refuse(file, what + " leaves the machine directory");
}

// "SSSS:OOOO".
FarPtr read_list_of_lists(ConfigReader& r, const fs::path& file)
{
    std::string lol = r.string("list_of_lists", "a string \"SSSS:OOOO\"");
    auto colon = lol.find(':');
    uint16_t seg, off;
    if (colon == std::string::npos || !read_hex16(std::string_view(lol).substr(0, colon), &seg) ||
        !read_hex16(std::string_view(lol).substr(colon + 1), &off))
        refuse(file, "list_of_lists \"" + lol + "\" is not hexadecimal SSSS:OOOO");
    return far_ptr(seg, off);
}

// [drives]: letter = "directory", each directory inside the machine.
std::map<char, std::string> read_drives(const toml::node& node, const fs::path& file)
{
    std::map<char, std::string> found;
    auto drives = node.as_table();
    if (!drives) refuse(file, "drives must be a table of letter = \"directory\"");
    for (auto&& [key, value] : *drives) {
        std::string_view k = key.str();
        if (k.size() != 1 || !std::isalpha(static_cast<unsigned char>(k[0])))
            refuse(file, "drives: \"" + std::string(k) + "\" is not a drive letter");
        char letter = char(std::toupper(static_cast<unsigned char>(k[0])));
        auto dir = value.value<std::string>();
        if (!value.is_string() || !dir)
            refuse(file, std::string("drives: ") + letter + " must be a directory string");
        check_drive_name(file, letter, *dir);
        if (found.count(letter)) refuse(file, std::string("drives: ") + letter + ": given twice");
        found[letter] = *dir;
    }
    return found;
}

}  // namespace

Config read_config(const std::string& text, const fs::path& file)
{
    if (unsigned line = line_of_bare_non_ascii(text))
        refuse(file, "line " + std::to_string(line) +
                         ": a byte that is not ASCII outside a string (a key with such a letter must be quoted)");
    toml::table table;
    try {
        table = toml::parse(text, file.string());
    } catch (const toml::parse_error& e) {
        refuse(file, "line " + std::to_string(e.source().begin.line) + ": " +
                         std::string(e.description()));
    }
    ConfigReader r(table, file);
    Config c;
    c.dos_major = uint8_t(r.integer("dos_major", 1, 255));
    c.dos_minor = uint8_t(r.integer("dos_minor", 0, 99));
    if (auto n = r.optional_integer("dos_oem", 0, 255)) c.dos_oem = uint8_t(*n);

    c.list_of_lists = read_list_of_lists(r, file);

    std::string psp = r.string("shell_psp", "a hexadecimal segment string");
    if (!read_hex16(psp, &c.shell_psp) || c.shell_psp == 0)
        refuse(file, "shell_psp \"" + psp + "\" is not a hexadecimal segment from 0001 to FFFF");

    std::string drive = r.string("current_drive", "a drive letter");
    if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0])))
        refuse(file, "current_drive \"" + drive + "\" is not a drive letter");
    c.current_drive = char(std::toupper(static_cast<unsigned char>(drive[0])));

    if (auto n = r.optional_integer("drive_letters", 0, 255)) c.drive_letters = uint8_t(*n);
    if (auto n = r.optional_integer("sft_entry_size", 0x10, 0xFF)) c.sft_entry_size = uint16_t(*n);
    if (table.get("no_disk")) {
        std::string letters = r.string("no_disk", "a string of floppy drive letters");
        for (char& l : letters) {
            l = char(std::toupper(static_cast<unsigned char>(l)));
            if (l != 'A' && l != 'B') refuse(file, "no_disk \"" + letters + "\" holds a letter other than A and B");
        }
        c.no_disk = letters;
    }

    if (auto node = table.get("drives")) c.drives = read_drives(*node, file);
    return c;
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

std::string hex16(uint16_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

std::string hex_far(FarPtr p)
{
    return hex16(ptr_seg(p)) + ":" + hex16(ptr_off(p));
}

std::string config_to_toml(const Config& c)
{
    std::ostringstream o;
    o << "dos_major = " << int(c.dos_major) << "\n";
    o << "dos_minor = " << int(c.dos_minor) << "\n";
    if (c.dos_oem) o << "dos_oem = " << int(*c.dos_oem) << "\n";
    o << "list_of_lists = \"" << hex_far(c.list_of_lists) << "\"\n";
    o << "shell_psp = \"" << hex16(c.shell_psp) << "\"\n";
    o << "current_drive = \"" << c.current_drive << "\"\n";
    if (c.drive_letters) o << "drive_letters = " << int(*c.drive_letters) << "\n";
    if (c.sft_entry_size) o << "sft_entry_size = " << *c.sft_entry_size << "\n";
    if (!c.no_disk.empty()) o << "no_disk = \"" << c.no_disk << "\"\n";
    if (!c.drives.empty()) {
        o << "\n[drives]\n";
        for (auto& [letter, dir] : c.drives) {
            toml::table one;
            one.insert(std::string(1, letter), dir);
            o << one << "\n";
        }
    }
    return o.str();
}

namespace {

// Whether the directory at fd is dir_fd's or one above it. Drives are opened
// beneath the machine directory, but a link can lead a drive back to it (a
// bind mount even above it), and a program would then write the machine's
// own files.
bool is_machine_or_above(int fd, int dir_fd)
{
    struct stat drive {}, at {};
    if (::fstat(fd, &drive) != 0) return false;
    HostFd here(::openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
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
    if (::fstatat(dirfd, name, &st, 0) != 0 && errno == ENOENT) refuse(dir / name, "missing");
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
        refuse(dir / MEMORY_FILE, "has " + std::to_string(size) + " bytes, a machine has " + std::to_string(MEMORY_IMAGE_BYTES));
    if (read_at(fd.get(), 0, memory.bytes.data(), MEMORY_IMAGE_BYTES) != MEMORY_IMAGE_BYTES)
        refuse(dir / MEMORY_FILE, "cannot be read whole");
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
        refuse(dir_ / MEMORY_FILE, std::string("is not writable (mode ") + mode +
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
            if (errno == ENOENT) refuse(config_file, what + " does not exist");
            if (errno == ENOTDIR) refuse(config_file, what + " is not a directory");
            if (errno == EXDEV || errno == ELOOP) refuse(config_file, what + " leaves the machine directory");
            refuse(config_file, what + ": " + std::strerror(errno));
        }
        drive_fds_[letter] = fd;
        if (is_machine_or_above(fd, dir_fd_)) refuse(config_file, what + " leads back to the machine directory (or one holding it)");
    }
}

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
