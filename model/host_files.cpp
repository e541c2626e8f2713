// Host files of the model through directory descriptors: reading a machine's
// files, committing them together, and opening beneath a drive directory.
#include "model/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "model/machine_files.h"

namespace model {

namespace {

// Two kinds of work meet here. Saving writes every new image to a temporary name and renames them
// afterwards, with a record file marking the moment from which the save must be completed; the
// cleanup at the next start reads the same names to decide between finishing and discarding. Drive
// access resolves names through open_beneath, and open_regular examines what a name leads to
// before really opening it. MadeOnDrive remembers new entries by identity, so that undoing a run
// does not remove something else that took their name.
constexpr const char* COMMIT_RECORD = ".commit";

// The name "x" becomes ".x.new". finish_interrupted_commit looks for the prefix ".x.", so the two
// must change together. It lies in the same directory, as renameat cannot cross file systems.
std::string temporary_name(const std::string& name) { return "." + name + ".new"; }

[[noreturn]] void fail(const fs::path& file, const std::string& what, int error)
{
    throw MachineError(file.string() + ": " + what + ": " + std::strerror(error));
}

// A short write is continued from where it stopped. Unlike write_all, it throws when bytes are
// left over, so a commit cannot go on with a partial image.
void write_whole(int fd, std::string_view bytes, const fs::path& shown)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes sets no errno, so a full disk is reported in its place.
        if (n <= 0) fail(shown, "write failed", n < 0 ? errno : ENOSPC);
        p += n;
        left -= size_t(n);
    }
}

// Syncing a file covers its contents; its name, or a rename, is made durable through the
// directory.
void sync_directory(int dirfd) { ::fsync(dirfd); }

// Looks at the entry itself, so a link counts as present even when its target is gone.
bool exists_at(int dirfd, const std::string& name)
{
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }


// Without openat2: one component at a time, following no link at all.
int open_beneath_by_components(int root_fd, const std::string& relative, int flags)
{
    std::vector<std::string> parts;
    // Splits at slashes, dropping empty elements and ".": "a//./b" leaves a and b. Any ".." is
    // refused before anything is opened.
    for (size_t pos = 0; pos <= relative.size();) {
        size_t next = relative.find('/', pos);
        if (next == std::string::npos) next = relative.size();
        std::string part = relative.substr(pos, next - pos);
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        pos = next + 1;
    }
    // A descriptor of its own, since the loop closes each directory it leaves and root_fd belongs
    // to the caller.
    int dir = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; dir >= 0 && i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        // Only the last element gets the caller's flags; those before it are opened as directories
        // to step through. The mode matters only with O_CREAT.
        int next = ::openat(dir, parts[i].c_str(),
                            (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Saved because close may change errno, which the caller reads.
        int error = errno;
        ::close(dir);
        // ELOOP is O_NOFOLLOW's answer to a link; it becomes EXDEV, the error callers get for a
        // way out.
        if (next < 0 && error == ELOOP) error = EXDEV;
        errno = error;
        dir = next;
        if (last) return next;
    }
    // Reached with no elements, giving the root directory itself, or after a failed step, giving
    // -1.
    return dir;
}

}  // namespace

HostFd& HostFd::operator=(HostFd&& other) noexcept
{
    // Without this test a move onto itself would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

HostFd::~HostFd()
{
    if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> directory_entries(int dirfd)
{
    std::vector<std::string> names;
    // Opened anew rather than duplicated: closedir closes it, and a duplicate would share its
    // reading position with the caller's descriptor.
    int copy = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be read looks the same to the caller as an empty one.
    if (copy < 0) return names;
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return names;
    }
    while (dirent* e = ::readdir(d))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// Does not throw: on failure the result is not valid() and errno tells why.
HostFd open_directory(const fs::path& dir)
{
    return HostFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

HostFd open_regular_file(int dirfd, const std::string& name, const fs::path& shown, uint64_t max_bytes, uint64_t* size)
{
    HostFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) throw MachineError(shown.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(shown, "cannot be read", errno);
    if (S_ISDIR(st.st_mode)) throw MachineError(shown.string() + ": a directory, not a file");
    if (!S_ISREG(st.st_mode)) throw MachineError(shown.string() + ": not a regular file");
    if (uint64_t(st.st_size) > max_bytes)
        throw MachineError(shown.string() + ": " + std::to_string(st.st_size) + " bytes, more than the " +
                           std::to_string(max_bytes) + " it may have");
    *size = uint64_t(st.st_size);
    return fd;
}

size_t read_at(int fd, uint64_t at, void* into, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(into) + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    return got;
}

std::string read_regular_file(int dirfd, const std::string& name, const fs::path& shown, uint64_t max_bytes)
{
    uint64_t size = 0;
    HostFd fd = open_regular_file(dirfd, name, shown, max_bytes, &size);
    std::string bytes(size_t(size), '\0');
    if (read_at(fd.get(), 0, bytes.data(), bytes.size()) != bytes.size())
        throw MachineError(shown.string() + ": cannot be read whole");
    return bytes;
}

void commit_files(int dirfd, const fs::path& dir, const std::vector<FileImage>& files)
{
    std::vector<std::string> written;
    auto remove_written = [&] {
        for (auto& t : written) ::unlinkat(dirfd, t.c_str(), 0);
    };
    try {
        for (const FileImage& f : files) {
            std::string tmp = temporary_name(f.name);
            // The new file takes the mode of the one it replaces.
            struct stat old {};
            mode_t mode = ::fstatat(dirfd, f.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)
                              ? old.st_mode & 07777
                              : 0644;
            HostFd fd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.valid()) fail(dir / f.name, "cannot create a temporary file", errno);
            written.push_back(tmp);
            write_whole(fd.get(), f.bytes, dir / tmp);
            if (::fchmod(fd.get(), mode) != 0) fail(dir / tmp, "chmod failed", errno);
            if (::fsync(fd.get()) != 0) fail(dir / tmp, "fsync failed", errno);
        }
        if (files.size() > 1) {
            // The commit point: from here on the new files win, even if this
            // process dies before its renames are done.
            HostFd record(::openat(dirfd, COMMIT_RECORD, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!record.valid()) fail(dir / COMMIT_RECORD, "cannot create", errno);
            if (::fsync(record.get()) != 0) fail(dir / COMMIT_RECORD, "fsync failed", errno);
            sync_directory(dirfd);
        }
    } catch (...) {
        remove_written();
        throw;
    }
    for (const FileImage& f : files)
        if (::renameat(dirfd, temporary_name(f.name).c_str(), dirfd, f.name.c_str()) != 0)
            fail(dir / f.name, "rename failed", errno);
    sync_directory(dirfd);
    if (files.size() > 1) {
        ::unlinkat(dirfd, COMMIT_RECORD, 0);
        sync_directory(dirfd);
    }
}

void finish_interrupted_commit(int dirfd, const fs::path& dir)
{
    // Only these two names are completed or cleaned up; a file committed under another name would
    // need adding here.
    const std::string known[] = {MEMORY_FILE, CONFIG_FILE};
    if (exists_at(dirfd, COMMIT_RECORD)) {
        for (const std::string& name : known) {
            std::string tmp = temporary_name(name);
            // A missing temporary means that its rename was already done, so running this again
            // after another kill does no harm.
            if (exists_at(dirfd, tmp) && ::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0)
                fail(dir / name, "cannot finish the save a killed run began", errno);
        }
        sync_directory(dirfd);
        if (::unlinkat(dirfd, COMMIT_RECORD, 0) != 0) fail(dir / COMMIT_RECORD, "cannot remove", errno);
        sync_directory(dirfd);
    }
    // Temporaries of a save that never reached its commit point, also those
    // of earlier versions (".memory.bin.XXXXXX").
    for (const std::string& n : directory_entries(dirfd)) {
        bool stale = false;
        for (const std::string& name : known) stale = stale || starts_with(n, "." + name + ".");
        struct stat st {};
        // Directories are left alone, and a link is removed itself, not its target.
        if (stale && ::fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            ::unlinkat(dirfd, n.c_str(), 0);
    }
}

void MadeOnDrive::add(int dirfd, const std::string& name, bool directory)
{
    struct stat st {};
    // A duplicate, so that the entry can still be reached after the caller closes its own
    // descriptor.
    HostFd dir(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    // What cannot be identified is not recorded, and so is not removed later.
    if (!dir.valid() || ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    made_.push_back({std::move(dir), name, uint64_t(st.st_dev), uint64_t(st.st_ino), directory});
}

MadeOnDrive::~MadeOnDrive()
{
    // Backwards, so that a file goes before the directory made to hold it.
    for (auto m = made_.rbegin(); m != made_.rend(); ++m) {
        struct stat st {};
        if (::fstatat(m->dir.get(), m->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            uint64_t(st.st_dev) == m->device && uint64_t(st.st_ino) == m->inode)
            ::unlinkat(m->dir.get(), m->name.c_str(), m->directory ? AT_REMOVEDIR : 0);
    }
}

int open_regular(int dirfd, const std::string& name, bool for_writing, bool beneath, bool* read_only)
{
    auto open_as = [&](int flags) {
        return beneath ? open_beneath(dirfd, name, flags) : ::openat(dirfd, name.c_str(), flags | O_CLOEXEC);
    };
    // O_PATH only locates the file, so a FIFO or device is recognised without being opened for
    // input or output.
    HostFd probe(open_as(O_PATH));
    struct stat st {};
    // Leaves *read_only unset, so callers may read it only when a descriptor came back.
    if (!probe.valid() || ::fstat(probe.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // A file of more than one link may also be one outside the drive: it is
    // never opened for writing.
    int fd = (st.st_mode & S_IWUSR) && st.st_nlink == 1 ? open_as(O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_nlink != 1)) {   // linked meanwhile
        ::close(fd);
        fd = -1;
    }
    *read_only = fd < 0;
    // The writable open served only to learn *read_only; a caller that just reads gets a read-only
    // descriptor instead.
    if (fd >= 0 && !for_writing) {
        ::close(fd);
        fd = -1;
    }
    // Also the fallback when writing was asked but not possible: the caller then holds a
    // descriptor for reading and must heed *read_only.
    if (fd < 0) fd = open_as(O_RDONLY | O_NOCTTY | O_NONBLOCK);
    // The name was resolved again since the probe and may now lead elsewhere, so the type is
    // checked on the descriptor itself.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

int write_all(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        p += n;
        left -= size_t(n);
    }
    return 0;
}

bool file_size(int fd, uint64_t* size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

// A size beyond the end lengthens the file with zeros.
bool cut_file(int fd, uint64_t size) { return ::ftruncate(fd, off_t(size)) == 0; }

// Affects later opens; a descriptor already open for writing goes on working.
void make_read_only(int fd) { ::fchmod(fd, 0444); }

bool write_at(int fd, std::string_view bytes, uint64_t at, size_t* written)
{
    // Counts on from the caller's value, which must therefore be set beforehand. With 3 of 10
    // bytes done, the next write takes the other 7 at at + 3.
    size_t& n = *written;
    while (n < bytes.size()) {
        ssize_t done = ::pwrite(fd, bytes.data() + n, bytes.size() - n, off_t(at) + off_t(n));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno == EBADF) return false;
        // Other failures, such as a full disk, still return true; the short count in *written
        // shows them.
        if (done <= 0) break;
        n += size_t(done);
    }
    return true;
}

int open_beneath(int root_fd, const std::string& relative, int flags)
{
    open_how how {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode when nothing is to be created.
    how.mode = (flags & O_CREAT) ? 0644 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The kernel refuses an empty path, so the root itself is asked for as ".".
    std::string path = relative.empty() ? "." : relative;
    // A ".." met while anything on the system is renamed or mounted makes
    // the kernel answer EAGAIN rather than risk a way out: asked again.
    constexpr int TRIES = 1000;
    long fd = -1;
    for (int tried = 0; tried < TRIES; ++tried) {
        fd = ::syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) break;
    }
    // Kernels without openat2 answer ENOSYS. The fallback is stricter, refusing even links and
    // ".." that would stay inside.
    if (fd < 0 && errno == ENOSYS) return open_beneath_by_components(root_fd, relative, flags);
    return int(fd);
}

}  // namespace model
