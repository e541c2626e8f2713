// The machine directory: loading and checking it, the lock, atomic saves,
// and the default machine of the environment.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "model/internal.h"
#include "model/model.h"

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

bool parse_hex16(std::string_view text, uint16_t* value)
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

class ConfigReader {
public:
    ConfigReader(const toml::table& table, const fs::path& file) : t_(table), file_(file) {}

    int64_t integer(const char* key, int64_t lo, int64_t hi)
    {
        auto node = t_.get(key);
        if (!node) refuse(file_, std::string("missing key ") + key);
        return integer_node(*node, key, lo, hi);
    }

    std::optional<int64_t> optional_integer(const char* key, int64_t lo, int64_t hi)
    {
        auto node = t_.get(key);
        if (!node) return std::nullopt;
        return integer_node(*node, key, lo, hi);
    }

    std::string string(const char* key, const char* what)
    {
        auto node = t_.get(key);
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

    const toml::table& t_;
    const fs::path& file_;
};

// A drive directory must stay inside the machine, also through symbolic links.
void check_drive_dir(const fs::path& machine_dir, const fs::path& file, char letter,
                     const std::string& rel)
{
    std::string what = std::string("drive ") + letter + ": directory \"" + rel + "\"";
    fs::path p(rel);
    if (rel.empty()) refuse(file, what + " is empty");
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
        refuse(file, what + " must be relative to the machine directory");
    fs::path normal = p.lexically_normal();
    if (normal.empty() || *normal.begin() == ".." || normal == ".")
        refuse(file, what + " leaves the machine directory");
    std::error_code ec;
    fs::path full = machine_dir / normal;
    if (fs::exists(full, ec)) {
        fs::path real = fs::canonical(full, ec);
        fs::path root = fs::canonical(machine_dir, ec);
        auto rel_real = real.lexically_relative(root);
        if (ec || rel_real.empty() || *rel_real.begin() == ".." || rel_real == ".")
            refuse(file, what + " leaves the machine directory");
    }
}

Config parse_config(const std::string& text, const fs::path& file, const fs::path& machine_dir)
{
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

    std::string lol = r.string("list_of_lists", "a string \"SSSS:OOOO\"");
    auto colon = lol.find(':');
    uint16_t seg, off;
    if (colon == std::string::npos || !parse_hex16(std::string_view(lol).substr(0, colon), &seg) ||
        !parse_hex16(std::string_view(lol).substr(colon + 1), &off))
        refuse(file, "list_of_lists \"" + lol + "\" is not hexadecimal SSSS:OOOO");
    c.list_of_lists = far_ptr(seg, off);

    std::string psp = r.string("shell_psp", "a hexadecimal segment string");
    if (!parse_hex16(psp, &c.shell_psp) || c.shell_psp == 0)
        refuse(file, "shell_psp \"" + psp + "\" is not a hexadecimal segment from 0001 to FFFF");

    std::string drive = r.string("current_drive", "a drive letter");
    if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0])))
        refuse(file, "current_drive \"" + drive + "\" is not a drive letter");
    c.current_drive = char(std::toupper(static_cast<unsigned char>(drive[0])));

    if (auto n = r.optional_integer("drive_letters", 0, 255)) c.drive_letters = uint8_t(*n);
    if (auto n = r.optional_integer("sft_entry_size", 0x10, 0xFF)) c.sft_entry_size = uint16_t(*n);

    if (auto node = table.get("drives")) {
        auto drives = node->as_table();
        if (!drives) refuse(file, "drives must be a table of letter = \"directory\"");
        for (auto&& [key, value] : *drives) {
            std::string_view k = key.str();
            if (k.size() != 1 || !std::isalpha(static_cast<unsigned char>(k[0])))
                refuse(file, "drives: \"" + std::string(k) + "\" is not a drive letter");
            char letter = char(std::toupper(static_cast<unsigned char>(k[0])));
            auto dir = value.value<std::string>();
            if (!value.is_string() || !dir)
                refuse(file, std::string("drives: ") + letter + " must be a directory string");
            check_drive_dir(machine_dir, file, letter, *dir);
            c.drives[letter] = *dir;
        }
    }
    return c;
}

bool same_config(const Config& a, const Config& b)
{
    return a.dos_major == b.dos_major && a.dos_minor == b.dos_minor &&
           a.list_of_lists.raw == b.list_of_lists.raw && a.shell_psp == b.shell_psp &&
           a.current_drive == b.current_drive && a.drive_letters == b.drive_letters &&
           a.drives == b.drives && a.sft_entry_size == b.sft_entry_size;
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) refuse(file, std::strerror(errno));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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
    o << "list_of_lists = \"" << hex_far(c.list_of_lists) << "\"\n";
    o << "shell_psp = \"" << hex16(c.shell_psp) << "\"\n";
    o << "current_drive = \"" << c.current_drive << "\"\n";
    if (c.drive_letters) o << "drive_letters = " << int(*c.drive_letters) << "\n";
    if (c.sft_entry_size) o << "sft_entry_size = " << *c.sft_entry_size << "\n";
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

void write_file_atomically(const fs::path& path, const void* data, size_t size)
{
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) throw MachineError(path.string() + ": cannot create a temporary file: " + std::strerror(errno));
    auto fail = [&](const char* what) {
        int e = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw MachineError(path.string() + ": " + what + ": " + std::strerror(e));
    };
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write failed");
        }
        p += n;
        left -= size_t(n);
    }
    if (::fchmod(fd, 0644) != 0) fail("chmod failed");
    if (::fsync(fd) != 0) fail("fsync failed");
    if (::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        throw MachineError(path.string() + ": close failed: " + std::strerror(errno));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        throw MachineError(path.string() + ": rename failed: " + std::strerror(e));
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::unique_ptr<Machine> Machine::open(const fs::path& dir)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw MachineError(dir.string() + ": no machine here (not a directory)");
    fs::path memory_file = dir / MEMORY_FILE;
    fs::path config_file = dir / CONFIG_FILE;
    if (!fs::exists(config_file, ec)) refuse(config_file, "missing");
    if (!fs::exists(memory_file, ec)) refuse(memory_file, "missing");

    std::unique_ptr<Machine> m(new Machine);
    m->dir_ = dir;
    fs::path lock_file = dir / LOCK_FILE;
    m->lock_fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m->lock_fd_ < 0) refuse(lock_file, std::string("cannot open the lock: ") + std::strerror(errno));
    while (::flock(m->lock_fd_, LOCK_EX) != 0) {
        if (errno != EINTR) refuse(lock_file, std::string("cannot lock: ") + std::strerror(errno));
    }

    // Read only once the lock is held, so a run that is saving is seen whole.
    m->config_text_ = read_text(config_file);
    m->config = parse_config(m->config_text_, config_file, dir);
    m->loaded_config_ = m->config;

    int fd = ::open(memory_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) refuse(memory_file, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse(memory_file, "not a regular file");
    }
    if (uint64_t(st.st_size) != MEMORY_SIZE) {
        ::close(fd);
        refuse(memory_file, "has " + std::to_string(st.st_size) + " bytes, a machine has " +
                                std::to_string(MEMORY_SIZE));
    }
    size_t got = 0;
    while (got < MEMORY_SIZE) {
        ssize_t n = ::read(fd, m->memory.bytes.data() + got, MEMORY_SIZE - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            refuse(memory_file, "cannot be read whole");
        }
        got += size_t(n);
    }
    ::close(fd);
    return m;
}

Machine::~Machine()
{
    if (lock_fd_ >= 0) ::close(lock_fd_);   // closing drops the flock
}

void Machine::save()
{
    write_file_atomically(dir_ / MEMORY_FILE, memory.bytes.data(), memory.bytes.size());
    if (!same_config(config, loaded_config_)) {
        // Keep keys this version does not know: rewrite only the known ones.
        toml::table table = toml::parse(config_text_);
        std::string known = config_to_toml(config);
        toml::table fresh = toml::parse(known);
        for (const char* key : {"drive_letters", "sft_entry_size", "drives"}) table.erase(key);
        for (auto&& [k, v] : fresh) table.insert_or_assign(k, v);
        std::ostringstream o;
        o << table << "\n";
        std::string text = o.str();
        write_file_atomically(dir_ / CONFIG_FILE, text.data(), text.size());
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
    else if (const char* home = std::getenv("HOME"); home && *home)
        state = fs::path(home) / ".local" / "state";
    else
        throw MachineError("no machine: neither DOSINT_MACHINE nor HOME is set");

    fs::path dir = state / "dosint" / "machine";
    std::error_code ec;
    if (fs::exists(dir / CONFIG_FILE, ec)) return dir;

    // First use: build beside the final place and rename, so that two first
    // runs racing each other both end up with one whole machine.
    fs::create_directories(dir.parent_path(), ec);
    if (ec) throw MachineError(dir.parent_path().string() + ": cannot create: " + ec.message());
    std::string tmpl = (dir.parent_path() / ".machine.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw MachineError(dir.parent_path().string() + ": cannot create a directory: " + std::strerror(errno));
    fs::path tmp = tmpl;
    fs::remove(tmp, ec);   // build_machine wants to create it itself
    BuildOptions options;  // MS-DOS 5.00, FILES=30, A: and C:
    try {
        build_machine(tmp, options);
    } catch (...) {
        fs::remove_all(tmp, ec);
        throw;
    }
    if (::rename(tmp.c_str(), dir.c_str()) != 0) {
        int e = errno;
        fs::remove_all(tmp, ec);
        if (!fs::exists(dir / CONFIG_FILE, ec))
            throw MachineError(dir.string() + ": cannot create the machine: " + std::strerror(e));
    }
    return dir;
}

std::string command_tail(const std::vector<std::string>& args)
{
    std::string tail;
    for (auto& a : args) tail += " " + a;
    return tail;
}

std::string default_dos_path(const Config& config, std::string_view file_name)
{
    std::string name(file_name);
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    std::string base = name, ext;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    std::string path = std::string(1, config.current_drive) + ":\\" + base;
    if (!ext.empty()) path += "." + ext;
    for (char& c : path) c = char(std::toupper(static_cast<unsigned char>(c)));
    return path;
}

}  // namespace model
