// openlist: the file or device behind each handle of one process, named by its
// PSP segment (by default the program's own). The report goes to standard error.
#include "dosint/dos_services.h"
#include "dosint/file_tables.h"
#include "runtime/runtime.h"

// Where the names of a process's handles are found, read once for them all:
// its handle table, the system file table's entries and where an entry holds
// its name. DOS 2 keeps a process's 20 handles in the PSP itself;
// later versions point to the table. DOS 6 and 7 keep the entries of DOS 4
// and 5, and so does any later major here.
static struct {
    FarPtr table;
    SftEntriesOfHandles entries;
    uint16_t name_offset;
} names;

static void find_names(uint16_t psp)
{
    FarPtr record = segment_record(psp);
    names.table = field_at(record, Psp::default_handles);
    if (Psp::has_handle_table(_osmajor))
        names.table = peek_far(field_at(record, Psp::handle_table));
    uint16_t entry_size = SFT_VIEW_DOS4.entry_size;
    names.name_offset = SFT_VIEW_DOS4.name.offset;
    if (_osmajor == 3)
        entry_size = SFT_VIEW_DOS3.entry_size;
    else if (_osmajor < 3) {
        entry_size = SFT_VIEW_DOS2.entry_size;
        names.name_offset = SFT_VIEW_DOS2.name.offset;
    }
    names.entries.start(entry_size);
}

// Shared by every call; a result stays valid until the next one. Only the
// name's bytes are ever written: the byte after them stays 0.
static char name_buffer[FCB_NAME_LENGTH + 1];

// The 11-character FCB-form name of the entry behind handle h, or "UNKNOWN".
static const char* name_of_handle(uint16_t h)
{
    uint8_t index = peek_byte(ptr_add(names.table, h));
    FarPtr entry = index & 0x80 ? FarPtr{0} : names.entries.entry(index);
    if (ptr_is_null(entry))
        return "UNKNOWN";
    peek_bytes(ptr_add(entry, names.name_offset), name_buffer, FCB_NAME_LENGTH);
    return name_buffer;
}

const char program_help[] =
    "usage: openlist [segment]\n"
    "Lists the file or device behind each handle of the process whose PSP is at\n"
    "segment (hexadecimal; by default its own), on standard error.\n"
    "Reads that PSP, its handle table and the system file table. Changes nothing.\n";

int program_main(int argc, char** argv)
{
    uint16_t psp = _psp;
    // A segment that is not a hexadecimal number names no process at all.
    if (argc > 1 && !rt_scan_hex(argv[1], &psp)) {
        rt_eprintf("invalid segment: %s\n", argv[1]);
        return 1;
    }
    int16_t handles = Psp::has_handle_table(_osmajor) ? int16_t(peek_word(field_at(segment_record(psp), Psp::handle_count)))
                                                      : int16_t(Psp::default_handles.length);
    find_names(psp);
    rt_eprintf("Files for %04X\n", psp);
    for (int16_t h = 0; h < handles; ++h)
        rt_eprintf("%2d ==> %s\n", h, name_of_handle(uint16_t(h)));
    return 0;
}
