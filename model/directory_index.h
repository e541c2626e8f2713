// The index by which the model's DOS finds the entries of a host directory
// beneath a drive by their upper-case 8.3 form. Each directory is read once
// per run; from then on the host's notices of what is created, removed or
// renamed in it (inotify), by this run or by any other process, keep the
// index as the directory is, so that a lookup costs the same however large
// the directory and however often others change it. A directory the host
// gives no notices of (no watch to be had) is read again whenever its
// modification time or size has changed.
#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/host_files.h"

namespace model {

class DirectoryIndex {
public:
    // The entry of an open host directory whose upper-case 8.3 form is name:
    // of several, the first in the directory's order when it was read (those
    // that came later, after them); empty if none.
    std::string find(int dirfd, const std::string& name);

    // An entry just made in the directory by this run.
    void add(int dirfd, const std::string& entry);

private:
    using Key = std::pair<uint64_t, uint64_t>;   // device and inode
    struct Names {
        bool read = false;
        int watch = -1;                          // its inotify watch; -1: none
        timespec changed {};                     // without a watch: its time and size when read
        int64_t size = 0;
        std::unordered_map<std::string, std::vector<std::string>> by_dos_form;
    };

    void read(int dirfd, const Key& key, Names& names);
    void take_notices();
    static void insert(Names& names, const std::string& entry);
    static void remove(Names& names, const std::string& entry);

    std::map<Key, Names> names_;
    std::unordered_map<int, Key> watched_;   // watch -> directory
    HostFd notices_;                         // the inotify instance, made at the first read
    bool no_notices_ = false;                // the host would not make one
};

}  // namespace model
