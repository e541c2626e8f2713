// The system block of SYSINIT as the builder fills it, right after the first
// memory block: FILES, FCBS, BUFFERS, LASTDRIVE and STACKS, each in its part.
#include <algorithm>

#include "model/builder.h"

namespace model::building {

void Builder::write_buffers(uint16_t seg, uint16_t* used)
{
    uint16_t n = plan_.buffers;
    if (layout_.major < 4) {
        // A chain of 16-byte headers, each followed by its sector.
        constexpr uint16_t size = DiskBuffer3::size + SECTOR;
        for (uint16_t i = 0; i < n; ++i) {
            FarPtr b = far_ptr(seg, uint16_t(i * size));
            memory_.poke(b, DiskBuffer3::next_buffer, i + 1 < n ? far_ptr(seg, uint16_t((i + 1) * size)) : far_ptr(0xFFFF, 0xFFFF));
            memory_.poke(b, DiskBuffer3::drive, 0xFF);   // no drive
            memory_.poke(b, DiskBuffer3::copies, 1);
        }
        buffers_ = far_ptr(seg, 0);
        *used = uint16_t(n * size);
        return;
    }
    // 4.0+: a circular list of 20-byte headers, found through an info record
    // (RBIL Table 01653); 4.x puts a one-chain hash table in front and
    // addresses the buffers from the paragraph after it.
    // With DOS=HIGH the ring lies in the HMA from FFFF:0010, its offsets
    // counted in segment FFFFh.
    constexpr uint16_t size = DiskBuffer4::size + SECTOR;
    bool hashed = layout_.major == 4;
    uint16_t ring = options_.high ? ptr_seg(HMA_START) : hashed ? uint16_t(seg + BufferInfo4::hash_entry_size / 16) : seg;
    uint16_t base = options_.high ? ptr_off(HMA_START) : 0;
    for (uint16_t i = 0; i < n; ++i) {
        FarPtr b = far_ptr(ring, uint16_t(base + i * size));
        memory_.poke(b, DiskBuffer4::next_offset, uint16_t(base + ((i + 1) % n) * size));
        memory_.poke(b, DiskBuffer4::previous_offset, uint16_t(base + ((i + n - 1) % n) * size));
        memory_.poke(b, DiskBuffer4::drive, 0xFF);
        memory_.poke(b, DiskBuffer4::copies, 1);
    }
    // The information record lies right after the List of Lists (LoL+47h),
    // in 4.00 as from 5.0 on; 4.00 reads its EMS byte as 01 without EMS and
    // does not write the hash entry's EMS page (0 here).
    FarPtr info = ptr_add(lol(), ListOfLists::buffer_info_v5);
    if (hashed) {
        FarPtr hash = far_ptr(seg, 0);
        memory_.poke(hash, BufferInfo4::ems_page, 0x0000);
        memory_.poke(hash, BufferInfo4::first_buffer, far_ptr(ring, 0));
        memory_.poke(info, BufferInfo4::hash_table, hash);
        memory_.poke(info, BufferInfo4::hash_count, 1);
        memory_.poke(info, BufferInfo4::ems_flag, 0x01);
    } else {
        memory_.poke(info, BufferInfo5::first_buffer, far_ptr(ring, base));
    }
    buffers_ = info;
    buffer_ring_ = ring;
    *used = uint16_t((hashed ? BufferInfo4::hash_entry_size : 0) + n * size);
    if (options_.high) {
        // Left here: the one-sector workspace buffer in conventional memory.
        memory_.poke(info, BufferInfo5::location, BufferInfo5::IN_HMA);
        memory_.poke(info, BufferInfo5::workspace, far_ptr(seg, 0));
        *used = SECTOR;
    }
}

// Each part of the system block follows the one before it; from 4.0 on
// each has a subsegment header in front of it.
uint16_t Builder::begin_part(char type)
{
    if (layout_.major < 4) return part_seg_;
    FarPtr h = far_ptr(part_seg_, 0);
    memory_.poke(h, SubsegmentHeader::type, uint8_t(type));
    memory_.poke(h, SubsegmentHeader::start, uint16_t(part_seg_ + 1));
    return uint16_t(part_seg_ + 1);
}

void Builder::end_part(uint16_t data_seg, uint32_t bytes)
{
    uint16_t paras = paragraphs(bytes);
    if (layout_.major >= 4) memory_.poke(segment_record(uint16_t(data_seg - 1)), SubsegmentHeader::size, paras);
    part_seg_ = uint16_t(data_seg + paras);
}

// FILES: the second SFT block, zero-filled, linked from the first.
void Builder::files_part()
{
    uint16_t s = begin_part('F');
    sft2_ = far_ptr(s, 0);
    // SYSINIT writes the offset word of the last block's link alone (FFFFh);
    // the segment word keeps what lay there before, which MS-DOS 4.00 at its
    // prompt holds as 16FBh whatever FILES, LASTDRIVE, the disks and the
    // boot drive.
    memory_.poke(sft2_, SftBlock::next_block, far_ptr(layout_.major == 4 ? 0x16FB : 0xFFFF, 0xFFFF));
    memory_.poke(sft2_, SftBlock::entry_count, uint16_t(options_.files - 5));
    end_part(s, SftBlock::entries + uint32_t(options_.files - 5) * layout_.sft_entry_size);
}

// FCBS=4,0
void Builder::fcbs_part()
{
    uint16_t s = begin_part('X');
    fcbs_ = far_ptr(s, 0);
    constexpr uint16_t count = 4;
    // 4.00 ends the FCB table's chain with 0000:FFFF.
    memory_.poke(fcbs_, SftBlock::next_block, far_ptr(layout_.major == 4 ? 0x0000 : 0xFFFF, 0xFFFF));
    memory_.poke(fcbs_, SftBlock::entry_count, count);
    for (uint16_t i = 0; i < count && layout_.major >= 4; ++i) {
        FarPtr e = ptr_add(fcbs_, uint16_t(SftBlock::entries + i * layout_.sft_entry_size));
        fill(e, layout_.sft_entry_size, 'A');
        memory_.poke(e, SftEntry::ref_count, 0);
        memory_.poke(e, layout_.sft_position, 0);
    }
    end_part(s, SftBlock::entries + uint32_t(count) * layout_.sft_entry_size);
}

// BUFFERS
void Builder::buffers_part()
{
    uint16_t s = begin_part('B');
    uint16_t used = 0;
    write_buffers(s, &used);
    end_part(s, used);
}

// LASTDRIVE: the CDS array
void Builder::cds_part()
{
    uint16_t s = begin_part('L');
    cds_ = far_ptr(s, 0);
    for (uint8_t i = 0; i < cds_count_; ++i) {
        FarPtr c = ptr_add(cds_, uint16_t(i * layout_.cds_entry_size));
        char root[4] = {char('A' + i), ':', '\\', 0};
        put(c, std::string_view(root, 4));
        auto it = std::find(letters_.begin(), letters_.end(), char('A' + i));
        if (it != letters_.end()) {
            memory_.poke(c, CdsEntry::drive_flags, CDS_PHYSICAL);
            memory_.poke(c, CdsEntry::dpb, dpb_[size_t(it - letters_.begin())]);
        }
        // 4.00 has read its boot drive's root by the time the shell runs.
        bool read = layout_.major == 4 && char('A' + i) == boot_drive_;
        memory_.poke(c, CdsEntry::dir_cluster, read ? 0x0000 : 0xFFFF);
        memory_.poke(c, CdsEntry::reserved_4b, 0xFFFF);
        memory_.poke(c, CdsEntry::user_word, 0xFFFF);
        memory_.poke(c, CdsEntry::root_length, 2);
    }
    end_part(s, uint32_t(cds_count_) * layout_.cds_entry_size);
}

// STACKS=9,128
void Builder::stacks_part()
{
    uint16_t s = begin_part('S');
    constexpr uint16_t count = 9, size = 128;
    FarPtr st = far_ptr(s, 0);
    constexpr uint16_t control = StacksHeader::control_entry_size;
    memory_.poke(st, StacksHeader::stack_count, count);
    memory_.poke(st, StacksHeader::control_bytes, uint16_t(count * control));
    memory_.poke(st, StacksHeader::stack_size, size);
    uint16_t stacks_end = StacksHeader::size + count * control + count * size;
    stacks_code_ = far_ptr(s, stacks_end);
    end_part(s, std::max(plan_.stacks_bytes, stacks_end));
}

void Builder::system_block()
{
    part_seg_ = uint16_t(first_mcb_ + 1);
    driver_parts();
    if (options_.files > 5) files_part();
    if (!layout_.is_v2()) fcbs_part();
    buffers_part();
    if (!layout_.is_v2()) cds_part();
    if (plan_.stacks) stacks_part();
    // The block DOS owns, from the first memory block to the shell's.
    uint16_t size = uint16_t(part_seg_ - first_mcb_ - 1);
    FarPtr mcb = far_ptr(first_mcb_, 0);
    memory_.poke(mcb, Mcb::mcb_type, Mcb::MORE);
    memory_.poke(mcb, Mcb::mcb_owner, Mcb::OWNER_DOS);
    memory_.poke(mcb, Mcb::mcb_size, size);
    if (layout_.major >= 5) put(field_at(mcb, Mcb::mcb_name), std::string("SD\0\0\0\0\0\0", 8));
    shell_mcb_ = part_seg_;   // INSTALL= programs come first
}

}  // namespace model::building
