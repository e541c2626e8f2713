#include "model/directory_index.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "model/dos_names.h"

namespace model {

namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

constexpr uint32_t NOTICES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// The upper-case 8.3 form by which DOS finds a host entry; empty for a name
// that has none (a name or extension too long, nothing before the dot).
std::string dos_form(const std::string& n)
{
    auto dot = n.rfind('.');
    std::string base = dot == std::string::npos || dot == 0 ? n : n.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : n.substr(dot + 1);
    if (base.size() > 8 || ext.size() > 3 || base.empty()) return {};
    return upper(ext.empty() ? base : base + "." + ext);
}

}  // namespace

void DirectoryIndex::insert(Names& names, const std::string& entry)
{
    std::string key = dos_form(entry);
    if (key.empty()) return;
    std::vector<std::string>& hosts = names.by_dos_form[key];
    if (std::find(hosts.begin(), hosts.end(), entry) == hosts.end()) hosts.push_back(entry);
}

void DirectoryIndex::remove(Names& names, const std::string& entry)
{
    auto it = names.by_dos_form.find(dos_form(entry));
    if (it == names.by_dos_form.end()) return;
    auto& hosts = it->second;
    hosts.erase(std::remove(hosts.begin(), hosts.end(), entry), hosts.end());
    if (hosts.empty()) names.by_dos_form.erase(it);
}

// The watch is set before the directory is read: a change made in between
// is both read and noticed, and applying a notice to an index that has it
// already changes nothing (a name is added or removed, once).
void DirectoryIndex::read(int dirfd, const Key& key, Names& names)
{
    if (!notices_.valid() && !no_notices_) {
        notices_ = HostFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        no_notices_ = !notices_.valid();
    }
    if (names.watch < 0 && notices_.valid()) {
        std::string self = "/proc/self/fd/" + std::to_string(dirfd);
        names.watch = ::inotify_add_watch(notices_.get(), self.c_str(), NOTICES);
        if (names.watch >= 0) watched_[names.watch] = key;
    }
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) return;
    names.by_dos_form.clear();
    for (const std::string& n : directory_entries(dirfd)) insert(names, n);
    names.changed = st.st_mtim;
    names.size = st.st_size;
    names.read = true;
}

// Everything the host has noticed since the last lookup, applied to the
// directories it concerns. Notices lost to a full queue leave every
// directory to be read again.
void DirectoryIndex::take_notices()
{
    if (!notices_.valid()) return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(notices_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                for (auto& [key, names] : names_) names.read = false;
                continue;
            }
            auto w = watched_.find(e->wd);
            if (w == watched_.end()) continue;
            if (e->mask & IN_IGNORED) {   // the directory is gone
                names_.erase(w->second);
                watched_.erase(w);
                continue;
            }
            auto it = names_.find(w->second);
            if (it == names_.end() || e->len == 0) continue;
            std::string entry(e->name);
            if (e->mask & (IN_CREATE | IN_MOVED_TO)) insert(it->second, entry);
            if (e->mask & (IN_DELETE | IN_MOVED_FROM)) remove(it->second, entry);
        }
    }
}

std::string DirectoryIndex::find(int dirfd, const std::string& name)
{
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) return {};
    take_notices();
    Key key {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    Names& names = names_[key];
    if (!names.read || (names.watch < 0 && (!same_time(names.changed, st.st_mtim) || names.size != int64_t(st.st_size))))
        read(dirfd, key, names);
    auto it = names.by_dos_form.find(name);
    return it == names.by_dos_form.end() ? std::string() : it->second.front();
}

void DirectoryIndex::add(int dirfd, const std::string& entry)
{
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) return;
    auto it = names_.find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
    if (it == names_.end() || !it->second.read) return;
    insert(it->second, entry);
    it->second.changed = st.st_mtim;
    it->second.size = st.st_size;
}

}  // namespace model
