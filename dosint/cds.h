// The current directory structures: from DOS 3 on, one CdsEntry per drive
// letter from A: on, in one array whose place and length lie in the List of
// Lists. Entries are read and written in place through the pointer
// cds_entry() gives.
#pragma once
#include <stdint.h>
#include "dosint/far_ptr.h"

// ListOfLists fields: DOS 3.0 alone keeps them at other places.
constexpr uint16_t LOL_CDS_ARRAY_V30 = 0x17;   // FarPtr; FFFF:FFFF: no table
constexpr uint16_t LOL_CDS_COUNT_V30 = 0x1B;   // byte: entries in the array
constexpr uint16_t LOL_CDS_ARRAY = 0x16;
constexpr uint16_t LOL_CDS_COUNT = 0x21;

// CdsEntry: 81 bytes in DOS 3, 88 from DOS 4 on.
constexpr uint16_t CDS3_ENTRY_SIZE = 0x51;
constexpr uint16_t CDS4_ENTRY_SIZE = 0x58;
constexpr uint16_t CDS_CURRENT_PATH = 0x00;     // zero-terminated, within the bytes before the flags
constexpr uint16_t CDS_CURRENT_PATH_SIZE = 0x43;
constexpr uint16_t CDS_DRIVE_FLAGS = 0x43;      // word; 0: the letter is not in use

// Bits of drive_flags.
constexpr uint16_t CDS_NETWORK = 0x8000;
constexpr uint16_t CDS_PHYSICAL = 0x4000;
constexpr uint16_t CDS_JOIN = 0x2000;
constexpr uint16_t CDS_SUBST = 0x1000;

// The entry of a drive (0 = A:), or the null pointer when DOS keeps none for
// it: before DOS 3, with no table, or at or beyond the table's count. The
// table's place, count and entry size are taken at the first call and kept
// for the run; the List of Lists is asked for at most once.
FarPtr cds_entry(uint16_t drive);

// Back to the state before the first call, as at the start of a run: for
// tests that make several runs in one process.
void cds_forget();
