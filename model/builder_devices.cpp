// What CONFIG.SYS's DEVICE= and INSTALL= lines leave, as SYSINIT of 4.00
// lays them out: each driver in a subsegment of its own ('D', named after
// its file) at the start of DOS's block, in the order loaded, its DPBs
// right after the memory it keeps, and linked in right after NUL, so that
// the last one loaded comes first; each INSTALL= program after DOS's block,
// its parent SYSINIT's PSP, behind the free block of what SYSINIT gave it
// and it gave back.
#include <algorithm>

#include "model/builder.h"

namespace model::building {

namespace {

// The paragraphs each driver keeps for itself, as MS-DOS 4.00's own
// RAMDRIVE.SYS, DRIVER.SYS and ANSI.SYS do (their break addresses).
constexpr uint16_t RAMDRIVE_CODE = 0x006B, DRIVER_CODE = 0x000B, ANSI_CODE = 0x0118;
// ANSI.SYS's handlers of INT 10h, 1Bh and 29h, at these offsets in its code.
constexpr std::pair<uint8_t, uint16_t> ANSI_HOOKS[] = {{0x10, 0x0D90}, {0x1B, 0x018B}, {0x29, 0x051F}};
// Before each INSTALL= program, the free block of 12 paragraphs it leaves
// behind, its environment in the last two paragraphs (from the 11th on).
constexpr uint16_t INSTALL_HOLE = 0x000C, INSTALL_ENV = 0x000B;

const char* driver_file(DeviceDriver kind)
{
    switch (kind) {
    case DeviceDriver::ramdrive: return "RAMDRIVE";
    case DeviceDriver::ansi: return "ANSI";
    case DeviceDriver::driver: return "DRIVER";
    }
    return "";
}

// C:\UTIL\SHARE.EXE -> SHARE
std::string block_name(const std::string& dos_path)
{
    size_t slash = dos_path.find_last_of("\\:");
    std::string base = dos_path.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
    return base.substr(0, 8);
}

}  // namespace

Geometry ram_drive_geometry(uint16_t kib)
{
    uint32_t sectors = uint32_t(kib) * 2;
    constexpr uint16_t root_sectors = 64 * 32 / 512;
    uint16_t fat = 1;
    while (((sectors - 1 - root_sectors - fat) + 2) * 3 / 2 + 1 > uint32_t(fat) * 512) ++fat;
    return Geometry{512, 1, 1, 1, 64, sectors, fat, 0xF8};
}

void Builder::check_drivers() const
{
    if (options_.devices.empty() && options_.installs.empty()) return;
    if (options_.dos_major < 4)
        throw MachineError("device drivers and INSTALL= programs are laid out for DOS 4.00 and later");
    for (const DeviceOption& d : options_.devices) {
        if (d.kind == DeviceDriver::ramdrive && (d.kib < 16 || d.kib > 256))
            throw MachineError("a RAM drive takes 16 to 256 KiB of conventional memory, not " + std::to_string(d.kib));
        char f = char(std::toupper(static_cast<unsigned char>(d.floppy)));
        if (d.kind == DeviceDriver::driver && f != 'A' && f != 'B')
            throw MachineError(std::string("DRIVER.SYS gives another letter to floppy drive A or B, not ") + d.floppy);
    }
    for (const InstallOption& i : options_.installs) {
        if (block_name(i.dos_path).empty()) throw MachineError("INSTALL= \"" + i.dos_path + "\" names no program");
        if (i.paragraphs < 0x11 || i.paragraphs > 0x2000)
            throw MachineError("an INSTALL= program keeps 11h to 2000h paragraphs, PSP included");
    }
}

FarPtr Builder::driver_dpb(uint16_t seg, size_t index, FarPtr device)
{
    FarPtr d = far_ptr(seg, 0);
    fill(d, layout_.dpb_size, 0);
    memory_.poke(d, Dpb::drive, uint8_t(letters_[index] - 'A'));
    memory_.poke(d, Dpb::unit, uint8_t(0));   // a driver's units count from 0
    memory_.poke(d, layout_.dpb_device, device);
    memory_.poke(d, layout_.dpb_next, far_ptr(0xFFFF, 0xFFFF));
    return d;
}

void Builder::driver_parts()
{
    size_t letter = io_units_;
    for (const DeviceOption& o : options_.devices) {
        bool block = o.kind != DeviceDriver::ansi;
        uint16_t code = o.kind == DeviceDriver::ramdrive ? uint16_t(RAMDRIVE_CODE + o.kib * 64)
                        : o.kind == DeviceDriver::driver ? DRIVER_CODE
                                                         : ANSI_CODE;
        uint16_t s = begin_part('D');
        put(field_at(far_ptr(uint16_t(s - 1), 0), Mcb::mcb_name), std::string(driver_file(o.kind)) + std::string(8, '\0'));
        FarPtr h = far_ptr(s, 0);
        memory_.poke(h, DeviceHeader::next_device, nul_next_);
        memory_.poke(h, DeviceHeader::strategy, uint16_t(0x0012));
        memory_.poke(h, DeviceHeader::interrupt, uint16_t(0x0013));
        memory_.poke8(far_ptr(s, 0x12), 0xCB);   // RETF, RETF
        memory_.poke8(far_ptr(s, 0x13), 0xCB);
        nul_next_ = h;
        if (!block) {
            memory_.poke(h, DeviceHeader::attributes, uint16_t(0xC053));
            put(field_at(h, DeviceHeader::device_name), "CON     ");
            con_ = h;
            ansi_seg_ = s;
            end_part(s, uint32_t(code) * 16);
            continue;
        }
        memory_.poke(h, DeviceHeader::attributes, uint16_t(o.kind == DeviceDriver::ramdrive ? 0x0800 : 0x0840));
        memory_.poke(h, DeviceHeader::unit_count, uint8_t(1));
        FarPtr d = driver_dpb(uint16_t(s + code), letter, h);
        if (o.kind == DeviceDriver::ramdrive) {
            set_dpb_geometry(memory_, layout_, d, geometry_[letter]);
            memory_.poke(d, layout_.dpb_access, 0xFF);
        } else {
            unread_floppy_dpb(d);
        }
        memory_.poke(dpb_.back(), layout_.dpb_next, d);
        dpb_.push_back(d);
        ++letter;
        end_part(s, uint32_t(code) * 16 + layout_.dpb_size);
    }
}

void Builder::installed_programs()
{
    for (const InstallOption& i : options_.installs) {
        FarPtr hole = far_ptr(shell_mcb_, 0);
        memory_.poke(hole, Mcb::mcb_type, Mcb::MORE);
        memory_.poke(hole, Mcb::mcb_owner, Mcb::OWNER_FREE);
        memory_.poke(hole, Mcb::mcb_size, INSTALL_HOLE);
        // SYSINIT's environment for it: no strings, then the program's path.
        uint16_t env = uint16_t(shell_mcb_ + INSTALL_ENV);
        put(far_ptr(env, 0), std::string("\0\0\1\0", 4) + i.dos_path + std::string(1, '\0'));

        uint16_t mcb = uint16_t(shell_mcb_ + 1 + INSTALL_HOLE), psp = uint16_t(mcb + 1);
        FarPtr h = far_ptr(mcb, 0);
        memory_.poke(h, Mcb::mcb_type, Mcb::MORE);
        memory_.poke(h, Mcb::mcb_owner, psp);
        memory_.poke(h, Mcb::mcb_size, uint16_t(i.paragraphs));
        put(field_at(h, Mcb::mcb_name), block_name(i.dos_path) + std::string(8, '\0'));
        FarPtr p = segment_record(psp);
        memory_.poke(p, Psp::int20_opcode, Psp::INT20);
        memory_.poke(p, Psp::end_segment, uint16_t(psp + i.paragraphs));
        memory_.poke(p, Psp::cpm_call, std::string_view("\x9A\xF0\xFE\x1D\xF0", 5));
        // It ends back in SYSINIT, whose handlers it was given.
        FarPtr sysinit = far_ptr(uint16_t(sysinit_psp_ + 0x10), 0);
        memory_.poke(p, Psp::int22_vector, sysinit);
        memory_.poke(p, Psp::int23_vector, dos(dos_stub()));
        memory_.poke(p, Psp::int24_vector, sysinit);
        memory_.poke(p, Psp::parent_psp, sysinit_psp_);
        fill(field_at(p, Psp::default_handles), Psp::default_handles.length, 0xFF);   // all closed
        memory_.poke(p, Psp::env_segment, env);
        memory_.poke(p, Psp::handle_count, Psp::default_handles.length);
        memory_.poke(p, Psp::handle_table, field_at(p, Psp::default_handles));
        memory_.poke(p, Psp::previous_psp, far_ptr(0xFFFF, 0xFFFF));
        if (layout_.major >= 5) memory_.poke(p, Psp::dos_version, uint16_t(layout_.major | layout_.minor << 8));
        memory_.poke(p, Psp::int21_retf, "\xCD\x21\xCB");
        fill(ptr_add(field_at(p, Psp::fcb1), 1), 11, ' ');
        fill(ptr_add(field_at(p, Psp::fcb2), 1), 11, ' ');
        memory_.poke(p, Psp::tail_length, uint8_t(0));
        memory_.poke8(field_at(p, Psp::tail_text), 0x0D);
        shell_mcb_ = uint16_t(psp + i.paragraphs);
    }
}

// A console driver takes the video, Ctrl-Break and fast console output
// vectors; each of its handlers goes on to the one it found.
void Builder::driver_vectors()
{
    if (!ansi_seg_) return;
    for (auto [n, off] : ANSI_HOOKS) {
        FarPtr handler = far_ptr(ansi_seg_, off);
        memory_.poke8(handler, 0xEA);   // JMP FAR
        memory_.poke_far(ptr_add(handler, 1), memory_.peek_far(LowMemory::vector(n)));
        memory_.poke_far(LowMemory::vector(n), handler);
    }
}

}  // namespace model::building
