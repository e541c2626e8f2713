// Opening in the model's DOS: create and open (INT 21h 3Ch, 3Dh) of files on
// mounted host directories, of devices, and of the program's own file.
#include "model/dos_files.h"

#include <fcntl.h>

#include "model/dos.h"
#include "model/dos_names.h"
#include "model/host_files.h"

namespace model {

// The services of the face, this part's.
uint16_t Dos::create_file(const char* path, uint16_t attributes, uint16_t* handle)
{
    return files_.create_file(path, attributes, handle);
}
uint16_t Dos::open_handle(const char* path, uint8_t mode, uint16_t* handle)
{
    return files_.open_handle(path, mode, handle);
}

// What an open or a create puts in its entry: a device, or a host file
// with its name, drive and attributes.
struct FileTables::OpenTarget {
    FarPtr device{0};
    HostFd host;
    uint8_t drive = 0;
    std::string fcb;
    uint8_t attributes = FileAttr::ARCHIVE;
    bool read_only_when_closed = false;
};

// The free entry taken with a count of one and filled, the free handle
// naming it.
void FileTables::enter_open(uint16_t sfn, FarPtr entry, FarPtr slot_byte, uint16_t slot, uint8_t mode,
                            OpenTarget& target, uint16_t* handle)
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

uint16_t FileTables::create_file(const char* path, uint16_t attributes, uint16_t* handle)
{
    uint16_t sfn, slot;
    FarPtr entry, slot_byte;
    DosError err = free_entry_and_slot(&sfn, &entry, &slot_byte, &slot);
    if (err) return err;
    std::string q;
    bool device = false;
    err = dos_.drives().qualify(path, &q, &device);
    if (err) return err;
    // Only the attributes a file can have: no volume label, no directory.
    if (attributes & ~uint16_t(FileAttr::ALLOWED_ON_CREATE)) return DOS_ACCESS_DENIED;
    // A device name opens the device, as open does.
    std::string last = device ? q.substr(3) : q.substr(q.find_last_of('\\') + 1);
    OpenTarget target;
    target.device = dos_.drives().find_device(fcb_form(last).substr(0, 8));
    if (!target.device.raw) {
        if (q == dos_.processes().program().dos_path) return DOS_ACCESS_DENIED;
        DriveFiles::HostDir dir;
        err = dos_.drives().host().directory(q, &dir, false);
        if (err) return err;
        if (dir.leaf.find('?') != std::string::npos) return DOS_PATH_NOT_FOUND;
        // An existing file is cut to nothing; one marked read-only is refused,
        // and so is whatever the host refuses (a full directory or disk).
        if (!dos_.drives().host().entry(dir.fd.get(), dir.leaf).empty()) {
            bool read_only = false;
            err = dos_.drives().host().open(q, true, &target.host, &read_only);
            if (err || read_only || !cut_file(target.host.get(), 0)) return DOS_ACCESS_DENIED;
        } else {
            target.host = dos_.drives().host().make_file(dir.fd.get(), dir.leaf, O_RDWR);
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

uint16_t FileTables::open_handle(const char* path, uint8_t mode, uint16_t* handle)
{
    return open_file(path, mode, handle, nullptr);
}

DosError FileTables::open_or_create(std::string_view path, uint8_t mode, uint16_t* handle, const std::string& content)
{
    return open_file(path, mode, handle, &content);
}

// What 60h makes of the name decides what opens: a device, the program's
// own file (the one its DOS path qualifies to), or a file of the mounted
// directory of the drive the qualified name lies on, and nothing else.
DosError FileTables::qualify_for_open(std::string_view path, std::string* q, bool* device, bool* own) const
{
    const Drives& drives = dos_.drives();
    const std::string& program = dos_.processes().program().dos_path;
    DosError err = drives.qualify(path, q, device);
    *own = err == DOS_OK && !*device && !program.empty() && *q == program;
    if (err) {
        // On a machine whose tables know no drive for the program's path,
        // 60h refuses that path too; then the path as EXEC was given it
        // still names the program's file, and only it.
        std::string literal = upper(path), unused;
        for (char& c : literal)
            if (c == '/') c = '\\';
        *own = !program.empty() && literal == program && drives.qualify(program, &unused, device) != DOS_OK;
        *device = false;
        if (!*own) return err;
    }
    return DOS_OK;
}

// A copy of the program on a mounted drive is the file DOS finds there;
// without one, the program's own file stands behind its path. Either is
// opened for reading only, whatever DOS memory says later.
DosError FileTables::open_own_file(OpenTarget* target)
{
    Drives& drives = dos_.drives();
    const Processes::Program& program = dos_.processes().program();
    std::string on_drive;
    bool is_device = false, drive_read_only = false;
    if (drives.qualify(program.dos_path, &on_drive, &is_device) != DOS_OK || is_device ||
        drives.host().open(on_drive, false, &target->host, &drive_read_only) != DOS_OK)
        target->host = HostFd(open_regular(AT_FDCWD, program.file.string(), false, false, &drive_read_only));
    if (!target->host.valid()) return DOS_FILE_NOT_FOUND;
    target->attributes = uint8_t(FileAttr::ARCHIVE | FileAttr::READ_ONLY);
    std::string name = program.dos_path.substr(program.dos_path.find_last_of('\\') + 1);
    target->fcb = fcb_form(name);
    target->drive = uint8_t(program.dos_path[0] - 'A');
    return DOS_OK;
}

// A device, or a file of a mounted drive (made there from create_content
// when missing).
DosError FileTables::open_named(const std::string& q, bool device, uint8_t mode, const std::string* create_content,
                                OpenTarget* target)
{
    if (device) {
        target->device = dos_.drives().find_device(fcb_form(q.substr(3)).substr(0, 8));
        return DOS_OK;
    }
    // A device name as the last element opens the device in any directory.
    std::string last = q.substr(q.find_last_of('\\') + 1);
    target->device = dos_.drives().find_device(fcb_form(last).substr(0, 8));
    if (target->device.raw) return DOS_OK;
    bool read_only = false;
    DriveFiles& host = dos_.drives().host();
    DosError err = host.open(q, (mode & OpenMode::WRITES) != 0, &target->host, &read_only, create_content);
    if (err) return err;
    if (read_only && (mode & OpenMode::WRITES) != 0) return DOS_ACCESS_DENIED;
    target->fcb = fcb_form(last);
    target->drive = uint8_t(q[0] - 'A');
    target->attributes = uint8_t(FileAttr::ARCHIVE | (read_only ? FileAttr::READ_ONLY : 0));
    return DOS_OK;
}

DosError FileTables::open_file(std::string_view path, uint8_t mode, uint16_t* handle, const std::string* create_content)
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

}  // namespace model
