// The builder of machines, shared by its files: builder.cpp lays out the
// drives, devices and DPBs and puts the machine together; builder_system.cpp
// fills SYSINIT's system block; builder_areas.cpp fills DOS's other data
// areas, the shell, the BIOS data area and the vectors. Not part of the
// model's interface.
#pragma once
#include <string>
#include <vector>

#include "model/disk_format.h"
#include "model/layout.h"
#include "model/building.h"
#include "model/versions.h"

namespace model::building {

constexpr uint16_t BIOS_SEG = 0x0070;     // IO.SYS
constexpr uint16_t ROM_SEG = 0xF000;
constexpr uint16_t ROM_IRET = 0xFF53;     // the BIOS's dummy handler
constexpr uint16_t TOP_OF_MEMORY = 0xA000;
constexpr uint16_t UPPER_LINK = TOP_OF_MEMORY - 1;   // DOS=UMB: the block linking upper memory in
constexpr uint16_t SECTOR = 512;
constexpr FarPtr HMA_START = far_ptr(0xFFFF, 0x0010);   // linear 100000h: the first byte of the HMA

// The row of a version the builder lays out, with its plan; any other
// version is refused.
const DosVersion& version_to_build(uint8_t major, uint8_t minor);

// A RAM drive of kib KiB as its driver formats it: 512-byte sectors, one per
// cluster, one reserved, one FAT, 64 root entries, media F8h.
Geometry ram_drive_geometry(uint16_t kib);
uint16_t paragraphs(uint32_t bytes);

class Builder {
public:
    Builder(Memory& m, const BuildOptions& o)
        : memory_(m), options_(o), version_(version_to_build(o.dos_major, o.dos_minor)),
          layout_(layout_for(o.dos_major, o.dos_minor, o.sft_entry_size)), plan_(*version_.plan)
    {
        // 2.x keeps the first SFT block right below the allocation variables
        // and the List of Lists, so larger entries push the List on.
        if (layout_.is_v2()) plan_.lol_off = uint16_t(plan_.sft1_off + SftBlock::entries + 5 * layout_.sft_entry_size + 9);
        if (o.high) plan_.kernel_paras = plan_.high_kernel_paras;
    }

    Config build();

private:
    FarPtr dos(uint16_t off) const { return far_ptr(plan_.dos_seg, off); }
    FarPtr lol() const { return far_ptr(plan_.dos_seg, plan_.lol_off); }
    void put(FarPtr p, std::string_view bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i) memory_.poke8(ptr_add(p, uint16_t(i)), uint8_t(bytes[i]));
    }
    void fill(FarPtr p, uint32_t n, uint8_t v)
    {
        for (uint32_t i = 0; i < n; ++i) memory_.poke8(ptr_add(p, uint16_t(i)), v);
    }
    // Sequential stubs of code: a handler is an IRET (or RETF for drivers).
    uint16_t dos_stub(uint8_t opcode = 0xCF)
    {
        uint16_t off = dos_code_;
        memory_.poke8(dos(off), opcode);
        dos_code_ += 4;
        return off;
    }
    uint16_t bios_stub(uint8_t opcode = 0xCF)
    {
        uint16_t off = bios_code_;
        memory_.poke8(far_ptr(BIOS_SEG, off), opcode);
        bios_code_ += 4;
        return off;
    }

    void check_options();
    void check_drivers() const;
    void layout_drives();
    void bios_data_and_rom();
    void devices();
    void dpbs();
    void system_block();
    void unread_floppy_dpb(FarPtr d);
    FarPtr driver_dpb(uint16_t seg, size_t index, FarPtr device);
    void driver_parts();
    void installed_programs();
    void driver_vectors();
    uint16_t begin_part(char type);
    void end_part(uint16_t data_seg, uint32_t bytes);
    void files_part();
    void fcbs_part();
    void buffers_part();
    void cds_part();
    void stacks_part();
    void sft_boot_entries();
    void shell();
    void upper_memory();
    void shell_environment(uint16_t env);
    void shell_psp(uint16_t env);
    void vectors();
    void list_of_lists();
    void lol_head();
    void lol_tables();
    void nul_device();
    void lol_tail();
    void write_sft_device(FarPtr entry, FarPtr device, uint16_t ref, uint16_t mode);
    void write_buffers(uint16_t seg, uint16_t* used);

    Memory& memory_;
    const BuildOptions& options_;
    const DosVersion& version_;
    Layout layout_;
    Plan plan_;

    uint16_t dos_code_ = 0x1000;
    uint16_t bios_code_ = 0x0300;
    std::vector<char> letters_;       // drives with a DPB, A: and B: always, then the drivers'
    size_t io_units_ = 0;             // of which IO.SYS's disk driver has the first
    std::string stands_for_;          // per driver letter: the floppy drive it is, or 0 (a RAM drive)
    std::vector<Geometry> geometry_;
    uint8_t floppies_ = 0;
    uint8_t floppy_letter_ = 0;       // 0000:0504: 0 = A:, 1 = B:
    uint8_t cds_count_ = 0;
    char boot_drive_ = 'A';

    std::vector<FarPtr> device_chain_;   // CON AUX PRN CLOCK$ disk COM1 LPT1 ...
    FarPtr con_, aux_, prn_, clock_, disk_;
    FarPtr nul_next_{0};               // the device NUL links to: the last driver loaded
    uint16_t ansi_seg_ = 0;            // a console driver's code, whose handlers take vectors
    std::vector<FarPtr> dpb_;
    uint16_t part_seg_ = 0;            // where the next part of the system block goes
    uint16_t first_mcb_ = 0, shell_mcb_ = 0, shell_psp_ = 0, env_mcb_ = 0;
    uint16_t sysinit_psp_ = 0;
    uint16_t special_names_ = 0;       // 4.00: the list's offset in DOS's segment
    FarPtr sft1_, sft2_{0}, fcbs_{0}, cds_{0}, buffers_{0};
    uint16_t buffer_ring_ = 0xFFFF;     // the segment the disk buffers are addressed from
    FarPtr stacks_code_{0};            // after the stacks: the handlers of the STACKS subsegment
};

}  // namespace model::building
