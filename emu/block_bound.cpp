// The default bound of an emulated run, from the sizes of the machine's own
// tables: every report over tables of any size DOS allows ends well within
// it, while a chain that loops, whose blocks are counted once, stops the run
// within a fraction of a second on any machine of ordinary size. Only what
// the tables can really hold is counted, and no machine, however its tables
// claim more, raises the bound past DERIVED_BOUND_CEILING.
#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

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
//   table chain of 65,535 blocks (filecount: 525,000);
constexpr uint64_t BASE = 800'000;
// - each further walk of the chain, a program may make a few: 8 a link;
constexpr uint64_t PER_SFT_BLOCK = 24;
// - each entry listed (systab on FILES=255, every entry in use: 660);
constexpr uint64_t PER_SFT_ENTRY = 1'200;
// - each handle listed (openlist: 190, its chain walked once for all of
//   them), and each block of the chain walked to find a handle's entry (8);
//   a handle byte from 80h up names no entry, and none is looked for.
constexpr uint64_t PER_HANDLE = 450;
constexpr uint64_t PER_HANDLE_LINK = 12;
constexpr unsigned NAMED_ENTRIES = 0x80;

// Entries are numbered in a word: none past FFFEh can be named or listed.
constexpr unsigned ENTRY_NUMBERS = 0xFFFF;

struct Tables {
    uint64_t sft_blocks = 0;
    uint64_t sft_entries = 0;
    // The blocks walked to find each entry a handle byte can name: the
    // ordinal of the block that holds it, or the whole chain when none does.
    std::array<uint64_t, NAMED_ENTRIES> links_to{};
    uint64_t handle_cost = 0;
};

// The blocks of the system file table up to its end, or up to the first one
// seen again (a loop adds nothing past its first turn), and its entries as
// many as the memory they lie on holds: an entry's bytes count once however
// many blocks claim them, so that blocks laid over one another, each
// claiming FFFFh entries, hold no more than the memory under them.
void measure_sft(const model::Machine& m, Tables& t)
{
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> starts;   // of every entry counted, in memory
    unsigned index = 0;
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
            unsigned real = std::min<unsigned>(count, (0x10000 - ptr_off(block)) / entry_size + 1);
            for (unsigned i = 0; i < real && index < ENTRY_NUMBERS; ++i, ++index) {
                if (index < NAMED_ENTRIES)
                    t.links_to[index] = t.sft_blocks;
                starts.push_back(ptr_linear(SftBlock::entry(block, uint16_t(i), entry_size)));
            }
            return true;
        });
    for (unsigned i = std::min(index, NAMED_ENTRIES); i < NAMED_ENTRIES; ++i)
        t.links_to[i] = t.sft_blocks;
    // The bytes under the entries, each once, up to the end of memory: the
    // entries are of one size, so each covers up to the next one's start.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const uint64_t memory_end = m.memory.bytes.size();
    uint64_t covered_bytes = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        uint64_t end = std::min<uint64_t>(uint64_t(starts[i]) + entry_size, memory_end);
        if (i + 1 < starts.size())
            end = std::min<uint64_t>(end, starts[i + 1]);
        covered_bytes += end > starts[i] ? end - starts[i] : 0;
    }
    t.sft_entries = (covered_bytes + entry_size - 1) / entry_size;
}

// The heaviest handle table of the processes in the memory block chain: each
// handle listed, and the blocks walked to find the entry it names (a count
// from 8000h up lists no handle). At least a PSP's own 20 handles, each
// naming the farthest entry: the program's own, all that DOS 2 keeps.
void measure_handles(const model::Machine& m, Tables& t)
{
    uint64_t farthest = *std::max_element(t.links_to.begin(), t.links_to.end());
    t.handle_cost = Psp::default_handles.length * (PER_HANDLE + PER_HANDLE_LINK * farthest);
    if (m.config.dos_major < 3)
        return;
    auto cost = [&](FarPtr table, unsigned count) {
        uint64_t total = 0;
        for (unsigned h = 0; h < count; ++h) {
            uint8_t entry = m.memory.peek8(ptr_add(table, uint16_t(h)));
            total += PER_HANDLE + (entry < NAMED_ENTRIES ? PER_HANDLE_LINK * t.links_to[entry] : 0);
        }
        return total;
    };
    uint16_t first = m.memory.peek(m.config.list_of_lists, ListOfLists::first_mcb_seg);
    model::walk_mcbs(m.memory, first, [&](const model::McbBlock& b) {
        if (b.owner == b.data() && is_psp(m.memory, b.owner)) {
            FarPtr psp = segment_record(b.owner);
            uint16_t count = m.memory.peek(psp, Psp::handle_count);
            if (count < 0x8000)
                t.handle_cost = std::max(t.handle_cost, cost(m.memory.peek(psp, Psp::handle_table), count));
        }
        return t.handle_cost < DERIVED_BOUND_CEILING;
    });
}

}  // namespace

uint64_t default_block_bound(const model::Machine& m)
{
    Tables t;
    measure_sft(m, t);
    measure_handles(m, t);
    uint64_t bound = BASE + PER_SFT_BLOCK * t.sft_blocks + PER_SFT_ENTRY * t.sft_entries + t.handle_cost;
    return std::min(bound, DERIVED_BOUND_CEILING);
}

}  // namespace emu
