// The host side of the model's DOS files: the directory beneath a drive that
// a qualified name lies in, its entries found by their upper-case 8.3 form
// through the index of each directory (directory_index.h), and the host file
// opened.
// Nothing outside a drive's directory is ever reached, through a link or
// otherwise.
#pragma once
#include <cstdint>
#include <string>

#include "records/dos_errors.h"
#include "model/directory_index.h"
#include "model/host_files.h"

namespace model {

class Machine;

// What DOS's directory entry says of a host file: its size, and its
// modification time as DOS stamps it (local time, from 1980 to 2107).
struct HostFileStamp {
    uint64_t size = 0;
    uint16_t date = 0, time = 0;
};
// False when the host cannot say.
bool host_file_stamp(int fd, HostFileStamp* stamp);

class DriveFiles {
public:
    explicit DriveFiles(const Machine& machine) : machine_(machine) {}

    // The directory that holds the leaf of a qualified name.
    struct HostDir {
        HostFd fd;              // the directory that holds the leaf
        int root = -1;          // the drive's directory
        std::string relative;   // of fd, beneath root ("" for root itself)
        std::string leaf;       // the last element of the DOS name
        std::string path_of(const std::string& entry) const;
    };

    // The host directory that holds the last element of a qualified local
    // name "X:\\DIR\\FILE", opened beneath the drive's directory, and that
    // element. With make_missing the directories that are not there are made.
    DosError directory(const std::string& qualified, HostDir* dir, bool make_missing);

    // The host file of a qualified local name, opened for reading, and for
    // writing when asked. With create_content, what is missing is made: the
    // directories, then the file holding those bytes.
    DosError open(const std::string& qualified, bool for_writing, HostFd* file, bool* read_only,
                  const std::string* create_content = nullptr);

    // The entry of an open host directory whose upper-case 8.3 form is name
    // (of several, the one DirectoryIndex::find gives); empty if none.
    std::string entry(int dirfd, const std::string& name) { return index_.find(dirfd, name); }

    // A new file in an open host directory (O_EXCL: never one that is there).
    HostFd make_file(int dirfd, const std::string& leaf, int flags);

    // What is made on drives from here on (files, directories) is told to
    // made, which removes it again unless kept.
    void record_made(MadeOnDrive* made) { made_ = made; }

private:
    void note_made(int dirfd, const std::string& entry, bool directory);

    const Machine& machine_;
    DirectoryIndex index_;
    MadeOnDrive* made_ = nullptr;
};

}  // namespace model
