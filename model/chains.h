// One walker for each chain of DOS records in a machine's memory: memory
// control blocks, system file table blocks and entries, device drivers,
// drive parameter blocks and current directory structures. Each walker
// owns its chain's end test, the bound past which a chain is taken to loop
// and the answer for a broken chain; the callers (the model's DOS services,
// dosmachine show, the makers of leftover files, the test harness) only say
// what to do with each record and what a broken chain means to them.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "records/records.h"
#include "model/layout.h"

namespace model {

struct Memory;

// How a walk ended.
enum class ChainEnd {
    done,          // the chain's own end
    stopped,       // the visitor asked to stop
    broken,        // a record that cannot be one (an MCB neither 'M' nor 'Z')
    past_memory,   // a link past the end of memory (an MCB beyond FFFF:0000)
    loops,         // more links than the chain's bound: a loop
};

// "broken", "runs past memory", "loops": for a caller's message.
const char* chain_end_words(ChainEnd end);

// A memory control block: its segment and fields.
struct McbBlock {
    uint16_t seg;
    uint8_t type;
    uint16_t owner;
    uint16_t size;        // paragraphs
    bool last() const { return type == Mcb::LAST; }
    uint16_t data() const { return uint16_t(seg + 1); }
};

constexpr unsigned MCB_BOUND = 0x10000;   // more blocks than memory holds
// A table's entries are counted in a word and a block holds one at least:
// a chain of more blocks than a table can have entries loops.
constexpr unsigned SFT_BLOCK_BOUND = 0xFFFF;
constexpr unsigned DEVICE_BOUND = 256;
constexpr unsigned DPB_BOUND = 64;

// A visitor returns true to go on. The walk stops after the visit of the
// block where the chain breaks off (*at names it for messages).
template <class Visit>
ChainEnd walk_mcbs(const Memory& m, uint16_t first, Visit visit, uint16_t* at = nullptr);

// The blocks of the system file table from first_sft_block; a pointer whose
// offset word is FFFFh ends the chain (the test is made on the first one too).
// The chain is taken to loop past SFT_BLOCK_BOUND blocks, so that every
// table DOS allows is seen whole; a caller that reads every block stops a
// shorter loop itself at the first block seen again.
template <class Visit>   // bool visit(FarPtr block, uint16_t count)
ChainEnd walk_sft_blocks(const Memory& m, FarPtr first, Visit visit);

// Every entry of those blocks with its SFT index.
template <class Visit>   // bool visit(uint16_t index, FarPtr entry)
ChainEnd walk_sft_entries(const Memory& m, FarPtr first, uint16_t entry_size, Visit visit);

// The device drivers from the header given (NUL); an offset FFFFh ends it.
template <class Visit>   // bool visit(FarPtr header)
ChainEnd walk_devices(const Memory& m, FarPtr first, Visit visit);

// The drive parameter blocks from first_dpb; an offset FFFFh or a null
// pointer ends the chain.
template <class Visit>   // bool visit(FarPtr dpb)
ChainEnd walk_dpbs(const Memory& m, FarPtr first, FarField next_dpb, Visit visit);

// The current directory structures of the List of Lists (none before 3.0
// or when cds_array is FFFF:FFFF).
template <class Visit>   // bool visit(uint8_t drive, FarPtr entry)
ChainEnd walk_cds(const Memory& m, FarPtr list_of_lists, const Layout& layout, Visit visit);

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
// (NUL), or the null pointer; *links counts the headers looked at.
FarPtr find_char_device(const Memory& m, FarPtr first, std::string_view name8, unsigned* links = nullptr);

}  // namespace model

#include "model/chains_impl.h"
