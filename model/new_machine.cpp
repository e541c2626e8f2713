// A new machine directory, from the builders or from a snapshot: laid out in
// a temporary directory beside the target and moved into place in one step,
// under the target's lock, so that nobody sees half a machine and a failed
// or killed build leaves nothing behind once the next one has run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "model/building.h"
#include "model/host_files.h"
#include "model/machine.h"
#include "model/machine_files.h"

namespace model {

namespace {

[[noreturn]] void not_empty(const fs::path& dir)
{
    throw MachineError(dir.string() + ": exists and is not an empty directory");
}

// The target as an empty directory of ours to replace, locked. Whoever
// else builds or opens it waits; one that got it first leaves a machine,
// which the second then finds.
HostFd lock_empty_target(const fs::path& dir, bool* created)
{
    *created = ::mkdir(dir.c_str(), 0777) == 0;
    if (!*created && errno != EEXIST) throw MachineError(dir.string() + ": cannot create: " + std::strerror(errno));
    HostFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) not_empty(dir);
    lock_machine_directory(fd.get(), dir);
    struct stat held {}, now {};
    if (::fstat(fd.get(), &held) != 0 || ::lstat(dir.c_str(), &now) != 0 || held.st_dev != now.st_dev ||
        held.st_ino != now.st_ino || !directory_entries(fd.get()).empty()) {
        *created = false;   // not ours any more
        not_empty(dir);
    }
    return fd;
}

// PREFIX and the six letters or digits mkdtemp puts in place of XXXXXX: not
// the temporary of a target whose own name begins like this one's.
bool made_by_mkdtemp(const std::string& name, const std::string& prefix)
{
    return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0 &&
           std::all_of(name.begin() + long(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

void lay_out(const fs::path& tmp, const Memory& memory, const Config& config, const std::vector<std::string>& directories,
             const BuildOptions& options)
{
    std::error_code ec;
    for (auto& [letter, sub] : config.drives) {
        fs::create_directories(tmp / sub, ec);
        if (ec) throw MachineError((tmp / sub).string() + ": cannot create: " + ec.message());
    }
    // The directories the drive options name, on the drives that have one.
    for (const std::string& d : directories) {
        auto drive = config.drives.find(d[0]);
        if (drive == config.drives.end()) continue;
        std::string relative = d.substr(3);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        fs::path host = tmp / drive->second / relative;
        fs::create_directories(host, ec);
        if (ec) throw MachineError(host.string() + ": cannot create: " + ec.message());
    }
    std::string toml = config_to_toml(config);
    {
        HostFd fd = open_directory(tmp);
        commit_files(fd.get(), tmp,
                     {{MEMORY_FILE, std::string_view(reinterpret_cast<const char*>(memory.bytes.data()), memory.bytes.size())},
                      {CONFIG_FILE, toml}});
    }
    if (options.leftovers.empty() && options.resident_high.empty() && options.autoexec.empty()) return;
    auto machine = Machine::open(tmp);
    for (const std::string& name : options.resident_high) load_high(*machine, name);
    for (const LeftoverFile& f : options.leftovers) leave_file(*machine, f);
    run_autoexec(*machine, options.autoexec);
    machine->save();
}

}  // namespace

void place_machine(const fs::path& given, const std::function<void(const fs::path& tmp)>& fill)
{
    std::string name = given.string();
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty()) throw MachineError("no machine directory named (the name is empty)");
    const fs::path dir = name;
    std::error_code ec;
    auto status = fs::symlink_status(dir, ec);
    if (fs::exists(status) && !(fs::is_directory(status) && fs::is_empty(dir, ec))) not_empty(dir);

    fs::path parent = dir.parent_path().empty() ? fs::path(".") : dir.parent_path();
    fs::create_directories(parent, ec);
    if (ec) throw MachineError(parent.string() + ": cannot create: " + ec.message());
    bool created = false;
    HostFd target = lock_empty_target(dir, &created);
    // What a new or an import of this target that was killed half-way left
    // beside it: whoever made it held this lock, so nobody is still at it.
    const std::string stale = "." + dir.filename().string() + ".new.";
    for (auto& entry : fs::directory_iterator(parent, ec))
        if (made_by_mkdtemp(entry.path().filename().string(), stale) && entry.is_directory(ec))
            fs::remove_all(entry.path(), ec);

    std::string tmpl = (parent / (stale + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        throw MachineError(parent.string() + ": cannot create a directory: " + std::strerror(errno));
    const fs::path tmp = tmpl;
    try {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(tmp.c_str(), 0777 & ~mask);   // as mkdir would have made it
        fill(tmp);
        // An empty directory is replaced by the whole machine in one rename.
        if (::rename(tmp.c_str(), dir.c_str()) != 0)
            throw MachineError(dir.string() + ": cannot move the new machine into place: " + std::strerror(errno));
    } catch (const fs::filesystem_error& e) {
        fs::remove_all(tmp, ec);
        if (created) ::rmdir(dir.c_str());
        throw MachineError(dir.string() + ": cannot create: " + e.code().message());
    } catch (...) {
        fs::remove_all(tmp, ec);
        if (created) ::rmdir(dir.c_str());
        throw;
    }
    HostFd parent_fd = open_directory(parent);
    if (parent_fd.valid()) ::fsync(parent_fd.get());
}

void build_machine(const fs::path& given, const BuildOptions& options)
{
    Memory memory;
    std::vector<std::string> directories;
    Config config = build_memory(memory, options, &directories);   // refuses bad options before anything exists
    if (!options.leftovers.empty() && options.dos_major < 3)
        throw MachineError("MS-DOS 2 keeps no owner in its file table: resident, leaked, orphan and redirected files need 3.00 or later");
    place_machine(given, [&](const fs::path& tmp) { lay_out(tmp, memory, config, directories, options); });
}

}  // namespace model
