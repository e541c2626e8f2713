// The walkers of the system file table that the programs share. The records
// themselves (List of Lists, SftBlock, SftEntry, Psp) are in records/.
#pragma once
#include <stdint.h>
#include "records/far_ptr.h"
#include "records/list_of_lists.h"
#include "records/psp.h"
#include "records/sft.h"

// The number of entries in the whole system file table. Under DOS 1 it
// prints its message and ends the program with status 0 instead.
uint16_t sft_total();

// The entry with the given SFT index, or the null pointer when the chain ends
// before it.
FarPtr sft_entry(uint16_t index, uint16_t entry_size);

// The entries a process's handles name (the SFT indexes below 80h that a
// handle byte can hold), found as far as the largest index asked for so far:
// however many handles are looked up, each link of the chain is followed
// once, from the first block the List of Lists gives at start().
class SftEntriesOfHandles {
public:
    void start(uint16_t entry_size);
    // index below 80h; the null pointer when the chain ends before it.
    FarPtr entry(uint8_t index);

private:
    FarPtr next_block_;      // where the walk goes on
    uint16_t entry_size_;
    uint8_t known_;          // entries_[0, known_) are found
    bool ended_;
    FarPtr entries_[0x80];
};
