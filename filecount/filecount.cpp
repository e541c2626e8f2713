// filecount: the size of the system file table, as FILES= in CONFIG.SYS set it.
#include "dosint/file_tables.h"
#include "runtime/runtime.h"

int program_main(int, char**)
{
    rt_printf("FILES=%d\n", sft_total());
    return 0;
}
