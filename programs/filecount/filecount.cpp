// filecount: the size of the system file table, as FILES= in CONFIG.SYS set it.
#include "dosint/file_tables.h"
#include "runtime/runtime.h"

const char program_help[] =
    "usage: filecount                        (FILECOUN.COM on DOS)\n"
    "Prints the size of the system file table: the number FILES= set.\n"
    "Reads the List of Lists and the system file table. Changes nothing.\n";

int program_main(int, char**)
{
    rt_printf("FILES=%d\n", sft_total());
    return 0;
}
