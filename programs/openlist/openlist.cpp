// openlist: the file or device behind each handle of one process, named by its
// PSP segment (by default the program's own). The report goes to standard error.
#include "dosint/dos_services.h"
#include "dosint/file_tables.h"
#include "runtime/runtime.h"

// Shared by every call; a result stays valid until the next one.
static char name_buffer[15];

static void copy_text(const char* text)
{
    for (uint16_t i = 0; text[i] != 0; ++i)
        name_buffer[i] = text[i];
}

// The 11-character FCB-form name of the entry behind handle h of the process
// at segment psp, or "UNKNOWN". DOS 2 keeps a process's 20 handles in the PSP
// itself; later versions point to the table. DOS 6 and 7 keep the entries of
// DOS 4 and 5, and so does any later major here.
static const char* name_of_handle(uint16_t psp, uint16_t h)
{
    for (char& c : name_buffer)
        c = 0;
    FarPtr record = segment_record(psp);
    FarPtr table = field_at(record, Psp::default_handles);
    if (Psp::has_handle_table(_osmajor))
        table = peek_far(field_at(record, Psp::handle_table));
    uint16_t entry_size = SFT_VIEW_DOS4.entry_size, name_offset = SFT_VIEW_DOS4.name.offset;
    if (_osmajor == 3)
        entry_size = SFT_VIEW_DOS3.entry_size;
    else if (_osmajor < 3) {
        entry_size = SFT_VIEW_DOS2.entry_size;
        name_offset = SFT_VIEW_DOS2.name.offset;
    }
    uint8_t index = peek_byte(ptr_add(table, h));
    if (index & 0x80) {
        copy_text("UNKNOWN");
        return name_buffer;
    }
    FarPtr entry = sft_entry(index, entry_size);
    if (ptr_is_null(entry)) {
        copy_text("UNKNOWN");
        return name_buffer;
    }
    for (uint16_t i = 0; i < FCB_NAME_LENGTH; ++i)
        name_buffer[i] = char(peek_byte(ptr_add(entry, uint16_t(name_offset + i))));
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
    rt_eprintf("Files for %04X\n", psp);
    for (int16_t h = 0; h < handles; ++h)
        rt_eprintf("%2d ==> %s\n", h, name_of_handle(psp, uint16_t(h)));
    return 0;
}
