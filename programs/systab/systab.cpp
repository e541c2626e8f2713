// systab: every system file table entry in use, with its owner; entries whose
// owner is no process, and orphans of the command interpreter, are released
// by lowering their reference count.
#include "dosint/dos_services.h"
#include "dosint/file_tables.h"
#include "records/ownership.h"
#include "records/mcb.h"
#include "runtime/runtime.h"

namespace {

// The owner of the memory block that holds the resident command interpreter;
// 0 until found, then kept for the run.
uint16_t shell_owner;

// False when the entries are not the size the DOS version implies: then the
// names and owners may lie elsewhere than where they are read, and lowering a
// count on their word could take a handle from an entry still in use.
bool release_allowed = true;

// The first memory control block, where the processes are looked for.
uint16_t first_mcb;

bool is_psp(uint16_t segment) { return is_psp(DosMemory{}, segment); }

// The block that the INT 2Eh handler lies in belongs to the command
// interpreter. The last block of the chain is never examined.
void find_shell_owner()
{
    FarPtr vector = get_int_vector(0x2E);
    uint16_t mcb = first_mcb;
    for (;;) {
        FarPtr header = segment_record(mcb);
        if (peek(header, Mcb::mcb_type) == Mcb::LAST)
            return;
        uint16_t size = peek(header, Mcb::mcb_size);
        if (block_holds(vector, mcb, size)) {
            shell_owner = peek(header, Mcb::mcb_owner);
            return;
        }
        mcb = uint16_t(mcb + size + 1);
    }
}

bool is_orphan(FarPtr entry)
{
    uint16_t refs = peek(entry, SftEntry::ref_count);
    if (refs == 0)
        return false;
    if (shell_owner == 0)
        find_shell_owner();
    return peek(entry, SftEntry::owner_psp) == shell_owner && refs == 1;
}

bool spells(FarPtr p, const char* word) { return spells(DosMemory{}, p, word); }

// The next position after `from`, at most NAME_SCAN_LIMIT - 1 bytes on, where
// the word stands; the program ends with status 1 when there is none.
FarPtr scan_for(FarPtr from, const char* word)
{
    return scan_for_name(DosMemory{}, from, word, []() -> FarPtr { rt_exit(1); });
}

// The distance between the names AUX and CON of the first two boot entries
// is the size of an entry as DOS lays it out.
uint16_t measured_entry_size(FarPtr first_block)
{
    FarPtr aux = scan_for(SftBlock::first_entry(first_block), "AUX");
    FarPtr con = scan_for(aux, "CON");
    return uint16_t(ptr_off(con) - ptr_off(aux));
}

// Name, size and attribute, where the version's entry keeps them.
void list_file(FarPtr entry, const SftView& view)
{
    rt_printf("%.8Fs.%.3Fs\t%10lu\t%04X\t", field_at(entry, view.name), field_at(entry, view.ext),
              peek(entry, view.size), peek(entry, view.attr));
}

bool is_device_name(FarPtr name)
{
    return spells(name, "AUX") || spells(name, "CON") || spells(name, "PRN");
}

// sfn: the entry's SFT index.
void list_entry(FarPtr entry, uint16_t sfn)
{
    FarPtr name = field_at(entry, SftEntry::fcb_name);
    uint16_t owner = peek(entry, SftEntry::owner_psp);
    list_file(entry, SFT_VIEW_DOS3);
    rt_printf("%d\t%04X\t", peek(entry, SftEntry::ref_count), owner);
    bool not_psp = !is_psp(owner);
    bool orphan = is_orphan(entry);
    if (not_psp)
        rt_printf("[NOT PSP]");
    if (orphan)
        rt_printf("[ORPHAN]");
    if (release_allowed && !is_device_name(name) && (orphan || not_psp)) {
        // A live process that still refers to it keeps it: its count is that
        // process's handle.
        uint16_t holder = handle_holder(DosMemory{}, first_mcb, sfn);
        if (holder != 0) {
            rt_printf(" [HELD BY %04X]\n", holder);
            return;
        }
        FarPtr refs = field_at(entry, SftEntry::ref_count);
        poke_word(refs, uint16_t(peek_word(refs) - 1));
        uint16_t now = peek_word(refs);
        if (now == 0)
            rt_printf(" [FREED]");
        else
            rt_printf(" [NOW %d]", now);
    }
    rt_printf("\n");
}

bool ends_listing(FarPtr next) { return ptr_seg(next) == 0 || ptr_ends_chain(next); }

}  // namespace

const char program_help[] =
    "usage: systab\n"
    "Lists each system file table entry in use: name, size, attribute, handles\n"
    "and owner. Releases those whose owner is no process [NOT PSP] and the\n"
    "shell's orphans [ORPHAN], but never AUX, CON or PRN, nor one that a live\n"
    "process's handle still refers to [HELD BY its PSP].\n"
    "Reads the system file table and the memory blocks. Changes the reference\n"
    "count of each entry it releases.\n";

int program_main(int argc, char** argv)
{
    // It takes no argument: a switch can only be a request for help, never one to release.
    if (argc > 1 && rt_is_switch(argv[1]))
        rt_help();
    FarPtr lol = get_list_of_lists();
    FarPtr block = peek(lol, ListOfLists::first_sft_block);
    first_mcb = peek(lol, ListOfLists::first_mcb_seg);
    if (ptr_is_no_table(block))
        fatal("system file table not supported");

    // A version before 2 is taken for one of the latest.
    uint16_t entry_size = _osmajor == 2   ? SFT_VIEW_DOS2.entry_size
                          : _osmajor == 3 ? SFT_VIEW_DOS3.entry_size
                                          : SFT_VIEW_DOS4.entry_size;
    uint16_t measured = measured_entry_size(block);
    if (measured != entry_size) {
        rt_puts("size based on _osmajor looks wrong");
        entry_size = measured;
        release_allowed = false;
    }

    rt_printf("Filename              Size      Attr Handles    Owner\n"
              "--------              ----      ---- -------    -----\n");
    for (uint16_t sfn = 0;;) {
        uint16_t count = peek(block, SftBlock::entry_count);
        FarPtr entry = SftBlock::first_entry(block);
        for (uint16_t i = 0; i < count; ++i, ++sfn, entry = ptr_add(entry, entry_size)) {
            if (peek(entry, SftEntry::ref_count) == 0)
                continue;
            if (_osmajor == 2) {
                list_file(entry, SFT_VIEW_DOS2);
                rt_printf("\n");
            } else {
                list_entry(entry, sfn);
            }
        }
        FarPtr next = peek(block, SftBlock::next_block);
        if (ends_listing(next))
            break;
        block = next;
    }
    return 0;
}
