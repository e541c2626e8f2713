// Files of the model's DOS: the system file table and handle tables, and
// close and write (INT 21h 3Eh, 40h) over mounted host directories.
#include "model/dos_files.h"

#include <algorithm>

#include "model/chains.h"
#include "model/clock.h"
#include "model/dos.h"
#include "model/drive_files.h"
#include "model/host_files.h"
#include "model/sft_device.h"

namespace model {

namespace {

// The largest size DOS keeps for a file: its entries hold 32 bits.
constexpr uint64_t DOS_FILE_SIZE_MAX = 0xFFFFFFFF;

}  // namespace

// The services of the face, this part's (create and open: dos_open.cpp).
uint16_t Dos::close_file(uint16_t handle) { return files_.close_file(handle); }
uint16_t Dos::write_file(uint16_t handle, const char* bytes, uint16_t length, uint16_t* written)
{
    return files_.write_file(handle, bytes, length, written);
}

// ------------------------------------------------------- SFT and handles

FarPtr FileTables::sft_entry(uint16_t sfn) const
{
    return find_sft_entry(tables(), first_sft_block(), sfn, layout_.sft_entry_size);
}

uint16_t FileTables::sft_ref(FarPtr e) const
{
    return layout_.sft_dos2 ? machine_.memory.peek8(e) : machine_.memory.peek16(e);
}

void FileTables::set_sft_ref(FarPtr e, uint16_t ref)
{
    if (layout_.sft_dos2) machine_.memory.poke8(e, uint8_t(ref));
    else machine_.memory.poke16(e, ref);
}

void FileTables::handle_table(uint16_t psp, FarPtr* table, uint16_t* count) const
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

FarPtr FileTables::open_entry(uint8_t sfn) const
{
    if (sfn == HANDLE_NOT_OPEN) return FarPtr{0};
    FarPtr entry = sft_entry(sfn);
    return entry.raw != 0 && sft_ref(entry) != 0 ? entry : FarPtr{0};
}

// False for a handle past the process's table or one whose entry is not in use.
bool FileTables::open_handle(uint16_t psp, uint16_t handle, OpenHandle* found) const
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

void FileTables::release_sft(uint16_t sfn)
{
    files_.erase(sfn);
}

void FileTables::fill_sft_device(FarPtr e, uint8_t mode, FarPtr device)
{
    Memory& m = machine_.memory;
    for (uint16_t i = 1; i < layout_.sft_entry_size; ++i) m.poke8(ptr_add(e, i), 0);
    uint16_t no_inherit = (mode & OpenMode::NO_INHERIT) ? SftEntry::FLAG_NO_INHERIT : 0;
    write_device_entry(m, layout_, e, uint8_t(mode & ~OpenMode::NO_INHERIT), no_inherit, device,
                       boot_date(machine_.config.dos_major, machine_.config.dos_minor), dos_.processes().current_psp());
}

void FileTables::fill_sft_file(FarPtr e, uint8_t mode, uint8_t drive, const std::string& fcb_name, int host_fd,
                               uint8_t attributes)
{
    Memory& m = machine_.memory;
    HostFileStamp stamp;
    bool known = host_file_stamp(host_fd, &stamp);
    uint32_t size = known ? uint32_t(std::min<uint64_t>(stamp.size, DOS_FILE_SIZE_MAX)) : 0;
    uint16_t date = known ? stamp.date : boot_date(0, 0), time = known ? stamp.time : 0;
    FarPtr dpb = dos_.drives().dpb_of(drive);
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
        m.poke(e, Sft2Entry::record_size, Sft2Entry::DEFAULT_RECORD_SIZE);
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
    m.poke(e, *layout_.sft_owner, dos_.processes().current_psp());
}

// The first free SFT entry and the lowest free handle of the current process,
// which open and create look for before they look at the name.
DosError FileTables::free_entry_and_slot(uint16_t* sfn, FarPtr* entry, FarPtr* slot_byte, uint16_t* slot) const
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
    handle_table(dos_.processes().current_psp(), &table, &count);
    for (*slot = 0; *slot < count && m.peek8(ptr_add(table, *slot)) != HANDLE_NOT_OPEN;) ++*slot;
    step("handle table", *slot);
    if (*slot >= count) return DOS_TOO_MANY_OPEN_FILES;
    *slot_byte = ptr_add(table, *slot);
    return DOS_OK;
}

uint16_t FileTables::close_file(uint16_t handle)
{
    Memory& m = machine_.memory;
    OpenHandle open;
    if (!open_handle(dos_.processes().current_psp(), handle, &open)) return DOS_INVALID_HANDLE;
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
        uint64_t host_size = 0;
        if (!(flags & SftEntry::FLAG_CLEAN) && file_size(fd, &host_size) && uint64_t(size) < host_size &&
            host_size <= DOS_FILE_SIZE_MAX)
            cut_file(fd, size);
        if (it->second.read_only_when_closed) make_read_only(fd);
    }
    release_sft(sfn);
    return DOS_OK;
}

uint16_t FileTables::write_file(uint16_t handle, const char* data, uint16_t length, uint16_t* written)
{
    std::string_view bytes(data, length);
    Memory& m = machine_.memory;
    *written = 0;
    // Standard output and error are the Linux ones whatever the tables hold,
    // as for the host target: a run on crafted tables still shows its report.
    if (handle == 1 || handle == 2) {
        dos_.hold_output(handle, bytes);
        *written = uint16_t(bytes.size());
        return DOS_OK;
    }
    OpenHandle open;
    if (!open_handle(dos_.processes().current_psp(), handle, &open)) return DOS_INVALID_HANDLE;
    const FarPtr e = open.entry;
    uint16_t flags = layout_.sft_dos2 ? m.peek(e, Sft2Entry::devid) : m.peek(e, SftEntry::flags);
    uint8_t mode = layout_.sft_dos2 ? m.peek(e, Sft2Entry::open_mode) : uint8_t(m.peek(e, SftEntry::open_mode));
    if (flags & SftEntry::FLAG_DEVICE) {
        // The console device reaches Linux's standard output.
        if (flags & DeviceHeader::ATTR_STDOUT) {
            dos_.hold_output(1, bytes);
        }
        *written = uint16_t(bytes.size());
        return DOS_OK;
    }
    if ((mode & OpenMode::WRITES) == 0) return DOS_ACCESS_DENIED;
    return write_host_file(open.sfn, e, flags, bytes, written);
}

// The bytes at the entry's position in its host file; the position and the
// size move on, and the entry is no longer clean.
DosError FileTables::write_host_file(uint8_t sfn, FarPtr e, uint16_t flags, std::string_view bytes, uint16_t* written)
{
    Memory& m = machine_.memory;
    auto it = files_.find(sfn);
    if (it == files_.end()) return DOS_ACCESS_DENIED;
    uint32_t pos = m.peek(e, layout_.sft_position);
    uint32_t size = m.peek(e, layout_.sft_size);
    int fd = it->second.fd.get();
    // No service here moves a position past the end of the file, so one
    // past the host file's end is a damaged entry, not a place to write.
    uint64_t host_size = 0;
    if (!file_size(fd, &host_size) || uint64_t(pos) > host_size || uint64_t(pos) + bytes.size() > DOS_FILE_SIZE_MAX)
        return DOS_ACCESS_DENIED;
    dos_.spend_file_bytes(bytes.size());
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
