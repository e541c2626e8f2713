// The current directory structures: from DOS 3 on, one CdsEntry per drive
// letter from A: on, in one array whose place and length lie in the List of
// Lists (the records are in records/). Entries are read and written in
// place through the pointer cds_entry() gives.
#pragma once
#include <stdint.h>
#include "records/far_ptr.h"
#include "records/cds.h"
#include "records/list_of_lists.h"

// The entry of a drive (0 = A:), or the null pointer when DOS keeps none for
// it: before DOS 3, with no table, or at or beyond the table's count. The
// table's place, count and entry size are taken at the first call and kept
// for the run; the List of Lists is asked for at most once.
FarPtr cds_entry(uint16_t drive);

// Back to the state before the first call, as at the start of a run: for
// tests that make several runs in one process.
void cds_forget();
