// The default bound of an emulated run, from the sizes of the machine's own
// tables: every report over tables of any size DOS allows ends well within
// it, while a chain that loops, whose blocks are counted once, stops the run
// within a fraction of a second on any machine of ordinary size.
#include <unordered_set>

#include "records/ownership.h"
#include "emu/runner.h"
#include "model/chains.h"
#include "model/layout.h"
#include "model/machine.h"

namespace emu {
namespace {

// Translated blocks, measured on the heaviest report of each table with a
// margin of about two (bench/run.sh shows the measurements):
// - the start-up and the report of a small machine; a walk of a system file
//   table chain of 65,535 blocks (filecount: 394,000);
constexpr uint64_t BASE = 800'000;
// - each further walk of the chain, a program may make a few: 6 a link;
constexpr uint64_t PER_SFT_BLOCK = 24;
// - each entry listed (systab on FILES=255, every entry in use: 570);
constexpr uint64_t PER_SFT_ENTRY = 1'200;
// - each handle listed (openlist: 210), and each block of the chain walked
//   to find its entry (5.6), up to the 128 entries a handle byte can name.
constexpr uint64_t PER_HANDLE = 450;
constexpr uint64_t PER_HANDLE_LINK = 12;
constexpr uint64_t HANDLE_LINKS = 0x80;

struct Tables {
    uint64_t sft_blocks = 0;
    uint64_t sft_entries = 0;
    uint64_t handles = 20;   // a PSP's own table; all that DOS 2 has
};

// The blocks of the system file table up to its end, or up to the first one
// seen again (a loop adds nothing past its first turn).
void measure_sft(const model::Machine& m, Tables& t)
{
    std::unordered_set<uint32_t> seen;
    const uint16_t entry_size = model::layout_for(m.config.dos_major, m.config.dos_minor, m.config.sft_entry_size).sft_entry_size;
    FarPtr first = m.memory.peek(m.config.list_of_lists, ListOfLists::first_sft_block);
    model::walk_sft_blocks(
        m.memory, first,
        [&](FarPtr block, uint16_t count) {
            if (!seen.insert(ptr_linear(block)).second)
                return false;
            ++t.sft_blocks;
            // Past its segment a block's entries wrap onto the ones before:
            // no more of them are real than the segment holds.
            uint64_t real = std::min<uint64_t>(count, (0x10000 - ptr_off(block)) / entry_size + 1);
            t.sft_entries = std::min<uint64_t>(t.sft_entries + real, 0xFFFF);
            return true;
        });
}

// The largest handle table of the machine's processes (a count from 8000h
// up lists no handle).
void measure_handles(const model::Machine& m, Tables& t)
{
    if (m.config.dos_major < 3)
        return;
    uint16_t first = m.memory.peek(m.config.list_of_lists, ListOfLists::first_mcb_seg);
    model::walk_mcbs(m.memory, first, [&](const model::McbBlock& b) {
        if (b.owner == b.data() && is_psp(m.memory, b.owner)) {
            uint16_t count = m.memory.peek(segment_record(b.owner), Psp::handle_count);
            if (count < 0x8000)
                t.handles = std::max<uint64_t>(t.handles, count);
        }
        return true;
    });
}

}  // namespace

uint64_t default_block_bound(const model::Machine& m)
{
    Tables t;
    measure_sft(m, t);
    measure_handles(m, t);
    uint64_t bound = BASE + PER_SFT_BLOCK * t.sft_blocks + PER_SFT_ENTRY * t.sft_entries +
                     t.handles * (PER_HANDLE + PER_HANDLE_LINK * std::min(t.sft_blocks, HANDLE_LINKS));
    return std::min(bound, MAX_BLOCK_BOUND);
}

}  // namespace emu
