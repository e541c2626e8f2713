// bench_machines: the machines of the benchmark's growth cases, made from the
// default machine by rewriting its tables in memory.bin.
//
//   bench_machines DIR WHAT COUNT [WHAT COUNT...], each change in turn:
//     mcb-chain BLOCKS      the free memory split into BLOCKS free blocks (a
//                           chain for `dosmachine show`)
//     sft-chain ENTRIES     a system file table of ENTRIES entries (at most
//                           65535): the boot blocks, then blocks of one entry
//                           each (for filecount)
//     handle-table HANDLES  the shell's handle table grown to HANDLES handles,
//                           naming the first 128 entries of the table in turn,
//                           as many as a handle byte can (for openlist)
//
// The new system file table blocks are headers only, six bytes apart, each
// claiming the one entry that the next header overlaps: a real table of that
// size would not fit in 1 MiB. They lie in a block owned by DOS at the top of
// conventional memory, so that no program's memory covers them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/chains.h"
#include "records/list_of_lists.h"
#include "records/mcb.h"
#include "records/psp.h"
#include "records/sft.h"
#include "model/building.h"

namespace {

using namespace model;

struct Block {
    uint16_t segment;   // of its header
    uint16_t size;      // paragraphs after the header
};

// The last free block of the chain (the builder leaves the last block free;
// the tables below are cut from its top).
Block last_free_block(const Machine& m)
{
    Block free{0, 0};
    ChainEnd end = walk_mcbs(m.memory, m.memory.peek(m.config.list_of_lists, ListOfLists::first_mcb_seg),
                             [&](const McbBlock& b) {
                                 if (b.owner == Mcb::OWNER_FREE) free = Block{b.seg, b.size};
                                 return true;
                             });
    if (end != ChainEnd::done)
        throw MachineError("the memory block chain does not end");
    if (free.segment == 0)
        throw MachineError("no memory block is free");
    return free;
}

void write_header(Memory& memory, uint16_t segment, uint8_t type, uint16_t owner, uint16_t size)
{
    FarPtr header = segment_record(segment);
    memory.poke(header, Mcb::mcb_type, type);
    memory.poke(header, Mcb::mcb_owner, owner);
    memory.poke(header, Mcb::mcb_size, size);
}

// A block of `paragraphs` for owner cut from the top of the last free block,
// taking its place in the chain: the segment of its first paragraph.
uint16_t cut_from_top(Machine& m, uint16_t paragraphs, uint16_t owner)
{
    Block last = last_free_block(m);
    if (last.size < paragraphs + 0x1100u)
        throw MachineError("free memory is too small for the table");
    uint8_t type = m.memory.peek(segment_record(last.segment), Mcb::mcb_type);
    uint16_t free_size = uint16_t(last.size - paragraphs - 1);
    uint16_t block = uint16_t(last.segment + 1 + free_size);
    write_header(m.memory, last.segment, Mcb::MORE, Mcb::OWNER_FREE, free_size);
    write_header(m.memory, block, type, owner, paragraphs);
    return uint16_t(block + 1);
}

void split_free_memory(Machine& m, unsigned blocks)
{
    Block last = last_free_block(m);
    if (m.memory.peek(segment_record(last.segment), Mcb::mcb_type) != Mcb::LAST)
        throw MachineError("the last memory block is not free");
    unsigned total = last.size + 1u;   // paragraphs, headers included
    if (blocks < 1 || total / blocks < 2)
        throw MachineError("free memory is too small for " + std::to_string(blocks) + " blocks");
    uint16_t step = uint16_t(total / blocks);
    uint16_t segment = last.segment;
    for (unsigned i = 0; i + 1 < blocks; ++i, segment = uint16_t(segment + step))
        write_header(m.memory, segment, Mcb::MORE, Mcb::OWNER_FREE, uint16_t(step - 1));
    write_header(m.memory, segment, Mcb::LAST, Mcb::OWNER_FREE, uint16_t(last.segment + total - segment - 1));
}

void grow_sft(Machine& m, unsigned entries)
{
    // The boot blocks, up to the last.
    FarPtr block{0};
    unsigned present = 0;
    walk_sft_blocks(m.memory, m.memory.peek(m.config.list_of_lists, ListOfLists::first_sft_block),
                    [&](FarPtr b, uint16_t count) {
                        block = b;
                        present += count;
                        return true;
                    });
    if (present == 0)
        throw MachineError("the system file table has no block");
    if (entries > 0xFFFF || entries < present)
        throw MachineError("the table can hold " + std::to_string(present) + " to 65535 entries");
    unsigned added = entries - present;
    if (added == 0)
        return;

    // Their headers in a DOS block cut from the top of the free memory.
    uint16_t headers = cut_from_top(m, uint16_t((added * SftBlock::entries + 15) / 16), Mcb::OWNER_DOS);
    uint32_t linear = uint32_t(headers) * 16;
    for (unsigned i = 0; i < added; ++i, linear += SftBlock::entries) {
        FarPtr header = far_ptr(uint16_t(linear >> 4), uint16_t(linear & 15));
        m.memory.poke(block, SftBlock::next_block, header);
        m.memory.poke(header, SftBlock::entry_count, uint16_t(1));
        block = header;
    }
    m.memory.poke(block, SftBlock::next_block, far_ptr(0xFFFF, 0xFFFF));
}

// A table of `handles` bytes in a block of the shell's at the top of
// conventional memory, as INT 21h 67h would give it one.
void grow_handle_table(Machine& m, unsigned handles)
{
    if (handles < 1 || handles > 0xFFFF)
        throw MachineError("a handle table holds 1 to 65535 handles");
    unsigned entries = 0;
    walk_sft_blocks(m.memory, m.memory.peek(m.config.list_of_lists, ListOfLists::first_sft_block),
                    [&](FarPtr, uint16_t count) {
                        entries += count;
                        return true;
                    });
    uint16_t table = cut_from_top(m, uint16_t((handles + 15) / 16), m.config.shell_psp);
    for (unsigned h = 0; h < handles; ++h)
        m.memory.poke8(far_ptr(table, uint16_t(h)), uint8_t(h % (entries < 0x80 ? entries : 0x80)));
    FarPtr psp = segment_record(m.config.shell_psp);
    m.memory.poke(psp, Psp::handle_count, uint16_t(handles));
    m.memory.poke(psp, Psp::handle_table, far_ptr(table, 0));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: bench_machines DIR WHAT COUNT [WHAT COUNT...], WHAT one of mcb-chain, sft-chain, "
                             "handle-table\n");
        return 2;
    }
    try {
        build_machine(argv[1], BuildOptions{});
        auto m = Machine::open(argv[1]);
        for (int i = 2; i + 1 < argc; i += 2) {
            std::string what = argv[i];
            unsigned count = unsigned(std::strtoul(argv[i + 1], nullptr, 10));
            if (what == "mcb-chain")
                split_free_memory(*m, count);
            else if (what == "sft-chain")
                grow_sft(*m, count);
            else if (what == "handle-table")
                grow_handle_table(*m, count);
            else
                throw MachineError("no such table: " + what);
        }
        m->save();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_machines: %s\n", e.what());
        return 2;
    }
    return 0;
}
