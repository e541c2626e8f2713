// The walkers of model/chains.h.
#pragma once
#include "model/model.h"

namespace model {

template <class Visit>
ChainEnd walk_mcbs(const Memory& m, uint16_t first, Visit visit, uint16_t* at)
{
    uint16_t seg = first;
    for (unsigned n = 0; n < MCB_BOUND; ++n) {
        if (at) *at = seg;
        FarPtr h = segment_record(seg);
        McbBlock b{seg, m.peek(h, Mcb::mcb_type), m.peek(h, Mcb::mcb_owner), m.peek(h, Mcb::mcb_size)};
        if (b.type != Mcb::MORE && b.type != Mcb::LAST) return ChainEnd::broken;
        if (!visit(b)) return ChainEnd::stopped;
        // Read again: a visitor may have joined the block with its neighbours.
        if (m.peek(h, Mcb::mcb_type) == Mcb::LAST) return ChainEnd::done;
        uint32_t next = uint32_t(seg) + m.peek(h, Mcb::mcb_size) + 1;
        if (next > 0xFFFF) return ChainEnd::past_memory;
        seg = uint16_t(next);
    }
    return ChainEnd::loops;
}

template <class Visit>
ChainEnd walk_sft_blocks(const Memory& m, FarPtr first, Visit visit)
{
    FarPtr block = first;
    for (unsigned n = 0; n < SFT_BLOCK_BOUND; ++n) {
        if (ptr_ends_chain(block)) return ChainEnd::done;
        if (!visit(block, m.peek(block, SftBlock::entry_count))) return ChainEnd::stopped;
        block = m.peek(block, SftBlock::next_block);
    }
    return ChainEnd::loops;
}

template <class Visit>
ChainEnd walk_sft_entries(const Memory& m, FarPtr first, uint16_t entry_size, Visit visit)
{
    unsigned index = 0;
    bool stopped = false, too_many = false;
    ChainEnd end = walk_sft_blocks(m, first, [&](FarPtr block, uint16_t count) {
        for (uint16_t i = 0; i < count; ++i, ++index) {
            // Entries are numbered in a word: more than that is a loop.
            if (index >= 0xFFFF) {
                too_many = true;
                return false;
            }
            if (!visit(uint16_t(index), SftBlock::entry(block, i, entry_size))) {
                stopped = true;
                return false;
            }
        }
        return true;
    });
    return too_many ? ChainEnd::loops : stopped ? ChainEnd::stopped : end;
}

template <class Visit>
ChainEnd walk_devices(const Memory& m, FarPtr first, Visit visit)
{
    FarPtr d = first;
    for (unsigned n = 0; n < DEVICE_BOUND; ++n) {
        if (ptr_ends_chain(d)) return ChainEnd::done;
        if (!visit(d)) return ChainEnd::stopped;
        d = m.peek(d, DeviceHeader::next_device);
    }
    return ChainEnd::loops;
}

template <class Visit>
ChainEnd walk_dpbs(const Memory& m, FarPtr first, FarField next_dpb, Visit visit)
{
    FarPtr d = first;
    for (unsigned n = 0; n < DPB_BOUND; ++n) {
        if (ptr_ends_chain(d) || d.raw == 0) return ChainEnd::done;
        if (!visit(d)) return ChainEnd::stopped;
        d = m.peek(d, next_dpb);
    }
    return ChainEnd::loops;
}

template <class Visit>
ChainEnd walk_cds(const Memory& m, FarPtr list_of_lists, const Layout& layout, Visit visit)
{
    if (!layout.lol_cds) return ChainEnd::done;
    FarPtr array = m.peek(list_of_lists, *layout.lol_cds);
    if (ptr_is_no_table(array)) return ChainEnd::done;
    uint8_t count = m.peek(list_of_lists, *layout.lol_cds_count);
    for (uint8_t d = 0; d < count; ++d)
        if (!visit(d, record_at(array, d, layout.cds_entry_size))) return ChainEnd::stopped;
    return ChainEnd::done;
}

}  // namespace model
