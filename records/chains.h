// One walker for each chain of DOS records: memory control blocks, system
// file table blocks and entries, device drivers and drive parameter blocks.
// A walker owns its chain's end test, the bound past which the chain is taken
// to loop, the charge of each link to the reader's meter and the answer for a
// broken chain; its caller only says what to do with each record.
//
// A walker reads through any reader of records, r.peek(record, field): the
// programs' own DOS memory (DosMemory) or a machine's image. A reader that
// keeps a meter, r.step(chain), is charged one step for every link followed.
#pragma once
#include <stdint.h>
#include "records/device.h"
#include "records/far_ptr.h"
#include "records/mcb.h"
#include "records/sft.h"

// How a walk ended.
enum class ChainEnd : uint8_t {
    done,          // the chain's own end
    stopped,       // the visitor asked to stop
    broken,        // a record that cannot be one (an MCB neither 'M' nor 'Z')
    past_memory,   // a link past the end of memory (an MCB beyond FFFF:0000)
    loops,         // more links than the chain's bound: a loop
};

// The bounds are set so that the largest tables DOS allows are always seen
// whole; a chain longer than its bound can only be one that loops.
constexpr unsigned MCB_BOUND = 0x10000;   // more blocks than memory holds
// A table's entries are counted in a word and a block holds one at least:
// a chain of more blocks than a table can have entries loops.
constexpr unsigned SFT_BLOCK_BOUND = 0xFFFF;
constexpr unsigned DEVICE_BOUND = 256;
// A block's drive field is one byte: a chain of DOS's names each drive once
// (DOS itself keeps at most 26), so one of more blocks than the byte can
// name loops or runs through memory that holds none.
constexpr unsigned DPB_BOUND = 256;
// For a walk that goes on as long as the chain does, as DOS's own walks do:
// a program over a table that loops runs on until its platform stops it.
constexpr unsigned UNBOUNDED = 0;

// One link followed, charged to the reader's meter if it keeps one.
template <class Reader>
inline void charge_link(const Reader& r, const char* chain)
{
    if constexpr (requires { r.step(chain); })
        r.step(chain);
}

// A memory control block: its segment and fields.
struct McbBlock {
    uint16_t seg;
    uint8_t type;
    uint16_t owner;
    uint16_t size;        // paragraphs
    bool last() const { return type == Mcb::LAST; }
    uint16_t data() const { return uint16_t(seg + 1); }
};

// The blocks from the header at first; a visitor returns true to go on. The
// walk stops after the visit of the block where the chain breaks off (*at
// names it for messages).
template <class Reader, class Visit>   // bool visit(const McbBlock&)
ChainEnd walk_mcbs(const Reader& r, uint16_t first, Visit visit, uint16_t* at = nullptr)
{
    uint16_t seg = first;
    for (unsigned n = 0; n < MCB_BOUND; ++n) {
        if (at) *at = seg;
        FarPtr h = segment_record(seg);
        McbBlock b{seg, r.peek(h, Mcb::mcb_type), r.peek(h, Mcb::mcb_owner), r.peek(h, Mcb::mcb_size)};
        if (b.type != Mcb::MORE && b.type != Mcb::LAST) return ChainEnd::broken;
        charge_link(r, "memory control block chain");
        if (!visit(b)) return ChainEnd::stopped;
        // Read again: a visitor may have joined the block with its neighbours.
        if (r.peek(h, Mcb::mcb_type) == Mcb::LAST) return ChainEnd::done;
        uint32_t next = uint32_t(seg) + r.peek(h, Mcb::mcb_size) + 1;
        if (next > 0xFFFF) return ChainEnd::past_memory;
        seg = uint16_t(next);
    }
    return ChainEnd::loops;
}

// The blocks of the system file table from first_sft_block; a pointer whose
// offset word is FFFFh ends the chain (the test is made on the first one too).
// The chain is taken to loop past SFT_BLOCK_BOUND blocks, so that every
// table DOS allows is seen whole; a caller that reads every block stops a
// shorter loop itself at the first block seen again.
template <unsigned bound = SFT_BLOCK_BOUND, class Reader, class Visit>   // bool visit(FarPtr block, uint16_t count)
ChainEnd walk_sft_blocks(const Reader& r, FarPtr first, Visit visit)
{
    FarPtr block = first;
    for (unsigned n = 0; bound == UNBOUNDED || n < bound; ++n) {
        if (ptr_ends_chain(block)) return ChainEnd::done;
        charge_link(r, "system file table chain");
        if (!visit(block, r.peek(block, SftBlock::entry_count))) return ChainEnd::stopped;
        block = r.peek(block, SftBlock::next_block);
    }
    return ChainEnd::loops;
}

// From DOS 5 on the chain may go on into upper memory: DOS keeps a block at
// the last paragraph of conventional memory (List of Lists 66h names it,
// FFFFh when there is none) that links the upper-memory blocks in. Linked,
// the chain runs through it; unlinked, the last conventional block is a 'Z'
// that ends right at it. This walk sees every block either way: after a 'Z'
// that ends at upper it goes on from there (upper = NO_UPPER_MEMORY: the
// chain alone).
constexpr uint16_t NO_UPPER_MEMORY = 0xFFFF;

template <class Reader, class Visit>   // bool visit(const McbBlock&)
ChainEnd walk_mcbs_with_upper(const Reader& r, uint16_t first, uint16_t upper, Visit visit, uint16_t* at = nullptr)
{
    bool reached = false;
    uint32_t end = 0;
    ChainEnd how = walk_mcbs(r, first, [&](const McbBlock& b) {
        if (b.seg == upper) reached = true;
        end = uint32_t(b.seg) + b.size + 1;
        return visit(b);
    }, at);
    if (how != ChainEnd::done || upper == NO_UPPER_MEMORY || reached || end != upper) return how;
    return walk_mcbs(r, upper, visit, at);
}

// The entry of an SFT index (the entries of the whole chain numbered from 0
// in chain order), or the null pointer when the chain ends before it.
template <unsigned bound = SFT_BLOCK_BOUND, class Reader>
FarPtr find_sft_entry(const Reader& r, FarPtr first, uint16_t index, uint16_t entry_size)
{
    FarPtr block{0};
    bool found = false;
    walk_sft_blocks<bound>(r, first, [&](FarPtr b, uint16_t count) {
        block = b;
        found = count > index;
        if (!found)
            index = uint16_t(index - count);
        return !found;
    });
    return found ? SftBlock::entry(block, index, entry_size) : FarPtr{0};
}

// Every entry of those blocks with its SFT index; each entry looked at is a
// link of its own.
template <class Reader, class Visit>   // bool visit(uint16_t index, FarPtr entry)
ChainEnd walk_sft_entries(const Reader& r, FarPtr first, uint16_t entry_size, Visit visit)
{
    unsigned index = 0;
    bool stopped = false, too_many = false;
    ChainEnd end = walk_sft_blocks(r, first, [&](FarPtr block, uint16_t count) {
        for (uint16_t i = 0; i < count; ++i, ++index) {
            // Entries are numbered in a word: more than that is a loop.
            if (index >= 0xFFFF) {
                too_many = true;
                return false;
            }
            charge_link(r, "system file table chain");
            if (!visit(uint16_t(index), SftBlock::entry(block, i, entry_size))) {
                stopped = true;
                return false;
            }
        }
        return true;
    });
    return too_many ? ChainEnd::loops : stopped ? ChainEnd::stopped : end;
}

// The device drivers from the header given (NUL); an offset FFFFh ends it.
template <class Reader, class Visit>   // bool visit(FarPtr header)
ChainEnd walk_devices(const Reader& r, FarPtr first, Visit visit)
{
    FarPtr d = first;
    for (unsigned n = 0; n < DEVICE_BOUND; ++n) {
        if (ptr_ends_chain(d)) return ChainEnd::done;
        charge_link(r, "device chain");
        if (!visit(d)) return ChainEnd::stopped;
        d = r.peek(d, DeviceHeader::next_device);
    }
    return ChainEnd::loops;
}

// The drive parameter blocks from first_dpb, the next pointer where the
// version keeps it; an offset FFFFh or a null pointer ends the chain.
template <class Reader, class Visit>   // bool visit(FarPtr dpb)
ChainEnd walk_dpbs(const Reader& r, FarPtr first, FarField next_dpb, Visit visit)
{
    FarPtr d = first;
    for (unsigned n = 0; n < DPB_BOUND; ++n) {
        if (ptr_ends_chain(d) || ptr_is_null(d)) return ChainEnd::done;
        charge_link(r, "drive parameter block chain");
        if (!visit(d)) return ChainEnd::stopped;
        d = r.peek(d, next_dpb);
    }
    return ChainEnd::loops;
}
