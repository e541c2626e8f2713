// The model's side of the walkers of records/chains.h: the same walkers in
// the model's namespace, the walk of the current directory structures (whose
// place a version's Layout gives), and the memory as a run's walks read it.
// The callers (the model's DOS services, dosmachine show, the makers of
// leftover files, the test harness) only say what to do with each record and
// what a broken chain means to them.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "records/chains.h"
#include "records/records.h"
#include "model/layout.h"

namespace model {

struct Memory;
class Dos;

using ::ChainEnd;
using ::McbBlock;
using ::MCB_BOUND;
using ::SFT_BLOCK_BOUND;
using ::DEVICE_BOUND;
using ::DPB_BOUND;
using ::walk_mcbs;
using ::walk_mcbs_with_upper;
using ::NO_UPPER_MEMORY;
using ::walk_sft_blocks;
using ::walk_sft_entries;
using ::walk_devices;
using ::walk_dpbs;

// The segment of the block that links upper memory in (List of Lists 66h,
// DOS 5 and later), or NO_UPPER_MEMORY: the walks of the whole chain,
// walk_mcbs_with_upper, go on from there.
uint16_t upper_memory_head(const Memory& m, FarPtr list_of_lists, uint8_t dos_major);

// Whether DOS lies in the high memory area (DOS=HIGH, 5.0 and later): its
// buffer information says its disk buffers are there.
bool dos_in_hma(const Memory& m, FarPtr list_of_lists, uint8_t dos_major);

// "broken", "runs past memory", "loops": for a caller's message.
const char* chain_end_words(ChainEnd end);

// The memory as the walks a program's DOS calls make read it: every link a
// walker follows is a step of the run's budget, past which the run stops
// (MachineError).
struct RunMemory {
    const Memory& memory;
    const Dos& dos;

    template <class T>
    T peek(FarPtr record, Field<T> field) const;
    void step(const char* chain) const;
};

// The entry of a drive (0 = A:) in the current directory structures of the
// List of Lists, or the null pointer: none before 3.0, none when cds_array
// is FFFF:FFFF, none at or past the table's count.
template <class Reader>
FarPtr cds_entry_at(const Reader& r, FarPtr list_of_lists, const Layout& layout, uint8_t drive);

// Every entry of those structures.
template <class Reader, class Visit>   // bool visit(uint8_t drive, FarPtr entry)
ChainEnd walk_cds(const Reader& r, FarPtr list_of_lists, const Layout& layout, Visit visit);

// The records a walk has already brought, for a caller that reads each once:
// a chain that comes back to one loops, however short the loop.
class Visited {
public:
    bool again(FarPtr p)
    {
        if (!seen_.insert(ptr_linear(p)).second) looped_ = true;
        return looped_;
    }
    // How the walk ended, counting a return as the loop it is.
    ChainEnd end(ChainEnd walked) const { return looped_ ? ChainEnd::loops : walked; }

private:
    std::unordered_set<uint32_t> seen_;
    bool looped_ = false;
};

// The character device of that 8-character name on the chain from first
// (NUL), or the null pointer.
template <class Reader>
FarPtr find_char_device(const Reader& r, FarPtr first, std::string_view name8);

}  // namespace model

#include "model/chains_impl.h"
