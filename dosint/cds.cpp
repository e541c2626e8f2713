/*
 * Answers where a drive's entry lies by indexing an array in DOS memory. cds_entry() calls
 * take_lookup() while the state is initial; that copies place, count and entry size into this
 * file's variables, and later calls compute from those until cds_forget() resets the state.
 */
#include "dosint/cds.h"
#include "dosint/dos_services.h"

namespace {

// Absence is remembered too, so a lookup that found no table is not repeated.
enum CdsLookup : uint8_t { LOOKUP_INITIAL, LOOKUP_ABSENT, LOOKUP_PRESENT };

CdsLookup lookup_state = LOOKUP_INITIAL;
FarPtr cds_array;
uint8_t cds_count;
uint16_t cds_entry_size;

void take_lookup()
{
    if (_osmajor < 3) {
        lookup_state = LOOKUP_ABSENT;
        return;
    }
    lookup_state = LOOKUP_PRESENT;
    FarPtr list = get_list_of_lists();
    cds_count = peek_byte(field_at(list, ListOfLists::cds_count(_osmajor, _osminor)));
    cds_array = peek_far(field_at(list, ListOfLists::cds_array(_osmajor, _osminor)));
    if (ptr_is_no_table(cds_array))
        lookup_state = LOOKUP_ABSENT;
    cds_entry_size = CdsEntry::entry_size(_osmajor);
}

}  // namespace

FarPtr cds_entry(uint16_t drive)
{
    if (lookup_state == LOOKUP_INITIAL)
        take_lookup();
    if (lookup_state == LOOKUP_ABSENT || drive >= cds_count)
        return FarPtr{0};
    // At most 254 entries of 88 bytes: the product fits in 16 bits, the sum wraps.
    return record_at(cds_array, drive, cds_entry_size);
}

void cds_forget() { lookup_state = LOOKUP_INITIAL; }
