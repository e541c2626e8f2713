// bench_machines: the machines of the benchmark's growth cases, made from the
// default machine by rewriting its tables in memory.bin.
//
//   bench_machines mcb-chain DIR BLOCKS    the free memory split into BLOCKS
//                                          free blocks (a chain for `dosmachine show`)
//   bench_machines sft-chain DIR ENTRIES   a system file table of ENTRIES entries
//                                          (at most 65535): the boot blocks, then
//                                          blocks of one entry each (for filecount)
//
// The new system file table blocks are headers only, six bytes apart, each
// claiming the one entry that the next header overlaps: a real table of that
// size would not fit in 1 MiB. They lie in a block owned by DOS at the top of
// conventional memory, so that no program's memory covers them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dosint/records/list_of_lists.h"
#include "dosint/records/mcb.h"
#include "dosint/records/sft.h"
#include "model/model.h"

namespace {

using namespace model;

struct Block {
    uint16_t segment;   // of its header
    uint16_t size;      // paragraphs after the header
};

// The last block of the chain, which the builder leaves free.
Block last_block(const Machine& m)
{
    uint16_t segment = m.memory.peek(m.config.list_of_lists, ListOfLists::first_mcb_seg);
    while (m.memory.peek(segment_record(segment), Mcb::mcb_type) != Mcb::LAST)
        segment = uint16_t(segment + 1 + m.memory.peek(segment_record(segment), Mcb::mcb_size));
    Block last{segment, m.memory.peek(segment_record(segment), Mcb::mcb_size)};
    if (m.memory.peek(segment_record(segment), Mcb::mcb_owner) != Mcb::OWNER_FREE)
        throw MachineError("the last memory block is not free");
    return last;
}

void write_header(Memory& memory, uint16_t segment, uint8_t type, uint16_t owner, uint16_t size)
{
    FarPtr header = segment_record(segment);
    memory.poke(header, Mcb::mcb_type, type);
    memory.poke(header, Mcb::mcb_owner, owner);
    memory.poke(header, Mcb::mcb_size, size);
}

void split_free_memory(Machine& m, unsigned blocks)
{
    Block last = last_block(m);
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
    FarPtr block = m.memory.peek(m.config.list_of_lists, ListOfLists::first_sft_block);
    unsigned present = 0;
    for (;;) {
        present += m.memory.peek(block, SftBlock::entry_count);
        FarPtr next = m.memory.peek(block, SftBlock::next_block);
        if (ptr_off(next) == 0xFFFF)
            break;
        block = next;
    }
    if (entries > 0xFFFF || entries < present)
        throw MachineError("the table can hold " + std::to_string(present) + " to 65535 entries");
    unsigned added = entries - present;
    if (added == 0)
        return;

    // Their headers in a DOS block cut from the top of the free memory.
    Block last = last_block(m);
    uint16_t paragraphs = uint16_t((added * SftBlock::entries + 15) / 16);
    if (last.size < paragraphs + 0x1100u)
        throw MachineError("free memory is too small for the table");
    uint16_t free_size = uint16_t(last.size - paragraphs - 1);
    uint16_t dos_block = uint16_t(last.segment + 1 + free_size);
    write_header(m.memory, last.segment, Mcb::MORE, Mcb::OWNER_FREE, free_size);
    write_header(m.memory, dos_block, Mcb::LAST, Mcb::OWNER_DOS, paragraphs);

    uint32_t linear = uint32_t(dos_block + 1) * 16;
    for (unsigned i = 0; i < added; ++i, linear += SftBlock::entries) {
        FarPtr header = far_ptr(uint16_t(linear >> 4), uint16_t(linear & 15));
        m.memory.poke(block, SftBlock::next_block, header);
        m.memory.poke(header, SftBlock::entry_count, uint16_t(1));
        block = header;
    }
    m.memory.poke(block, SftBlock::next_block, far_ptr(0xFFFF, 0xFFFF));
}

}  // namespace

int main(int argc, char** argv)
{
    std::string what = argc == 4 ? argv[1] : "";
    if (what != "mcb-chain" && what != "sft-chain") {
        std::fprintf(stderr, "usage: bench_machines mcb-chain DIR BLOCKS | sft-chain DIR ENTRIES\n");
        return 2;
    }
    try {
        unsigned count = unsigned(std::strtoul(argv[3], nullptr, 10));
        build_machine(argv[2], BuildOptions{});
        auto m = Machine::open(argv[2]);
        if (what == "mcb-chain")
            split_free_memory(*m, count);
        else
            grow_sft(*m, count);
        m->save();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_machines: %s\n", e.what());
        return 2;
    }
    return 0;
}
