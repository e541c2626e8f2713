// Memory blocks of the model's DOS: the memory control block chain, and
// allocation, release and resizing (INT 21h 48h, 49h, 4Ah).
#include <algorithm>

#include "model/dos_private.h"

namespace model {

// ------------------------------------------------------------ memory walks

uint16_t Dos::first_mcb() const { return machine_.memory.peek(lol(), ListOfLists::first_mcb_seg); }

// Steps from the MCB at *seg to the next; false at the last one. A header
// that is neither 'M' nor 'Z', or one that runs past memory, is a broken chain.
bool Dos::next_mcb(uint16_t* seg, const char* doing)
{
    const Memory& m = machine_.memory;
    uint8_t type = m.peek(segment_record(*seg), Mcb::mcb_type);
    if (type != Mcb::MORE && type != Mcb::LAST)
        throw MachineError("memory control block chain broken at " + hex16(*seg) + " while " + doing);
    if (type == Mcb::LAST) return false;
    uint32_t next = uint32_t(*seg) + m.peek(segment_record(*seg), Mcb::mcb_size) + 1;
    if (next > 0xFFFF)
        throw MachineError("memory control block chain runs past memory at " + hex16(*seg) + " while " + doing);
    *seg = uint16_t(next);
    return true;
}

void Dos::check_mcb_chain(const char* doing)
{
    uint16_t seg = first_mcb();
    for (unsigned n = 0; next_mcb(&seg, doing); ++n)
        if (n > CHAIN_BOUND) throw MachineError(std::string("memory control block chain loops while ") + doing);
}

// --------------------------------------------------------------- memory

// Joins the free blocks that follow the block at seg into it, as DOS's
// allocation does; the joined block takes the type of the last one.
static DosError take_in_free_followers(Memory& m, uint16_t seg)
{
    FarPtr h = far_ptr(seg, 0);
    while (m.peek(h, Mcb::mcb_type) == Mcb::MORE) {
        uint32_t next = uint32_t(seg) + m.peek(h, Mcb::mcb_size) + 1;
        if (next > 0xFFFF) return DOS_ARENA_TRASHED;
        FarPtr nh = far_ptr(uint16_t(next), 0);
        uint8_t ntype = m.peek(nh, Mcb::mcb_type);
        if (ntype != Mcb::MORE && ntype != Mcb::LAST) return DOS_ARENA_TRASHED;
        if (m.peek(nh, Mcb::mcb_owner) != Mcb::OWNER_FREE) break;
        // The joined block must still end where the last one did: a size
        // that wraps in its 16 bits would walk back over the chain for ever.
        uint32_t joined = uint32_t(m.peek(h, Mcb::mcb_size)) + m.peek(nh, Mcb::mcb_size) + 1;
        if (joined > 0xFFFF || seg + joined + 1 > 0x10000) return DOS_ARENA_TRASHED;
        m.poke(h, Mcb::mcb_size, uint16_t(joined));
        m.poke(h, Mcb::mcb_type, ntype);
    }
    return DOS_OK;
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

DosError Dos::allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest)
{
    Memory& m = machine_.memory;
    *largest = 0;
    uint16_t seg = first_mcb();
    for (unsigned n = 0; n < CHAIN_BOUND; ++n) {
        FarPtr h = far_ptr(seg, 0);
        uint8_t type = m.peek(h, Mcb::mcb_type);
        if (type != Mcb::MORE && type != Mcb::LAST) return DOS_ARENA_TRASHED;
        if (m.peek(h, Mcb::mcb_owner) == Mcb::OWNER_FREE) {
            // Free neighbours become one block as the walk passes them.
            if (DosError e = take_in_free_followers(m, seg)) return e;
            uint16_t size = m.peek(h, Mcb::mcb_size);
            if (size >= paragraphs) {
                split_block(m, seg, paragraphs);
                m.poke(h, Mcb::mcb_owner, current_psp_);
                *segment = uint16_t(seg + 1);
                return DOS_OK;
            }
            *largest = std::max(*largest, size);
        }
        if (m.peek(h, Mcb::mcb_type) == Mcb::LAST) return DOS_INSUFFICIENT_MEMORY;
        uint32_t next = uint32_t(seg) + m.peek(h, Mcb::mcb_size) + 1;
        if (next > 0xFFFF) return DOS_ARENA_TRASHED;
        seg = uint16_t(next);
    }
    return DOS_ARENA_TRASHED;
}

DosError Dos::free_block(uint16_t segment)
{
    Memory& m = machine_.memory;
    FarPtr h = far_ptr(uint16_t(segment - 1), 0);
    uint8_t type = m.peek(h, Mcb::mcb_type);
    if (type != Mcb::MORE && type != Mcb::LAST) return DOS_INVALID_BLOCK;
    m.poke(h, Mcb::mcb_owner, Mcb::OWNER_FREE);
    return DOS_OK;
}

DosError Dos::resize_block(uint16_t segment, uint16_t paragraphs, uint16_t* largest)
{
    Memory& m = machine_.memory;
    uint16_t seg = uint16_t(segment - 1);
    FarPtr h = far_ptr(seg, 0);
    uint8_t type = m.peek(h, Mcb::mcb_type);
    if (type != Mcb::MORE && type != Mcb::LAST) return DOS_INVALID_BLOCK;
    // Take in the free blocks that follow, then cut back to the size asked for.
    if (DosError e = take_in_free_followers(m, seg)) return e;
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
