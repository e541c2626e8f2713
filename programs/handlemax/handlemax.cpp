// handlemax: gives the program a larger handle table of its own, then opens its
// own file until DOS refuses, to show the new limit.
#include "dosint/dos_services.h"
#include "dosint/file_tables.h"
#include "runtime/runtime.h"

const char program_help[] =
    "usage: handlemax count                  (HANDLEMA.COM on DOS)\n"
    "Gives itself a handle table of count handles, then opens its own file\n"
    "until DOS refuses, and reports how many opens it got (DOS 3 and later).\n"
    "Reads its PSP and the system file table. Changes only its own PSP, which\n"
    "goes when it ends.\n";

int program_main(int argc, char** argv)
{
    // DOS 2 keeps a process's 20 handles in the PSP itself and never looks
    // for a table elsewhere: there is nothing to enlarge.
    if (!Psp::has_handle_table(_osmajor))
        fatal("DOS 2 cannot give a process more than 20 handles");
    FarPtr psp = segment_record(_psp);
    uint16_t current = peek(psp, Psp::handle_count);
    uint16_t requested = argc > 1 ? uint16_t(rt_atol(argv[1])) : 0;

    rt_printf("Currently %u max file handles\n", current);
    if (requested <= current)
        fatal("nothing to do");
    if (requested > sft_total())
        fatal("FILES= too low: edit CONFIG.SYS and reboot");
    // DOS uses the table until the process ends, so it is never freed.
    FarPtr table = rt_malloc(requested);
    if (ptr_is_null(table))
        fatal("insufficient memory");

    FarPtr old_table = peek(psp, Psp::handle_table);
    for (uint16_t h = 0; h < current; ++h)
        poke_byte(ptr_add(table, h), peek_byte(ptr_add(old_table, h)));
    for (uint16_t h = current; h < requested; ++h)
        poke_byte(ptr_add(table, h), HANDLE_NOT_OPEN);
    poke(psp, Psp::handle_count, requested);
    poke(psp, Psp::handle_table, table);
    rt_printf("Max file handles increased to %u\n", requested);

    uint16_t opened = 0;
    uint16_t handle;
    while (open_handle(argv[0], 0, &handle) == 0)
        ++opened;
    rt_printf("Opened %d files\n", opened - 1);
    return 0;
}
