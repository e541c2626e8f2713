/*
 * The walks start at the first block the List of Lists names and follow the chain in DOS memory,
 * to add up the entries, to find one by index or to fill a cache of entry addresses. The cache
 * keeps its place between calls, so start() has to run before the first entry().
 */
#include "dosint/file_tables.h"
#include "dosint/dos_services.h"
#include "records/chains.h"
#include "runtime/runtime.h"

static FarPtr first_sft_block()
{
    return peek(get_list_of_lists(), ListOfLists::first_sft_block);
}

// Both walks go on as long as the chain does, as DOS's own do.

uint16_t sft_total()
{
    if (_osmajor < 2) {
        rt_puts("FILES not supported in this DOS version.");
        rt_exit(0);
    }
    uint16_t total = 0;
    walk_sft_blocks<UNBOUNDED>(DosMemory{}, first_sft_block(), [&](FarPtr, uint16_t count) {
        total = uint16_t(total + count);
        return true;
    });
    return total;
}

FarPtr sft_entry(uint16_t index, uint16_t entry_size)
{
    return find_sft_entry<UNBOUNDED>(DosMemory{}, first_sft_block(), index, entry_size);
}

void SftEntriesOfHandles::start(uint16_t entry_size)
{
    next_block_ = first_sft_block();
    entry_size_ = entry_size;
    known_ = 0;
    ended_ = false;
}

FarPtr SftEntriesOfHandles::entry(uint8_t index)
{
    if (index >= known_ && !ended_) {
        ChainEnd end = walk_sft_blocks<UNBOUNDED>(DosMemory{}, next_block_, [&](FarPtr block, uint16_t count) {
            for (uint16_t i = 0; i < count && known_ < 0x80; ++i)
                entries_[known_++] = SftBlock::entry(block, i, entry_size_);
            // Saved before the walk can stop, so that the next call goes on after this block and
            // enters none of its entries twice.
            next_block_ = peek(block, SftBlock::next_block);
            return known_ <= index;
        });
        ended_ = end == ChainEnd::done;
    }
    return index < known_ ? entries_[index] : FarPtr{0};
}
