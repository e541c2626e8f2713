// curdirs: the current directory of every drive letter in use, with the
// words for its network, JOIN and SUBST bits.
#include "dosint/cds.h"
#include "dosint/dos_services.h"
#include "runtime/runtime.h"

const char program_help[] =
    "usage: curdirs\n"
    "Lists the current directory of every drive letter in use, with NETWORK,\n"
    "JOIN and SUBST for such drives (DOS 3 and later).\n"
    "Reads the current directory structures. Changes nothing.\n";

int program_main(int, char**)
{
    // Selecting the current drive changes nothing and tells how many letters there are.
    uint8_t letters = select_disk(get_current_drive());
    for (uint16_t drive = 0; drive < letters; ++drive) {
        FarPtr entry = cds_entry(drive);
        if (ptr_is_null(entry))
            fatal("can't get current directory structure");
        uint16_t flags = peek_word(field_at(entry, CdsEntry::drive_flags));
        if (flags == 0)
            continue;
        // The path never reads past its field, even with no zero byte in it.
        rt_printf("%c\t%-50.67Fs", 'A' + drive, field_at(entry, CdsEntry::current_path));
        if (flags & CDS_NETWORK)
            rt_printf("NETWORK ");
        if (flags & CDS_JOIN)
            rt_printf("JOIN ");
        if (flags & CDS_SUBST)
            rt_printf("SUBST");
        rt_printf("\n");
    }
    return 0;
}
