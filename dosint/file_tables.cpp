#include "dosint/file_tables.h"
#include "dosint/dos_services.h"
#include "runtime/runtime.h"

static FarPtr first_sft_block()
{
    return peek_far(ptr_add(get_list_of_lists(), LOL_FIRST_SFT_BLOCK));
}

// The walkers of this file stop at a block pointer whose offset word is
// 0xFFFF, whatever its segment word holds.
static bool ends_chain(FarPtr block) { return ptr_off(block) == 0xFFFF; }

uint16_t sft_total()
{
    if (_osmajor < 2) {
        rt_puts("FILES not supported in this DOS version.");
        rt_exit(0);
    }
    uint16_t total = 0;
    for (FarPtr p = first_sft_block(); !ends_chain(p); p = peek_far(ptr_add(p, SFT_BLOCK_NEXT)))
        total = uint16_t(total + peek_word(ptr_add(p, SFT_BLOCK_COUNT)));
    return total;
}

FarPtr sft_entry(uint16_t index, uint16_t entry_size)
{
    for (FarPtr p = first_sft_block(); !ends_chain(p); p = peek_far(ptr_add(p, SFT_BLOCK_NEXT))) {
        uint16_t count = peek_word(ptr_add(p, SFT_BLOCK_COUNT));
        if (count > index)
            return ptr_add(p, uint16_t(SFT_BLOCK_ENTRIES + index * entry_size));
        index = uint16_t(index - count);
    }
    return FarPtr{0};
}
