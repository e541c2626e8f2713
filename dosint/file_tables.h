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

// The first block of the system file table, as the List of Lists gives it.
FarPtr sft_first_block();

// The entry with the given SFT index in the chain from first_block, or the
// null pointer when the chain ends before it.
FarPtr sft_entry(FarPtr first_block, uint16_t index, uint16_t entry_size);
