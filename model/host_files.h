// Host files of the model, always reached through the descriptor of a
// directory: the machine directory's own files (read whole, committed
// together or not at all) and the files of a drive directory (resolved
// beneath it, never through a link that leads out of it).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace model {

namespace fs = std::filesystem;

// A descriptor that closes itself.
class HostFd {
public:
    HostFd() = default;
    explicit HostFd(int fd) : fd_(fd) {}
    HostFd(HostFd&& other) noexcept : fd_(other.release()) {}
    HostFd& operator=(HostFd&& other) noexcept;
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
    ~HostFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// The directory itself, for reading and locking (flock works on it).
HostFd open_directory(const fs::path& dir);

// A regular file under dirfd (AT_FDCWD for a plain path), opened for
// reading without waiting (a FIFO is refused, not waited on). `shown` names
// it in messages; a file of more than max_bytes is refused before it is read.
std::string read_regular_file(int dirfd, const std::string& name, const fs::path& shown, uint64_t max_bytes);
// The same file opened, refused as that refuses it, and its size in *size.
HostFd open_regular_file(int dirfd, const std::string& name, const fs::path& shown, uint64_t max_bytes, uint64_t* size);
// Up to n bytes of an open file from byte `at` on; returns how many it read
// (fewer where the file ends or cannot be read).
size_t read_at(int fd, uint64_t at, void* into, size_t n);

// The names in a directory, without "." and "..".
std::vector<std::string> directory_entries(int dirfd);

// One file of a commit: its name in the machine directory and its new bytes.
struct FileImage {
    std::string name;
    std::string_view bytes;
};

// Replaces the files so that a kill at any moment leaves either all the old
// ones or all the new ones: each new image goes to a temporary file beside
// it, and with more than one file a commit record is made durable before the
// first rename. Called with the machine's lock held.
void commit_files(int dirfd, const fs::path& dir, const std::vector<FileImage>& files);

// What a commit killed half-way left behind, as the next holder of the lock
// finds it: a commit record is carried through, temporaries without one are
// removed.
void finish_interrupted_commit(int dirfd, const fs::path& dir);

// Files and directories made on a drive, removed again (newest first) when
// this goes away unless kept: each only while it is still the one made, a
// directory only while empty.
class MadeOnDrive {
public:
    MadeOnDrive() = default;
    MadeOnDrive(const MadeOnDrive&) = delete;
    MadeOnDrive& operator=(const MadeOnDrive&) = delete;
    ~MadeOnDrive();

    void add(int dirfd, const std::string& name, bool directory);
    void keep() { made_.clear(); }

private:
    struct Made {
        HostFd dir;
        std::string name;
        uint64_t device, inode;
        bool directory;
    };
    std::vector<Made> made_;
};

// Opens a path relative to the directory root_fd without leaving it: no "..",
// absolute link or link that ends outside the directory is followed.
// Returns -1 with errno set (EXDEV for a way out).
int open_beneath(int root_fd, const std::string& relative, int flags);

// A regular file under dirfd (beneath it, or by a plain openat), for reading,
// and for writing when asked and the host lets us; *read_only says whether
// it does (no write permission set counts as refused, which a process of the
// superuser would otherwise not notice, and so does a second link).
// Anything but a regular file (a FIFO, a device) is never opened for real.
int open_regular(int dirfd, const std::string& name, bool for_writing, bool beneath, bool* read_only);

// All of the bytes to a Linux file descriptor, as far as it takes them:
// 0 when it took them all, else the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// An open file's size; false when the host cannot say.
bool file_size(int fd, uint64_t* size);
// The file cut to size bytes; false when the host refuses.
bool cut_file(int fd, uint64_t size);
// No write permission left on the file, for anyone.
void make_read_only(int fd);

// The bytes written at a place in a file, as far as the host takes them
// (*written says how far); false for a descriptor not open for writing.
bool write_at(int fd, std::string_view bytes, uint64_t at, size_t* written);

}  // namespace model
