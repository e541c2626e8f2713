#include "dosint/file_tables.h"
#include "dosint/dos_services.h"
#include "records/chains.h"
#include "runtime/runtime.h"

FarPtr sft_first_block()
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
    walk_sft_blocks<UNBOUNDED>(DosMemory{}, sft_first_block(), [&](FarPtr, uint16_t count) {
        total = uint16_t(total + count);
        return true;
    });
    return total;
}

FarPtr sft_entry(FarPtr first_block, uint16_t index, uint16_t entry_size)
{
    return find_sft_entry<UNBOUNDED>(DosMemory{}, first_block, index, entry_size);
}
