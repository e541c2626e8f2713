// The tests systab makes on DOS memory to tell who owns a block or an entry,
// stated once over any reader of records: the programs' own DOS memory
// (DosMemory) or a machine's image, for dosmachine show.
#pragma once
#include <stdint.h>
#include "records/chains.h"
#include "records/far_ptr.h"
#include "records/mcb.h"
#include "records/psp.h"

// A PSP: its block's owner is the segment itself and it begins with CD 20.
template <class Memory>
bool is_psp(const Memory& m, uint16_t segment)
{
    if (m.peek(Mcb::of_block(segment), Mcb::mcb_owner) != segment)
        return false;
    return m.peek(segment_record(segment), Psp::int20_opcode) == Psp::INT20;
}

// The process of the memory block chain from first_mcb (a block that holds
// its owner's PSP) whose handle table refers to the entry with the SFT
// index, or 0 when none does. A resident program started as "TSR >FILE"
// holds on its handle 1 the entry the shell opened for the redirection, with
// the one count and the owner of the shell's orphan. A handle byte names
// entries 0 to FEh only (FFh is a free slot). From 3.0 on, where the PSP
// points at its table.
template <class Memory>
uint16_t handle_holder(const Memory& m, uint16_t first_mcb, uint16_t sfn)
{
    uint16_t holder = 0;
    if (sfn >= HANDLE_NOT_OPEN)
        return 0;
    walk_mcbs(m, first_mcb, [&](const McbBlock& b) {
        uint16_t psp = b.data();
        if (b.owner != psp || !is_psp(m, psp))
            return true;
        FarPtr table = m.peek(segment_record(psp), Psp::handle_table);
        uint16_t count = m.peek(segment_record(psp), Psp::handle_count);
        for (uint16_t h = 0; h < count; ++h)
            if (m.peek8(ptr_add(table, h)) == sfn) {
                holder = psp;
                return false;
            }
        return true;
    });
    return holder;
}

// Whether the block whose header is at mcb, of size paragraphs, holds what
// the pointer points at (its header and the paragraph just past it
// included, as systab takes it).
constexpr bool block_holds(FarPtr p, uint16_t mcb, uint16_t size)
{
    uint16_t segment = ptr_seg(p);
    return segment >= mcb && segment <= uint16_t(mcb + size);
}

// How far on from a place a name is looked for.
constexpr uint16_t NAME_SCAN_LIMIT = 1000;

// Whether the word stands at p.
template <class Memory>
bool spells(const Memory& m, FarPtr p, const char* word)
{
    for (uint16_t i = 0; word[i] != 0; ++i)
        if (m.peek8(ptr_add(p, i)) != uint8_t(word[i]))
            return false;
    return true;
}

// The first place 1 to NAME_SCAN_LIMIT - 1 bytes after from where the word
// stands; what not_found() gives when there is none.
template <class Memory, class NotFound>
FarPtr scan_for_name(const Memory& m, FarPtr from, const char* word, NotFound not_found)
{
    FarPtr p = from;
    for (uint16_t left = NAME_SCAN_LIMIT;;) {
        p = ptr_add(p, 1);
        if (--left == 0)
            return not_found();
        if (spells(m, p, word))
            return p;
    }
}
