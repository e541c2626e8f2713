// Builds a machine as the DOS version leaves it at the prompt: IO.SYS's
// devices at 0070, the DOS data segment with the List of Lists and the first
// SFT block, the DPBs after the kernel, the system block of SYSINIT, the
// resident command interpreter and its environment, then free memory.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "model/builder.h"
#include "model/drive_options.h"
#include "model/machine_files.h"

namespace model {

namespace building {

const DosVersion& version_to_build(uint8_t major, uint8_t minor)
{
    const DosVersion* v = laid_out_version(major, minor);
    if (!v)
        throw MachineError("DOS version " + std::to_string(major) + "." + (minor < 10 ? "0" : "") +
                           std::to_string(minor) + " is not one the model lays out: " + laid_out_names());
    return *v;
}

uint16_t paragraphs(uint32_t bytes) { return uint16_t((bytes + 15) / 16); }

void Builder::check_options()
{
    if (options_.files < LEAST_FILES || options_.files > MOST_FILES)
        throw MachineError("FILES=" + std::to_string(options_.files) + " is outside " + std::to_string(LEAST_FILES) +
                           " to " + std::to_string(MOST_FILES));
    if (options_.lastdrive && (*options_.lastdrive < 1 || *options_.lastdrive > 26))
        throw MachineError("LASTDRIVE must be a letter A to Z");
    if ((options_.umb || options_.umb_linked || !options_.resident_high.empty()) && options_.dos_major < 5)
        throw MachineError("upper memory blocks (DOS=UMB) need DOS 5.00 or later");
    if ((options_.umb_linked || !options_.resident_high.empty()) && !options_.umb)
        throw MachineError("linking upper memory and loading programs high need upper memory blocks (DOS=UMB)");
    check_drivers();
    if (options_.high && options_.dos_major < 5)
        throw MachineError("DOS in the high memory area (DOS=HIGH) needs DOS 5.00 or later");
    if (options_.sft_entry_size) {
        uint16_t least = least_sft_entry_size(options_.dos_major);
        if (*options_.sft_entry_size < least || *options_.sft_entry_size > MOST_SFT_ENTRY_SIZE)
            throw MachineError("SFT entry size " + std::to_string(*options_.sft_entry_size) + " is outside " +
                               std::to_string(least) + " to " + std::to_string(MOST_SFT_ENTRY_SIZE) + " bytes");
    }
}

void Builder::layout_drives()
{
    std::vector<char> disks, seen;
    for (char d : options_.drives) {
        char u = char(std::toupper(static_cast<unsigned char>(d)));
        if (u < 'A' || u > 'Z') throw MachineError(std::string("drive \"") + d + "\" is not a letter");
        if (std::find(seen.begin(), seen.end(), u) != seen.end())
            throw MachineError(std::string("drive ") + u + ": given twice");
        seen.push_back(u);
        if (u == 'A' || u == 'B') ++floppies_;
        else disks.push_back(u);
    }
    std::sort(disks.begin(), disks.end());
    for (size_t i = 0; i < disks.size(); ++i)
        if (disks[i] != char('C' + i))
            throw MachineError(std::string("hard disk ") + disks[i] +
                               ": leaves a gap: hard disks take the letters from C: on");
    if (floppies_ > 2) floppies_ = 2;
    if (options_.floppies) {
        if (*options_.floppies > 2) throw MachineError("a machine has at most 2 floppy drives");
        floppies_ = *options_.floppies;
    }
    char floppy_as = char(std::toupper(static_cast<unsigned char>(options_.floppy_as)));
    if (floppy_as != 'A' && floppy_as != 'B')
        throw MachineError(std::string("a single floppy drive answers as A: or B:, not ") + options_.floppy_as + ":");
    if (floppy_as == 'B' && floppies_ != 1) throw MachineError("only a single floppy drive can answer as B:");
    floppy_letter_ = uint8_t(floppy_as - 'A');
    for (char d : options_.no_disk) {
        char u = char(std::toupper(static_cast<unsigned char>(d)));
        if (u != 'A' && u != 'B') throw MachineError(std::string("no disk: \"") + d + "\" is not a floppy drive A or B");
    }
    // IO.SYS always has two floppy units; with one drive B: is A: again.
    letters_ = {'A', 'B'};
    geometry_ = {version_.floppy, version_.floppy};
    for (size_t i = 0; i < disks.size(); ++i) {
        letters_.push_back(disks[i]);
        geometry_.push_back(i == 0 ? plan_.first_disk : plan_.other_disk);
    }
    boot_drive_ = disks.empty() ? 'A' : 'C';
    io_units_ = letters_.size();
    // Each block driver CONFIG.SYS loads takes the next letter.
    for (const DeviceOption& d : options_.devices) {
        if (d.kind == DeviceDriver::ansi) continue;
        letters_.push_back(char('A' + letters_.size()));
        stands_for_ += d.kind == DeviceDriver::driver ? char(std::toupper(static_cast<unsigned char>(d.floppy))) : '\0';
        geometry_.push_back(d.kind == DeviceDriver::ramdrive ? ram_drive_geometry(d.kib) : version_.floppy);
    }
    uint8_t numio = uint8_t(letters_.size());
    uint8_t lastdrive = options_.lastdrive.value_or(5);
    cds_count_ = std::max(numio, lastdrive);
}

void Builder::devices()
{
    struct Dev {
        const char* name;
        uint16_t attr;
    };
    std::vector<Dev> devs = {{"CON     ", 0x8013}, {"AUX     ", 0x8000}, {"PRN     ", 0xA040},
                             {"CLOCK$  ", 0x8008}, {nullptr, plan_.block_attr}, {"COM1    ", 0x8000},
                             {"LPT1    ", 0xA040}, {"LPT2    ", 0xA040}, {"LPT3    ", 0xA040},
                             {"COM2    ", 0x8000}};
    if (plan_.com3_com4) {
        devs.push_back({"COM3    ", 0x8000});
        devs.push_back({"COM4    ", 0x8000});
    }
    for (auto& d : devs) d.attr &= plan_.device_attributes;
    uint16_t off = 0x0023;
    for (auto& d : devs) {
        FarPtr h = far_ptr(BIOS_SEG, off);
        device_chain_.push_back(h);
        memory_.poke(h, DeviceHeader::attributes, d.attr);
        memory_.poke(h, DeviceHeader::strategy, bios_stub(0xCB));
        memory_.poke(h, DeviceHeader::interrupt, bios_stub(0xCB));
        if (d.name) {
            put(field_at(h, DeviceHeader::device_name), d.name);
        } else {
            memory_.poke(h, DeviceHeader::unit_count, uint8_t(io_units_));
            disk_ = h;
        }
        off += DeviceHeader::size;
    }
    // 4.00's IO.SYS ends its chain with offset FFFFh in its own segment.
    FarPtr end = far_ptr(layout_.major == 4 ? BIOS_SEG : 0xFFFF, 0xFFFF);
    for (size_t i = 0; i < device_chain_.size(); ++i)
        memory_.poke(device_chain_[i], DeviceHeader::next_device, i + 1 < device_chain_.size() ? device_chain_[i + 1] : end);
    con_ = nul_next_ = device_chain_[0];
    aux_ = device_chain_[1];
    prn_ = device_chain_[2];
    clock_ = device_chain_[3];
}

void Builder::dpbs()
{
    // 4.00 keeps its DPBs inside DOS's own segment, right below the first
    // memory block, followed by its list of special program names.
    bool in_dos = layout_.major == 4;
    uint16_t seg = in_dos ? plan_.dos_seg : uint16_t(plan_.dos_seg + plan_.kernel_paras);
    uint16_t off = in_dos ? uint16_t(plan_.kernel_paras * 16) : 0;
    for (size_t i = 0; i < io_units_; ++i) {
        FarPtr d = far_ptr(seg, off);
        memory_.poke(d, Dpb::drive, uint8_t(letters_[i] - 'A'));
        memory_.poke(d, Dpb::unit, uint8_t(i));
        memory_.poke(d, layout_.dpb_device, disk_);
        memory_.poke(d, layout_.dpb_next, far_ptr(0xFFFF, 0xFFFF));
        if (in_dos && letters_[i] < 'C' && letters_[i] != boot_drive_) {
            unread_floppy_dpb(d);
        } else {
            // DOSINIT fills every block from its driver's BPB and marks it
            // never accessed (FFh); booting reads the boot drive, whose
            // media check builds its block (0). The others stay FFh until
            // their first access.
            set_dpb_geometry(memory_, layout_, d, geometry_[i]);
            memory_.poke(d, layout_.dpb_access, uint8_t(letters_[i] == boot_drive_ ? 0x00 : 0xFF));
        }
        if (!dpb_.empty()) memory_.poke(dpb_.back(), layout_.dpb_next, d);
        dpb_.push_back(d);
        off = uint16_t(off + layout_.dpb_size);
    }
    if (in_dos) {
        special_names_ = off;
        memory_.poke8(far_ptr(seg, off), 0);   // an empty list
        ++off;
    }
    first_mcb_ = uint16_t(seg + paragraphs(off));
}

// A floppy drive 4.00 has not read yet holds IO.SYS's placeholder BPB (255
// sectors per cluster, 64 root entries, FATs of 2 sectors, 360 sectors,
// media 0) and DOSINIT's access flag FFh until a media check builds it;
// DRIVER.SYS's block for the drive starts out the same.
void Builder::unread_floppy_dpb(FarPtr d)
{
    set_dpb_geometry(memory_, layout_, d, Geometry{512, 1, 1, 2, 64, 360, 2, 0x00});
    memory_.poke(d, Dpb::highest_sector, 0xFE);
    memory_.poke(d, layout_.dpb_access, 0xFF);
}

Config Builder::build()
{
    check_options();
    layout_drives();
    sysinit_psp_ = uint16_t(TOP_OF_MEMORY - plan_.sysinit_paras);
    // After an INSTALL= program, 4.00's shell has its environment right
    // after its own block, with no free block between.
    if (!options_.installs.empty()) plan_.shell_gap = 0;
    bios_data_and_rom();
    devices();
    dpbs();
    system_block();
    sft_boot_entries();
    installed_programs();
    shell();
    vectors();
    driver_vectors();
    list_of_lists();

    Config c;
    c.dos_major = options_.dos_major;
    c.dos_minor = options_.dos_minor;
    c.list_of_lists = lol();
    c.shell_psp = shell_psp_;
    c.current_drive = boot_drive_;
    if (options_.sft_entry_size && *options_.sft_entry_size != default_sft_entry_size(options_.dos_major, options_.dos_minor))
        c.sft_entry_size = options_.sft_entry_size;
    // One floppy drive is A: and B: at once: empty under either letter, empty under both.
    for (char d : options_.no_disk) {
        char u = char(std::toupper(static_cast<unsigned char>(d)));
        for (char l : floppies_ == 1 ? std::string("AB") : std::string(1, u))
            if (c.no_disk.find(l) == std::string::npos) c.no_disk += l;
    }
    // DRIVER.SYS's letter for a floppy drive finds the drive's disk missing
    // too; the hard disks and RAM drives have their files in a directory.
    for (size_t i = 0; i < letters_.size(); ++i) {
        char floppy = i < io_units_ ? (letters_[i] < 'C' ? letters_[i] : 0) : stands_for_[i - io_units_];
        if (floppy && i >= io_units_ && c.no_disk.find(floppy) != std::string::npos) c.no_disk += letters_[i];
        if (!floppy) c.drives[letters_[i]] = std::string("drive_") + char(std::tolower(static_cast<unsigned char>(letters_[i])));
    }
    std::sort(c.no_disk.begin(), c.no_disk.end());
    return c;
}

}  // namespace building

Config build_memory(Memory& memory, const BuildOptions& options, std::vector<std::string>* directories)
{
    building::Builder b(memory, options);
    Config config = b.build();
    *directories = lay_out_drive_mappings(memory, config, options);
    return config;
}

Config build_memory(Memory& memory, const BuildOptions& options)
{
    std::vector<std::string> directories;
    return build_memory(memory, options, &directories);
}

}  // namespace model
