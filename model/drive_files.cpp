#include "model/drive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string_view>
#include <vector>

#include "model/dos_names.h"
#include "model/machine.h"

namespace model {

namespace {

// Names from DOS memory (a current directory) may hold anything; none of
// them may step out of a directory or reach past one level.
bool plain_component(const std::string& part)
{
    return !part.empty() && part != "." && part != ".." &&
           part.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

}  // namespace

bool host_file_stamp(int fd, HostFileStamp* stamp)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    std::tm tm {};
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
    stamp->size = uint64_t(st.st_size);
    stamp->date = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    stamp->time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return true;
}

// What a service made in an open host directory: its index gains it, and a
// maker of machines that asked to hear of it does.
void DriveFiles::note_made(int dirfd, const std::string& entry, bool directory)
{
    index_.add(dirfd, entry);
    if (made_) made_->add(dirfd, entry, directory);
}

HostFd DriveFiles::make_file(int dirfd, const std::string& leaf, int flags)
{
    HostFd made(::openat(dirfd, leaf.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (made.valid()) note_made(dirfd, leaf, false);
    return made;
}

std::string DriveFiles::HostDir::path_of(const std::string& entry) const
{
    return relative.empty() ? entry : relative + "/" + entry;
}

// Entries match by their upper-case 8.3 form.
DosError DriveFiles::directory(const std::string& q, HostDir* dir, bool make_missing)
{
    std::vector<std::string> parts;
    size_t pos = 3;
    while (pos < q.size()) {
        size_t next = q.find('\\', pos);
        if (next == std::string::npos) next = q.size();
        parts.push_back(q.substr(pos, next - pos));
        pos = next + 1;
    }
    if (parts.empty()) return DOS_ACCESS_DENIED;   // the root directory itself
    dir->root = machine_.drive_fd(q[0]);
    if (dir->root < 0) return DOS_PATH_NOT_FOUND;
    for (const std::string& p : parts)
        if (!plain_component(p)) return DOS_PATH_NOT_FOUND;
    dir->relative.clear();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].find('?') != std::string::npos) return DOS_PATH_NOT_FOUND;
        HostFd at(open_beneath(dir->root, dir->relative, O_RDONLY | O_DIRECTORY));
        if (!at.valid()) return DOS_PATH_NOT_FOUND;
        std::string found = entry(at.get(), parts[i]);
        if (found.empty()) {
            if (!make_missing || ::mkdirat(at.get(), parts[i].c_str(), 0777) != 0) return DOS_PATH_NOT_FOUND;
            note_made(at.get(), parts[i], true);
            found = parts[i];
        }
        dir->relative = dir->path_of(found);
    }
    // Not a directory, or a link that leads out of the drive: no path.
    dir->fd = HostFd(open_beneath(dir->root, dir->relative, O_RDONLY | O_DIRECTORY));
    if (!dir->fd.valid()) return DOS_PATH_NOT_FOUND;
    dir->leaf = parts.back();
    return DOS_OK;
}

DosError DriveFiles::open(const std::string& q, bool for_writing, HostFd* file, bool* read_only,
                          const std::string* create_content)
{
    HostDir dir;
    DosError e = directory(q, &dir, create_content != nullptr);
    if (e == DOS_PATH_NOT_FOUND && q.find('\\', 3) == std::string::npos) return DOS_FILE_NOT_FOUND;
    if (e) return e;
    if (dir.leaf.find('?') != std::string::npos) return DOS_FILE_NOT_FOUND;
    std::string found = entry(dir.fd.get(), dir.leaf);
    if (found.empty()) {
        if (!create_content) return DOS_FILE_NOT_FOUND;
        HostFd made = make_file(dir.fd.get(), dir.leaf, O_WRONLY);
        if (!made.valid()) return DOS_ACCESS_DENIED;
        write_all(made.get(), *create_content);
        found = dir.leaf;
    }
    HostFd probe(open_beneath(dir.root, dir.path_of(found), O_PATH));
    struct stat st {};
    if (!probe.valid()) return DOS_FILE_NOT_FOUND;   // a link that leads out of the drive
    if (::fstat(probe.get(), &st) != 0 || !S_ISREG(st.st_mode)) return DOS_ACCESS_DENIED;
    int fd = open_regular(dir.root, dir.path_of(found), for_writing, true, read_only);
    if (fd < 0) return DOS_ACCESS_DENIED;
    *file = HostFd(fd);
    return DOS_OK;
}

}  // namespace model
