// Files of the model's DOS: the system file table and handle tables, and
// create, open, close and write (INT 21h 3Ch, 3Dh, 3Eh, 40h) over mounted
// host directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "model/chains.h"
#include "model/clock.h"
#include "model/dos.h"
#include "model/dos_names.h"
#include "model/sft_device.h"

namespace model {

namespace {

// The largest size DOS keeps for a file: its entries hold 32 bits.
constexpr uint64_t DOS_FILE_SIZE_MAX = 0xFFFFFFFF;

std::pair<uint16_t, uint16_t> dos_date_time(const struct stat& st)
{
    std::tm tm {};
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
    uint16_t date = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint16_t time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return {date, time};
}

}  // namespace

// ------------------------------------------------------- SFT and handles

FarPtr Dos::sft_entry(uint16_t sfn) const
{
    return find_sft_entry(tables(), first_sft_block(), sfn, layout_.sft_entry_size);
}

uint16_t Dos::sft_ref(FarPtr e) const
{
    return layout_.sft_dos2 ? machine_.memory.peek8(e) : machine_.memory.peek16(e);
}

void Dos::set_sft_ref(FarPtr e, uint16_t ref)
{
    if (layout_.sft_dos2) machine_.memory.poke8(e, uint8_t(ref));
    else machine_.memory.poke16(e, ref);
}

void Dos::handle_table(uint16_t psp, FarPtr* table, uint16_t* count) const
{
    const Memory& m = machine_.memory;
    if (layout_.psp_handle_table) {
        *table = m.peek(segment_record(psp), Psp::handle_table);
        *count = m.peek(segment_record(psp), Psp::handle_count);
    } else {
        *table = field_at(segment_record(psp), Psp::default_handles);
        *count = Psp::default_handles.length;
    }
}

FarPtr Dos::open_entry(uint8_t sfn) const
{
    if (sfn == HANDLE_NOT_OPEN) return FarPtr{0};
    FarPtr entry = sft_entry(sfn);
    return entry.raw != 0 && sft_ref(entry) != 0 ? entry : FarPtr{0};
}

// False for a handle past the process's table or one whose entry is not in use.
bool Dos::open_handle(uint16_t psp, uint16_t handle, OpenHandle* found) const
{
    FarPtr table;
    uint16_t count;
    handle_table(psp, &table, &count);
    if (handle >= count) return false;
    found->slot = ptr_add(table, handle);
    found->sfn = machine_.memory.peek8(found->slot);
    found->entry = open_entry(found->sfn);
    return found->entry.raw != 0;
}

void Dos::release_sft(uint16_t sfn)
{
    files_.erase(sfn);
}

void Dos::fill_sft_device(FarPtr e, uint8_t mode, FarPtr device)
{
    Memory& m = machine_.memory;
    for (uint16_t i = 1; i < layout_.sft_entry_size; ++i) m.poke8(ptr_add(e, i), 0);
    uint16_t no_inherit = (mode & OpenMode::NO_INHERIT) ? SftEntry::FLAG_NO_INHERIT : 0;
    write_device_entry(m, layout_, e, uint8_t(mode & ~OpenMode::NO_INHERIT), no_inherit, device,
                       boot_date(machine_.config.dos_major, machine_.config.dos_minor), current_psp_);
}

void Dos::fill_sft_file(FarPtr e, uint8_t mode, uint8_t drive, const std::string& fcb_name, int host_fd,
                        uint8_t attributes)
{
    Memory& m = machine_.memory;
    struct stat st {};
    bool known = ::fstat(host_fd, &st) == 0;
    uint32_t size = known ? uint32_t(std::min<uint64_t>(uint64_t(st.st_size), DOS_FILE_SIZE_MAX)) : 0;
    auto [date, time] = known ? dos_date_time(st) : std::pair<uint16_t, uint16_t>{boot_date(0, 0), 0};
    FarPtr dpb = dpb_of(drive);
    uint16_t highest = dpb.raw ? m.peek(dpb, Dpb::highest_cluster) : 0x0FF6;
    // The directory entry's cluster is made up from the name and size, so that
    // the same file in two copies of a machine gets the same one.
    uint32_t name_hash = 2166136261u;
    for (char c : fcb_name)
        name_hash = (name_hash ^ uint8_t(c)) * 16777619u;
    uint16_t cluster = size == 0 || highest < 3 ? 0 : uint16_t(2 + (name_hash ^ size) % (highest - 2));
    uint16_t dir_sector = dpb.raw ? m.peek(dpb, layout_.dpb_dir_sector) : 0;
    uint8_t attr = attributes;

    for (uint16_t i = 1; i < layout_.sft_entry_size; ++i) m.poke8(ptr_add(e, i), 0);
    if (layout_.sft_dos2) {
        m.poke(e, Sft2Entry::open_mode, uint8_t(mode & ~OpenMode::NO_INHERIT));
        m.poke(e, Sft2Entry::file_attr, attr);
        m.poke(e, Sft2Entry::fcb_drive, uint8_t(drive + 1));
        m.poke(e, Sft2Entry::fcb_name, fcb_name.substr(0, FCB_NAME_LENGTH));
        m.poke(e, Sft2Entry::record_size, 0x80);
        m.poke(e, Sft2Entry::file_size, size);
        m.poke(e, Sft2Entry::file_date, date);
        m.poke(e, Sft2Entry::file_time, time);
        m.poke(e, Sft2Entry::devid, uint8_t(drive | SftEntry::FLAG_CLEAN));
        m.poke(e, Sft2Entry::first_cluster, cluster);
        return;
    }
    m.poke(e, SftEntry::open_mode, uint16_t(mode & ~OpenMode::NO_INHERIT));
    m.poke(e, layout_.sft_attr, attr);
    m.poke(e, SftEntry::flags, uint16_t(drive | SftEntry::FLAG_CLEAN | ((mode & OpenMode::NO_INHERIT) ? SftEntry::FLAG_NO_INHERIT : 0)));
    m.poke(e, SftEntry::device, dpb);
    m.poke(e, SftEntry::first_cluster, cluster);
    m.poke(e, SftEntry::file_time, time);
    m.poke(e, SftEntry::file_date, date);
    m.poke(e, layout_.sft_size, size);
    if (layout_.sft_last_cluster && layout_.sft_last_cluster->offset + 2 <= layout_.sft_entry_size)
        m.poke(e, *layout_.sft_last_cluster, cluster);
    m.poke(e, layout_.sft_dir_sector, dir_sector);
    m.poke(e, layout_.sft_name, fcb_name.substr(0, FCB_NAME_LENGTH));
    m.poke(e, *layout_.sft_owner, current_psp_);
}

// The first free SFT entry and the lowest free handle of the current process,
// which open and create look for before they look at the name.
DosError Dos::free_entry_and_slot(uint16_t* sfn, FarPtr* entry, FarPtr* slot_byte, uint16_t* slot) const
{
    const Memory& m = machine_.memory;
    // A handle byte holds indexes up to FEh.
    bool free = false;
    walk_sft_entries(tables(), first_sft_block(), layout_.sft_entry_size, [&](uint16_t index, FarPtr e) {
        if (index > 0xFE) return false;
        *sfn = index;
        *entry = e;
        free = sft_ref(e) == 0;
        return !free;
    });
    if (!free) return DOS_TOO_MANY_OPEN_FILES;
    FarPtr table;
    uint16_t count;
    handle_table(current_psp_, &table, &count);
    for (*slot = 0; *slot < count && m.peek8(ptr_add(table, *slot)) != HANDLE_NOT_OPEN;) ++*slot;
    step("handle table", *slot);
    if (*slot >= count) return DOS_TOO_MANY_OPEN_FILES;
    *slot_byte = ptr_add(table, *slot);
    return DOS_OK;
}

// What an open or a create puts in its entry: a device, or a host file
// with its name, drive and attributes.
struct Dos::OpenTarget {
    FarPtr device{0};
    HostFd host;
    uint8_t drive = 0;
    std::string fcb;
    uint8_t attributes = FileAttr::ARCHIVE;
    bool read_only_when_closed = false;
};

// The free entry taken with a count of one and filled, the free handle
// naming it.
void Dos::enter_open(uint16_t sfn, FarPtr entry, FarPtr slot_byte, uint16_t slot, uint8_t mode, OpenTarget& target,
                     uint16_t* handle)
{
    set_sft_ref(entry, 1);
    if (target.device.raw) {
        fill_sft_device(entry, mode, target.device);
    } else {
        fill_sft_file(entry, mode, target.drive, target.fcb, target.host.get(), target.attributes);
        files_[sfn] = OpenedFile{std::move(target.host), target.read_only_when_closed};
    }
    machine_.memory.poke8(slot_byte, uint8_t(sfn));
    *handle = slot;
}

uint16_t Dos::create_file(const char* path, uint16_t attributes, uint16_t* handle)
{
    uint16_t sfn, slot;
    FarPtr entry, slot_byte;
    DosError err = free_entry_and_slot(&sfn, &entry, &slot_byte, &slot);
    if (err) return err;
    std::string q;
    bool device = false;
    err = qualify(path, &q, &device);
    if (err) return err;
    // Only the attributes a file can have: no volume label, no directory.
    if (attributes & ~uint16_t(FileAttr::ALLOWED_ON_CREATE)) return DOS_ACCESS_DENIED;
    // A device name opens the device, as open does.
    std::string last = device ? q.substr(3) : q.substr(q.find_last_of('\\') + 1);
    OpenTarget target;
    target.device = find_device(fcb_form(last).substr(0, 8));
    if (!target.device.raw) {
        if (q == program_.dos_path) return DOS_ACCESS_DENIED;
        DriveFiles::HostDir dir;
        err = drives_.directory(q, &dir, false);
        if (err) return err;
        if (dir.leaf.find('?') != std::string::npos) return DOS_PATH_NOT_FOUND;
        // An existing file is cut to nothing; one marked read-only is refused,
        // and so is whatever the host refuses (a full directory or disk).
        if (!drives_.entry(dir.fd.get(), dir.leaf).empty()) {
            bool read_only = false;
            err = drives_.open(q, true, &target.host, &read_only);
            if (err || read_only || ::ftruncate(target.host.get(), 0) != 0) return DOS_ACCESS_DENIED;
        } else {
            target.host = drives_.make_file(dir.fd.get(), dir.leaf, O_RDWR);
            if (!target.host.valid()) return DOS_ACCESS_DENIED;
        }
        target.drive = uint8_t(q[0] - 'A');
        target.fcb = fcb_form(dir.leaf);
        target.attributes = uint8_t(FileAttr::ARCHIVE | (attributes & FileAttr::KEPT_ON_CREATE));
        target.read_only_when_closed = (attributes & FileAttr::READ_ONLY) != 0;
    }
    enter_open(sfn, entry, slot_byte, slot, 2, target, handle);
    return DOS_OK;
}

uint16_t Dos::open_handle(const char* path, uint8_t mode, uint16_t* handle)
{
    return open_file(path, mode, handle, nullptr);
}

DosError Dos::open_or_create(std::string_view path, uint8_t mode, uint16_t* handle, const std::string& content)
{
    return open_file(path, mode, handle, &content);
}

// What 60h makes of the name decides what opens: a device, the program's
// own file (the one its DOS path qualifies to), or a file of the mounted
// directory of the drive the qualified name lies on, and nothing else.
DosError Dos::qualify_for_open(std::string_view path, std::string* q, bool* device, bool* own) const
{
    DosError err = qualify(path, q, device);
    *own = err == DOS_OK && !*device && !program_.dos_path.empty() && *q == program_.dos_path;
    if (err) {
        // On a machine whose tables know no drive for the program's path,
        // 60h refuses that path too; then the path as EXEC was given it
        // still names the program's file, and only it.
        std::string literal = upper(path), unused;
        for (char& c : literal)
            if (c == '/') c = '\\';
        *own = !program_.dos_path.empty() && literal == program_.dos_path &&
               qualify(program_.dos_path, &unused, device) != DOS_OK;
        *device = false;
        if (!*own) return err;
    }
    return DOS_OK;
}

// A copy of the program on a mounted drive is the file DOS finds there;
// without one, the program's own file stands behind its path. Either is
// opened for reading only, whatever DOS memory says later.
DosError Dos::open_own_file(OpenTarget* target)
{
    std::string on_drive;
    bool is_device = false, drive_read_only = false;
    if (qualify(program_.dos_path, &on_drive, &is_device) != DOS_OK || is_device ||
        drives_.open(on_drive, false, &target->host, &drive_read_only) != DOS_OK)
        target->host = HostFd(open_regular(AT_FDCWD, program_.file.string(), false, false, &drive_read_only));
    if (!target->host.valid()) return DOS_FILE_NOT_FOUND;
    target->attributes = uint8_t(FileAttr::ARCHIVE | FileAttr::READ_ONLY);
    std::string name = program_.dos_path.substr(program_.dos_path.find_last_of('\\') + 1);
    target->fcb = fcb_form(name);
    target->drive = uint8_t(program_.dos_path[0] - 'A');
    return DOS_OK;
}

// A device, or a file of a mounted drive (made there from create_content
// when missing).
DosError Dos::open_named(const std::string& q, bool device, uint8_t mode, const std::string* create_content,
                         OpenTarget* target)
{
    if (device) {
        target->device = find_device(fcb_form(q.substr(3)).substr(0, 8));
        return DOS_OK;
    }
    // A device name as the last element opens the device in any directory.
    std::string last = q.substr(q.find_last_of('\\') + 1);
    target->device = find_device(fcb_form(last).substr(0, 8));
    if (target->device.raw) return DOS_OK;
    bool read_only = false;
    DosError err = drives_.open(q, (mode & OpenMode::WRITES) != 0, &target->host, &read_only, create_content);
    if (err) return err;
    if (read_only && (mode & OpenMode::WRITES) != 0) return DOS_ACCESS_DENIED;
    target->fcb = fcb_form(last);
    target->drive = uint8_t(q[0] - 'A');
    target->attributes = uint8_t(FileAttr::ARCHIVE | (read_only ? FileAttr::READ_ONLY : 0));
    return DOS_OK;
}

DosError Dos::open_file(std::string_view path, uint8_t mode, uint16_t* handle, const std::string* create_content)
{
    uint16_t sfn, slot;
    FarPtr entry, slot_byte;
    if (DosError err = free_entry_and_slot(&sfn, &entry, &slot_byte, &slot)) return err;
    std::string q;
    bool device = false, own = false;
    if (DosError err = qualify_for_open(path, &q, &device, &own)) return err;
    if ((mode & OpenMode::ACCESS) > 2 || (mode & OpenMode::SHARING) > OpenMode::SHARE_DENY_NONE) return DOS_INVALID_ACCESS;
    OpenTarget target;
    if (DosError err = own ? open_own_file(&target) : open_named(q, device, mode, create_content, &target)) return err;
    if (own && (mode & OpenMode::WRITES) != 0) return DOS_ACCESS_DENIED;
    enter_open(sfn, entry, slot_byte, slot, mode, target, handle);
    return DOS_OK;
}

uint16_t Dos::close_file(uint16_t handle)
{
    Memory& m = machine_.memory;
    OpenHandle open;
    if (!open_handle(current_psp_, handle, &open)) return DOS_INVALID_HANDLE;
    const uint8_t sfn = open.sfn;
    const FarPtr e = open.entry;
    m.poke8(open.slot, HANDLE_NOT_OPEN);
    uint16_t ref = uint16_t(sft_ref(e) - 1);
    set_sft_ref(e, ref);
    if (ref != 0) return DOS_OK;
    // The last close: a written file's directory entry gets the size.
    if (auto it = files_.find(sfn); it != files_.end()) {
        uint16_t flags = layout_.sft_dos2 ? m.peek(e, Sft2Entry::devid) : m.peek(e, SftEntry::flags);
        // Never grown here: what was written is in the file already, so a
        // larger size in the entry is a damaged entry, not bytes to add. A
        // file larger than DOS's 32 bits can say keeps its size: its entry
        // holds the most DOS can address, not where the file ends.
        int fd = it->second.fd.get();
        uint32_t size = m.peek(e, layout_.sft_size);
        struct stat st {};
        if (!(flags & SftEntry::FLAG_CLEAN) && ::fstat(fd, &st) == 0 && uint64_t(size) < uint64_t(st.st_size) &&
            uint64_t(st.st_size) <= DOS_FILE_SIZE_MAX)
            (void)!::ftruncate(fd, off_t(size));
        if (it->second.read_only_when_closed) ::fchmod(fd, 0444);
    }
    release_sft(sfn);
    return DOS_OK;
}

uint16_t Dos::write_file(uint16_t handle, const char* data, uint16_t length, uint16_t* written)
{
    std::string_view bytes(data, length);
    Memory& m = machine_.memory;
    *written = 0;
    // Standard output and error are the Linux ones whatever the tables hold,
    // as for the host target: a run on crafted tables still shows its report.
    if (handle == 1 || handle == 2) {
        hold_output(handle, bytes);
        *written = uint16_t(bytes.size());
        return DOS_OK;
    }
    OpenHandle open;
    if (!open_handle(current_psp_, handle, &open)) return DOS_INVALID_HANDLE;
    const FarPtr e = open.entry;
    uint16_t flags = layout_.sft_dos2 ? m.peek(e, Sft2Entry::devid) : m.peek(e, SftEntry::flags);
    uint8_t mode = layout_.sft_dos2 ? m.peek(e, Sft2Entry::open_mode) : uint8_t(m.peek(e, SftEntry::open_mode));
    if (flags & SftEntry::FLAG_DEVICE) {
        // The console device reaches Linux's standard output.
        if (flags & DeviceHeader::ATTR_STDOUT) {
            hold_output(1, bytes);
        }
        *written = uint16_t(bytes.size());
        return DOS_OK;
    }
    if ((mode & OpenMode::WRITES) == 0) return DOS_ACCESS_DENIED;
    return write_host_file(open.sfn, e, flags, bytes, written);
}

// The bytes at the entry's position in its host file; the position and the
// size move on, and the entry is no longer clean.
DosError Dos::write_host_file(uint8_t sfn, FarPtr e, uint16_t flags, std::string_view bytes, uint16_t* written)
{
    Memory& m = machine_.memory;
    auto it = files_.find(sfn);
    if (it == files_.end()) return DOS_ACCESS_DENIED;
    uint32_t pos = m.peek(e, layout_.sft_position);
    uint32_t size = m.peek(e, layout_.sft_size);
    int fd = it->second.fd.get();
    // No service here moves a position past the end of the file, so one
    // past the host file's end is a damaged entry, not a place to write.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || uint64_t(pos) > uint64_t(st.st_size) || uint64_t(pos) + bytes.size() > DOS_FILE_SIZE_MAX)
        return DOS_ACCESS_DENIED;
    spend_file_bytes(bytes.size());
    // What the host refuses (a full disk, a size limit) ends the write short;
    // a file opened for reading at the host is not written whatever the
    // entry's mode says.
    size_t n = 0;
    if (!write_at(fd, bytes, pos, &n)) return DOS_ACCESS_DENIED;
    pos += uint32_t(n);
    size = std::max(size, pos);
    m.poke(e, layout_.sft_position, pos);
    m.poke(e, layout_.sft_size, size);
    if (layout_.sft_dos2) m.poke(e, Sft2Entry::devid, uint8_t(flags & ~SftEntry::FLAG_CLEAN));
    else m.poke(e, SftEntry::flags, uint16_t(flags & ~SftEntry::FLAG_CLEAN));
    *written = uint16_t(n);
    return DOS_OK;
}

}  // namespace model
