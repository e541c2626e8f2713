// Memory blocks of the model's DOS: the memory control block chain, and
// allocation, release and resizing (INT 21h 48h, 49h, 4Ah).
#include "model/dos_memory.h"

#include <algorithm>

#include "model/chains.h"
#include "model/dos.h"
#include "model/machine_files.h"

namespace model {

// ------------------------------------------------------------ memory walks

uint16_t MemoryArena::first_mcb() const { return machine_.memory.peek(lol(), ListOfLists::first_mcb_seg); }

// A chain that did not end as it should is a damaged machine: what the
// process was doing cannot go on.
void MemoryArena::refuse_broken_chain(ChainEnd end, uint16_t at, const char* doing) const
{
    if (end == ChainEnd::done || end == ChainEnd::stopped) return;
    std::string where = end == ChainEnd::loops ? "" : " at " + hex16(at);
    throw MachineError(std::string("memory control block chain ") + chain_end_words(end) + where + " while " + doing);
}

void MemoryArena::check_mcb_chain(const char* doing) const
{
    uint16_t at = 0;
    ChainEnd end = walk_mcbs(tables(), first_mcb(), [](const McbBlock&) { return true; }, &at);
    refuse_broken_chain(end, at, doing);
}

// The session's own look before and after a run, not a step of it.
std::vector<LinearRange> MemoryArena::free_memory() const
{
    const Memory& m = machine_.memory;
    std::vector<LinearRange> free;
    ChainEnd end = walk_mcbs(m, first_mcb(), [&](const McbBlock& b) {
        if (b.owner == Mcb::OWNER_FREE)
            free.push_back({uint32_t(b.seg) * 16, std::min(MEMORY_IMAGE_BYTES, (uint32_t(b.seg) + 1 + b.size) * 16)});
        return true;
    });
    if (end != ChainEnd::done) return {};
    // DOS fills every field of an entry when it opens one; an entry that
    // wraps in its segment is left out.
    uint16_t size = layout_.sft_entry_size;
    const FileTables& files = dos_.files();
    walk_sft_entries(m, files.first_sft_block(), size, [&](uint16_t, FarPtr e) {
        if (files.sft_ref(e) == 0 && uint32_t(ptr_off(e)) + size <= 0x10000)
            free.push_back({ptr_linear(e), ptr_linear(e) + size});
        return true;
    });
    std::sort(free.begin(), free.end(), [](LinearRange x, LinearRange y) { return x.begin < y.begin; });
    std::vector<LinearRange> joined;
    for (LinearRange r : free) {
        if (!joined.empty() && r.begin <= joined.back().end) joined.back().end = std::max(joined.back().end, r.end);
        else joined.push_back(r);
    }
    return joined;
}

// --------------------------------------------------------------- memory

// Joins the free blocks that follow the block at seg into it, as DOS's
// allocation does; the joined block takes the type of the last one. The
// walk goes on from each block taken in, whose own header still names the
// next one.
static DosError take_in_free_followers(Memory& m, const RunMemory& tables, uint16_t seg)
{
    FarPtr h = far_ptr(seg, 0);
    DosError result = DOS_OK;
    ChainEnd end = walk_mcbs(tables, seg, [&](const McbBlock& b) {
        if (b.seg == seg) return true;
        if (b.owner != Mcb::OWNER_FREE) return false;
        // The joined block must still end where the last one did: a size
        // that wraps in its 16 bits would walk back over the chain for ever.
        uint32_t joined = uint32_t(m.peek(h, Mcb::mcb_size)) + b.size + 1;
        if (joined > 0xFFFF || seg + joined + 1 > 0x10000) {
            result = DOS_ARENA_TRASHED;
            return false;
        }
        m.poke(h, Mcb::mcb_size, uint16_t(joined));
        m.poke(h, Mcb::mcb_type, b.type);
        return true;
    });
    if (end == ChainEnd::stopped || end == ChainEnd::done) return result;
    return DOS_ARENA_TRASHED;
}

// Cuts the block at seg down to keep paragraphs; what is left over becomes a
// free block of its own behind it, taking the block's place in the chain.
static void split_block(Memory& m, uint16_t seg, uint16_t keep)
{
    FarPtr h = far_ptr(seg, 0);
    uint16_t size = m.peek(h, Mcb::mcb_size);
    if (size <= keep)
        return;
    FarPtr rest = far_ptr(uint16_t(seg + keep + 1), 0);
    m.poke(rest, Mcb::mcb_type, m.peek8(field_at(h, Mcb::mcb_type)));
    m.poke(rest, Mcb::mcb_owner, Mcb::OWNER_FREE);
    m.poke(rest, Mcb::mcb_size, uint16_t(size - keep - 1));
    m.poke(h, Mcb::mcb_type, Mcb::MORE);
    m.poke(h, Mcb::mcb_size, keep);
}

DosError MemoryArena::allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest)
{
    Memory& m = machine_.memory;
    *largest = 0;
    DosError result = DOS_INSUFFICIENT_MEMORY;
    uint16_t upper = upper_memory_head(m, lol(), layout_.major);
    if (high_only_ && upper == NO_UPPER_MEMORY) return result;
    ChainEnd end = walk_mcbs(tables(), high_only_ ? upper : first_mcb(), [&](const McbBlock& b) {
        if (b.owner != Mcb::OWNER_FREE) return true;
        // Free neighbours become one block as the walk passes them.
        if (DosError e = take_in_free_followers(m, tables(), b.seg)) {
            result = e;
            return false;
        }
        FarPtr h = segment_record(b.seg);
        uint16_t size = m.peek(h, Mcb::mcb_size);
        if (size < paragraphs) {
            *largest = std::max(*largest, size);
            return true;
        }
        split_block(m, b.seg, paragraphs);
        m.poke(h, Mcb::mcb_owner, dos_.processes().current_psp());
        *segment = b.data();
        result = DOS_OK;
        return false;
    });
    if (end == ChainEnd::stopped || end == ChainEnd::done) return result;
    return DOS_ARENA_TRASHED;
}

DosError MemoryArena::free_block(uint16_t segment)
{
    Memory& m = machine_.memory;
    FarPtr h = far_ptr(uint16_t(segment - 1), 0);
    uint8_t type = m.peek(h, Mcb::mcb_type);
    if (type != Mcb::MORE && type != Mcb::LAST) return DOS_INVALID_BLOCK;
    m.poke(h, Mcb::mcb_owner, Mcb::OWNER_FREE);
    return DOS_OK;
}

DosError MemoryArena::resize_block(uint16_t segment, uint16_t paragraphs, uint16_t* largest)
{
    Memory& m = machine_.memory;
    uint16_t seg = uint16_t(segment - 1);
    FarPtr h = far_ptr(seg, 0);
    uint8_t type = m.peek(h, Mcb::mcb_type);
    if (type != Mcb::MORE && type != Mcb::LAST) return DOS_INVALID_BLOCK;
    // Take in the free blocks that follow, then cut back to the size asked for.
    if (DosError e = take_in_free_followers(m, tables(), seg)) return e;
    uint16_t size = m.peek(h, Mcb::mcb_size);
    DosError result = DOS_OK;
    uint16_t keep = paragraphs;
    if (paragraphs > size) {
        *largest = size;
        result = DOS_INSUFFICIENT_MEMORY;
        keep = size;
    }
    split_block(m, seg, keep);
    return result;
}
}  // namespace model
