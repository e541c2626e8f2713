/* The near heap, laid out alike on both targets so that a request fits on
   one exactly when it fits on the other: from HEAP_START in the program's
   segment up to STACK_RESERVE bytes below the stack that DOS set up for the
   .COM, and never past the program's block. The .COM's code, data and BSS
   end below HEAP_START (com.ld checks it). Plain macros: crt0.S reads them. */
#ifndef DOSINT_TARGET_HEAP_H
#define DOSINT_TARGET_HEAP_H

#define HEAP_START 0x6000
#define STACK_RESERVE 0x1000
/* What the start-up says when the block has no room for the stack. */
#define NO_ROOM_TEXT "Not enough memory"

#ifndef __ASSEMBLER__
#include <stdint.h>
#include "records/far_ptr.h"

/* The start-up's test (crt0.S makes it on DOS): the block holds the BSS,
   ending at bss_end, and STACK_RESERVE bytes of stack above it. */
inline bool room_for_stack(uint16_t initial_sp, uint16_t bss_end)
{
    return initial_sp >= STACK_RESERVE && initial_sp - STACK_RESERVE >= bss_end;
}

/* initial_sp: SP as DOS starts the .COM; block_end: the segment just past
   the program's block (PSP:0002). */
inline void heap_area_of(uint16_t psp, uint16_t initial_sp, uint16_t block_end, FarPtr* start, uint16_t* length)
{
    uint32_t top = initial_sp;
    uint32_t block_bytes = block_end > psp ? uint32_t(block_end - psp) * 16 : 0;
    if (block_bytes < top)
        top = block_bytes;
    top = top > STACK_RESERVE ? top - STACK_RESERVE : 0;
    *start = far_ptr(psp, HEAP_START);
    *length = top > HEAP_START ? uint16_t(top - HEAP_START) : 0;
}
#endif

#endif
