// DOS's data areas as the builder fills them: the boot entries of the system
// file table, the List of Lists, the resident shell, the interrupt vectors,
// the BIOS data area and the ROM.
#include <algorithm>

#include "model/builder.h"
#include "model/clock.h"
#include "model/sft_device.h"

namespace model::building {

void Builder::bios_data_and_rom()
{
    // Interrupt handlers of the BIOS, the classic ROM entry points.
    for (uint16_t off : {ROM_IRET, uint16_t(0xFEA5), uint16_t(0xE987), uint16_t(0xF065),
                         uint16_t(0xF84D), uint16_t(0xF841), uint16_t(0xEC59), uint16_t(0xE739),
                         uint16_t(0xF859), uint16_t(0xE82E), uint16_t(0xEFD2), uint16_t(0xE6F2),
                         uint16_t(0xFE6E)})
        memory_.poke8(far_ptr(ROM_SEG, off), 0xCF);
    put(far_ptr(ROM_SEG, 0xFFF0), std::string("\xEA\x5B\xE0\x00\xF0", 5));
    put(far_ptr(ROM_SEG, 0xFFF5), "01/10/92");
    memory_.poke8(far_ptr(ROM_SEG, 0xFFFE), 0xFC);   // AT class

    using B = LowMemory;
    FarPtr bda = B::bios_data;
    memory_.poke(bda, B::com1_port, 0x03F8);
    memory_.poke(bda, B::com2_port, 0x02F8);
    memory_.poke(bda, B::lpt1_port, 0x0378);
    // Equipment: floppies (bit 0 and bits 6-7 = count - 1), 80x25 colour.
    uint16_t equipment = 0x0020;
    if (floppies_ > 0) equipment |= 0x0001 | uint16_t((floppies_ - 1) << 6);
    equipment |= 0x0400;                      // two serial ports, as above
    equipment |= 0x4000;                      // one printer
    memory_.poke(bda, B::equipment, equipment);
    memory_.poke(bda, B::memory_kib, 640);
    memory_.poke(bda, B::keyboard_head, 0x001E);   // keyboard buffer empty
    memory_.poke(bda, B::keyboard_tail, 0x001E);
    memory_.poke(bda, B::video_mode, 0x03);
    memory_.poke(bda, B::video_columns, 80);
    memory_.poke(bda, B::video_page_size, 0x1000);
    memory_.poke(bda, B::crtc_port, 0x03D4);
    memory_.poke(bda, B::ticks, 0x000C0058);       // ticks since midnight: 12:00
    memory_.poke(bda, B::hard_disks, uint8_t(letters_.size() > 2 ? letters_.size() - 2 : 0));
    memory_.poke(bda, B::video_rows, 24);
    memory_.poke8(B::single_floppy_drive, floppy_letter_);   // the letter a single floppy answers to
    for (uint16_t i = 0; i < 80 * 25; ++i) memory_.poke16(far_ptr(0xB800, uint16_t(i * 2)), 0x0720);
}

void Builder::write_sft_device(FarPtr e, FarPtr device, uint16_t ref, uint16_t mode)
{
    if (layout_.sft_dos2)
        memory_.poke(e, Sft2Entry::ref_count, uint8_t(ref));
    else
        memory_.poke(e, SftEntry::ref_count, ref);
    write_device_entry(memory_, layout_, e, mode, 0, device, boot_date(options_.dos_major, options_.dos_minor), sysinit_psp_);
}

void Builder::sft_boot_entries()
{
    sft1_ = dos(plan_.sft1_off);
    memory_.poke(sft1_, SftBlock::next_block, sft2_.raw ? sft2_ : far_ptr(0xFFFF, 0xFFFF));
    memory_.poke(sft1_, SftBlock::entry_count, 5);
    auto entry = [&](uint16_t i) { return ptr_add(sft1_, uint16_t(SftBlock::entries + i * layout_.sft_entry_size)); };
    // SYSINIT's handles 0-4 (CON CON CON AUX PRN), then the shell's copies.
    write_sft_device(entry(0), aux_, 2, 2);
    write_sft_device(entry(1), con_, 6, 2);
    write_sft_device(entry(2), prn_, 2, 1);
    if (layout_.major != 4) return;
    // 4.00's opens of devices leave +35h alone: AUX and PRN hold 0. CON
    // took the entry SYSINIT read CONFIG.SYS through and keeps its last
    // cluster, directory sector and entry: the fourth file of the boot
    // drive's root, after IO.SYS, MSDOS.SYS and COMMAND.COM (33,321, 37,376
    // and 37,556 bytes).
    size_t boot = size_t(std::find(letters_.begin(), letters_.end(), boot_drive_) - letters_.begin());
    const Geometry& g = geometry_[boot];
    uint32_t cluster_bytes = uint32_t(g.sectors_per_cluster) * g.bytes_per_sector;
    uint32_t cluster = 2;
    for (uint32_t bytes : {33321u, 37376u, 37556u}) cluster += (bytes + cluster_bytes - 1) / cluster_bytes;
    memory_.poke(entry(0), *layout_.sft_last_cluster, 0);
    memory_.poke(entry(2), *layout_.sft_last_cluster, 0);
    memory_.poke(entry(1), *layout_.sft_last_cluster, uint16_t(cluster));
    memory_.poke(entry(1), SftEntry::dir_sector_v4, uint32_t(g.reserved + g.fats * g.fat_sectors));
    memory_.poke(entry(1), SftEntry::dir_index, 3);
}

// The resident command interpreter: its blocks, its environment and its PSP.
void Builder::shell()
{
    shell_psp_ = uint16_t(shell_mcb_ + 1);
    uint16_t gap_mcb = uint16_t(shell_psp_ + plan_.shell_paras);
    env_mcb_ = plan_.shell_gap ? uint16_t(gap_mcb + 1 + plan_.shell_gap) : gap_mcb;
    uint16_t env = uint16_t(env_mcb_ + 1);
    uint16_t free_mcb = uint16_t(env + plan_.env_paras);

    auto mcb = [&](uint16_t seg, uint8_t type, uint16_t owner, uint16_t size, const char* name) {
        FarPtr h = far_ptr(seg, 0);
        memory_.poke(h, Mcb::mcb_type, type);
        memory_.poke(h, Mcb::mcb_owner, owner);
        memory_.poke(h, Mcb::mcb_size, size);
        if (name && layout_.mcb_names) {
            std::string n(name);
            n.resize(8, '\0');
            put(field_at(h, Mcb::mcb_name), n);
        }
    };
    mcb(shell_mcb_, Mcb::MORE, shell_psp_, plan_.shell_paras, "COMMAND");
    if (plan_.shell_gap) mcb(gap_mcb, Mcb::MORE, Mcb::OWNER_FREE, plan_.shell_gap, nullptr);
    mcb(env_mcb_, Mcb::MORE, shell_psp_, plan_.env_paras, nullptr);
    // With upper memory DOS keeps the last paragraph for the block that links it in.
    uint16_t end = options_.umb ? UPPER_LINK : TOP_OF_MEMORY;
    mcb(free_mcb, options_.umb_linked ? Mcb::MORE : Mcb::LAST, Mcb::OWNER_FREE, uint16_t(end - free_mcb - 1), nullptr);
    if (options_.umb) upper_memory();
    shell_environment(env);
    shell_psp(env);
}

// DOS=UMB: the upper memory blocks an expanded-memory manager gives DOS on
// a VGA machine with its page frame at D000h: C800h-CFFFh and E000h-EFFFh.
// Each stretch DOS cannot use is a block of its own, owner 8, "SC": from the
// link at 9FFFh over the video memory and adapters, and over the page frame.
// Free upper blocks are named by no one; the last block of all is the 'Z'.
void Builder::upper_memory()
{
    struct Stretch {
        uint16_t seg, next;
        bool locked;
    };
    const Stretch stretches[] = {{UPPER_LINK, 0xC800, true}, {0xC800, 0xCFFF, false}, {0xCFFF, 0xE000, true},
                                 {0xE000, 0xF000, false}};
    for (const Stretch& s : stretches) {
        FarPtr h = far_ptr(s.seg, 0);
        memory_.poke(h, Mcb::mcb_type, s.next == 0xF000 ? Mcb::LAST : Mcb::MORE);
        memory_.poke(h, Mcb::mcb_owner, s.locked ? Mcb::OWNER_DOS : Mcb::OWNER_FREE);
        memory_.poke(h, Mcb::mcb_size, uint16_t(s.next - s.seg - 1));
        if (s.locked) put(field_at(h, Mcb::mcb_name), std::string("SC\0\0\0\0\0\0", 8));
    }
}

// The environment COMMAND.COM builds for itself.
void Builder::shell_environment(uint16_t env)
{
    std::string comspec = std::string("COMSPEC=") + boot_drive_ + ":\\COMMAND.COM";
    std::string path = plan_.path;
    path[5] = boot_drive_;
    std::string e = comspec + '\0' + path + '\0' + '\0';
    // The primary shell of 4.00 puts no program name after its strings.
    if (!layout_.is_v2() && layout_.major != 4) e += std::string("\x01\x00", 2) + boot_drive_ + ":\\COMMAND.COM" + '\0';
    put(far_ptr(env, 0), e);
}

// The shell's PSP, and the handlers it points at.
void Builder::shell_psp(uint16_t env)
{
    FarPtr psp = far_ptr(shell_psp_, 0);
    put(field_at(psp, Psp::int20_opcode), "\xCD\x20");
    memory_.poke(psp, Psp::end_segment, TOP_OF_MEMORY);
    put(field_at(psp, Psp::cpm_call), std::string("\x9A\xF0\xFE\x1D\xF0", 5));
    const ShellPlaces& at = plan_.shell;
    memory_.poke(psp, Psp::int22_vector, far_ptr(shell_psp_, at.saved_int22));
    memory_.poke(psp, Psp::int23_vector, far_ptr(shell_psp_, at.int23));
    memory_.poke(psp, Psp::int24_vector, far_ptr(shell_psp_, at.int24));
    memory_.poke(psp, Psp::parent_psp, shell_psp_);   // /P: its own parent
    fill(field_at(psp, Psp::default_handles), Psp::default_handles.length, HANDLE_NOT_OPEN);
    put(field_at(psp, Psp::default_handles), std::string("\x01\x01\x01\x00\x02", 5));
    memory_.poke(psp, Psp::env_segment, env);
    memory_.poke(psp, Psp::caller_stack, far_ptr(shell_psp_, at.stack));
    if (layout_.psp_handle_table) {
        memory_.poke(psp, Psp::handle_count, Psp::default_handles.length);
        memory_.poke(psp, Psp::handle_table, field_at(segment_record(shell_psp_), Psp::default_handles));
        memory_.poke(psp, Psp::previous_psp, far_ptr(0xFFFF, 0xFFFF));
    }
    if (layout_.major >= 5) {
        memory_.poke(psp, Psp::dos_version, uint16_t(options_.dos_major | options_.dos_minor << 8));
    }
    put(field_at(psp, Psp::int21_retf), "\xCD\x21\xCB");
    memory_.poke(field_at(psp, Psp::fcb1), Fcb::fcb_name, "           ");   // drive 0, no name
    memory_.poke(field_at(psp, Psp::fcb2), Fcb::fcb_name, "           ");
    put(field_at(psp, Psp::tail_length), std::string("\x00\x0D", 2));
    for (uint16_t off : {at.int22, at.int23, at.int24, at.int2e, at.saved_int22}) memory_.poke8(far_ptr(shell_psp_, off), 0xCF);
}

void Builder::vectors()
{
    auto set = [&](uint8_t n, FarPtr p) { memory_.poke_far(LowMemory::vector(n), p); };
    for (unsigned n = 0; n < 0x20; ++n) set(uint8_t(n), far_ptr(ROM_SEG, ROM_IRET));
    set(0x08, far_ptr(ROM_SEG, 0xFEA5));
    set(0x09, far_ptr(ROM_SEG, 0xE987));
    set(0x10, far_ptr(ROM_SEG, 0xF065));
    set(0x11, far_ptr(ROM_SEG, 0xF84D));
    set(0x12, far_ptr(ROM_SEG, 0xF841));
    set(0x14, far_ptr(ROM_SEG, 0xE739));
    set(0x15, far_ptr(ROM_SEG, 0xF859));
    set(0x16, far_ptr(ROM_SEG, 0xE82E));
    set(0x17, far_ptr(ROM_SEG, 0xEFD2));
    set(0x18, far_ptr(0xF600, 0x0000));
    set(0x1A, far_ptr(ROM_SEG, 0xFE6E));
    set(0x1D, far_ptr(ROM_SEG, 0xF0A4));
    set(0x1E, far_ptr(0x0000, 0x0522));       // diskette parameters, copied by DOS
    set(0x1F, far_ptr(0, 0));
    // IO.SYS hooks the disk, reboot and Ctrl-Break vectors and owns INT 29h.
    set(0x13, far_ptr(BIOS_SEG, bios_stub()));
    set(0x19, far_ptr(BIOS_SEG, bios_stub()));
    set(0x1B, far_ptr(BIOS_SEG, bios_stub()));
    set(0x29, far_ptr(BIOS_SEG, bios_stub()));
    for (uint8_t n : {0x20, 0x21, 0x25, 0x26, 0x27, 0x28, 0x2A, 0x2B, 0x2C, 0x2D, 0x2F})
        set(n, dos(dos_stub()));
    set(0x22, far_ptr(shell_psp_, plan_.shell.int22));
    set(0x23, far_ptr(shell_psp_, plan_.shell.int23));
    set(0x24, far_ptr(shell_psp_, plan_.shell.int24));
    set(0x2E, far_ptr(shell_psp_, plan_.shell.int2e));
    // 0:00C0 (INT 30h/31h) holds the far jump of the CP/M-style entry.
    uint16_t cpm = dos_stub(0xCB);
    put(far_ptr(0, 0x00C0), std::string("\xEA", 1));
    memory_.poke_far(far_ptr(0, 0x00C1), dos(cpm));
    for (unsigned n = 0x70; n < 0x78; ++n) set(uint8_t(n), far_ptr(ROM_SEG, ROM_IRET));
    if (layout_.major == 4) {
        // 4.00: DOS takes divide errors; IO.SYS takes the single-step,
        // breakpoint, overflow and IRQ 7 vectors and the multiplex INT 2Fh;
        // with STACKS its stack-switching handlers in the STACKS subsegment
        // take NMI and IRQ 0 to 6.
        set(0x00, dos(dos_stub()));
        for (uint8_t n : {0x01, 0x03, 0x04, 0x0F, 0x2F}) set(n, far_ptr(BIOS_SEG, bios_stub()));
        uint16_t at = 0;
        for (uint8_t n : {0x02, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}) {
            memory_.poke8(ptr_add(stacks_code_, at), 0xCF);
            set(n, ptr_add(stacks_code_, at));
            at = uint16_t(at + 4);
        }
    }
    // Diskette parameter table (1.44M).
    put(far_ptr(0, 0x0522), std::string("\xDF\x02\x25\x02\x12\x1B\xFF\x6C\xF6\x0F\x08", 11));
}

// The List of Lists' first fields: the first memory block, then 2.x's
// allocation strategy or the scratch fields of 3.0 on, and from 4.0 the
// signature of DOS's data segment.
void Builder::lol_head()
{
    using L = ListOfLists;
    FarPtr lol = this->lol();
    memory_.poke(lol, L::first_mcb_seg, first_mcb_);
    if (layout_.is_v2()) {
        // Allocation method (first fit) and the fit pointers below the arena head.
        memory_.poke(lol, L::alloc_method_v2, 0);
        memory_.poke(lol, L::first_fit_v2, first_mcb_);
        memory_.poke(lol, L::best_fit_v2, first_mcb_);
        memory_.poke(lol, L::last_fit_v2, first_mcb_);
    } else {
        memory_.poke(lol, L::unread_con_input, 0);
        // 4.00 names no current buffer with the buffers' segment and offset FFFFh.
        memory_.poke(lol, L::current_buffer, far_ptr(layout_.major == 4 ? buffer_ring_ : 0xFFFF, 0xFFFF));
        memory_.poke(lol, L::share_retry_delay, 1);
        memory_.poke(lol, L::share_retry_count, 3);
        memory_.poke(lol, L::int21_return, dos_stub());
        memory_.poke(lol, L::oem_handler, far_ptr(0xFFFF, 0xFFFF));
    }
    if (layout_.major >= 4) {
        put(dos(0), std::string("\xE9\x00\x00", 3));
        memory_.poke(lol, L::data_version, 1);
        memory_.poke(lol, L::data_signature, "BUG ");
    }
}

// The pointers to DOS's tables and drivers, and their counts.
void Builder::lol_tables()
{
    using L = ListOfLists;
    FarPtr lol = this->lol();
    memory_.poke(lol, L::first_dpb, dpb_.front());
    memory_.poke(lol, L::first_sft_block, sft1_);
    memory_.poke(lol, L::clock_device, clock_);
    memory_.poke(lol, L::con_device, con_);
    memory_.poke(lol, layout_.lol_block_devices, uint8_t(letters_.size()));
    memory_.poke(lol, layout_.lol_max_sector, SECTOR);
    memory_.poke(lol, layout_.lol_buffers, buffers_);
    if (layout_.lol_cds) memory_.poke(lol, *layout_.lol_cds, cds_);
    if (layout_.lol_cds_count) memory_.poke(lol, *layout_.lol_cds_count, cds_count_);
    if (layout_.lol_fcbs) {
        memory_.poke(lol, *layout_.lol_fcbs, fcbs_);
        memory_.poke(lol, *layout_.lol_fcb_keep, 0);
    }
}

// The NUL device's header, the head of the device chain, in place.
void Builder::nul_device()
{
    FarPtr nul = ptr_add(lol(), layout_.lol_nul);
    memory_.poke(nul, DeviceHeader::next_device, nul_next_);
    memory_.poke(nul, DeviceHeader::attributes, 0x8004);
    memory_.poke(nul, DeviceHeader::strategy, dos_stub(0xCB));
    memory_.poke(nul, DeviceHeader::interrupt, dos_stub(0xCB));
    put(field_at(nul, DeviceHeader::device_name), "NUL     ");
}

// The fields after the NUL device, as each version has them.
void Builder::lol_tail()
{
    using L = ListOfLists;
    FarPtr lol = this->lol();
    if (layout_.is_v2()) {
        // DAY, MONTH, YEAR (since 1980) follow the NUL header.
        uint16_t date = boot_date(options_.dos_major, options_.dos_minor);
        memory_.poke(lol, L::day_v2, uint8_t(date & 0x1F));
        memory_.poke(lol, L::month_v2, uint8_t((date >> 5) & 0x0F));
        memory_.poke(lol, L::year_v2, uint8_t(date >> 9));
    }
    if (layout_.lol_joined) memory_.poke(lol, *layout_.lol_joined, 0);
    if (layout_.major >= 4) {
        memory_.poke(lol, L::buffers_count, plan_.buffers);
        memory_.poke(lol, L::lookahead_buffers, 0);
        memory_.poke(lol, L::boot_drive, uint8_t(boot_drive_ - 'A' + 1));
        memory_.poke(lol, L::dword_moves, 1);            // a 386
        memory_.poke(lol, L::extended_memory_kib, 384);
    }
    if (layout_.major == 4) {
        // The special program names after the DPBs, DOS's routine for the
        // resident IFS utilities, and no IFS driver.
        memory_.poke(lol, L::special_names_v4, special_names_);
        memory_.poke(lol, L::ifs_utility_v4, dos(dos_stub(0xCB)));
        memory_.poke(lol, L::ifs_drivers_v4, far_ptr(0xFFFF, 0xFFFF));
    }
    if (layout_.major >= 5) {
        memory_.poke(lol, L::first_umb_seg, options_.umb ? UPPER_LINK : 0xFFFF);   // the upper-memory link
        memory_.poke(lol, L::alloc_start_seg, first_mcb_);
        // DOS=HIGH: the shell is the program SYSINIT EXECed last.
        memory_.poke(lol, L::hma_exec_psp_v5, options_.high ? shell_psp_ : 0);
    }
}

// In this order: the code stubs DOS's fields point at are laid out one
// after the other.
void Builder::list_of_lists()
{
    lol_head();
    lol_tables();
    nul_device();
    lol_tail();
}

}  // namespace model::building
