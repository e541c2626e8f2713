#include "dosint/file_tables.h"
#include "dosint/dos_services.h"
#include "runtime/runtime.h"

static FarPtr first_sft_block()
{
    return peek(get_list_of_lists(), ListOfLists::first_sft_block);
}


uint16_t sft_total()
{
    if (_osmajor < 2) {
        rt_puts("FILES not supported in this DOS version.");
        rt_exit(0);
    }
    uint16_t total = 0;
    for (FarPtr p = first_sft_block(); !ptr_ends_chain(p); p = peek(p, SftBlock::next_block))
        total = uint16_t(total + peek(p, SftBlock::entry_count));
    return total;
}

FarPtr sft_entry(uint16_t index, uint16_t entry_size)
{
    for (FarPtr p = first_sft_block(); !ptr_ends_chain(p); p = peek(p, SftBlock::next_block)) {
        uint16_t count = peek(p, SftBlock::entry_count);
        if (count > index)
            return SftBlock::entry(p, index, entry_size);
        index = uint16_t(index - count);
    }
    return FarPtr{0};
}
