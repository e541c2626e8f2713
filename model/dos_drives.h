// Drives and names of a run's DOS: the current directory structures, the
// drive parameter blocks, the device chain, the qualification of names
// (INT 21h 60h), the drive services (0Eh, 19h, 32h), and the host
// directories beneath the drives.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/dos_errors.h"
#include "records/far_ptr.h"
#include "model/dos_part.h"
#include "model/drive_files.h"

namespace model {

class Drives : private DosPart {
public:
    explicit Drives(Dos& dos);

    // The services of their rows in records/services.def (model/dos.h).
    uint8_t select_disk(uint8_t drive);
    uint8_t get_current_drive();
    uint8_t get_drive_params(uint8_t drive, FarPtr* dpb);

    // 60h (3.0+) on a name of the host's: the fully qualified name, at most
    // 127 characters.
    DosError true_name(std::string_view name, std::string* qualified) const;
    // Qualifies a name as 60h does; *device is set for a device name, which
    // comes back as "D:/NAME". On an error nothing is given back.
    DosError qualify(std::string_view name, std::string* out, bool* device) const;
    // The current directory of a drive (0 = A:) as function 47h gives it:
    // the path below the drive's root as its current directory structure
    // holds it, without a leading backslash; "" at the root, and for a drive
    // without a structure (every drive under DOS 2).
    std::string current_directory(uint8_t drive) const;

    FarPtr cds_entry(uint8_t drive) const;
    uint8_t drive_count() const;
    bool drive_valid(uint8_t drive) const;
    FarPtr dpb_of(uint8_t drive) const;
    // The character device of an 8-character name, or the null pointer.
    FarPtr find_device(std::string_view name8) const;

    // The drive parameter blocks never built (access flag FFh), as linear
    // ranges: DOS builds each from its disk on the first access, so what a
    // run builds there the next run would build the same.
    std::vector<LinearRange> unbuilt_dpbs() const;

    // The host directories beneath the drives, where files are opened and made.
    DriveFiles& host() { return host_; }
    // What the services make on drives from here on (files, directories) is
    // told to made, which removes it again unless kept.
    void record_made(MadeOnDrive* made) { host_.record_made(made); }

private:
    bool is_system_floppy(FarPtr dpb) const;
    bool holds_placeholder(FarPtr dpb) const;
    struct NameStart;
    DosError network_start(const std::string& name, NameStart* start) const;
    DosError drive_start(const std::string& name, NameStart* start) const;
    std::string joined_drive_path(std::string qualified) const;
    std::string cds_text(FarPtr entry) const;   // the entry's path, up to its NUL

    DriveFiles host_;
};

}  // namespace model
