// What the programs take from DOS: its version, the memory of its tables
// through far pointers, and the INT 21h services they call.
#pragma once
#include <stdint.h>
#include "dosint/far_ptr.h"

// Set once by the run time's start-up from INT 21h function 30h and the
// program's own PSP; every version test reads these.
extern uint8_t _osmajor;
extern uint8_t _osminor;
extern uint16_t _psp;

// DOS memory. A word is little-endian and a FarPtr is its offset word then its
// segment word; the bytes of either follow each other inside the segment.
uint8_t peek_byte(FarPtr p);
uint16_t peek_word(FarPtr p);
FarPtr peek_far(FarPtr p);
void poke_byte(FarPtr p, uint8_t value);
void poke_word(FarPtr p, uint16_t value);
void poke_far(FarPtr p, FarPtr value);
uint32_t peek_dword(FarPtr p);

FarPtr get_list_of_lists();                     // INT 21h AH=52h
uint8_t get_drive_params(uint8_t drive, FarPtr* dpb); // AH=32h, 1 = A:; 0xFF: invalid
uint8_t get_current_drive();                    // AH=19h, 0 = A:
uint8_t select_disk(uint8_t drive);             // AH=0Eh: number of drive letters
FarPtr get_int_vector(uint8_t n);               // AH=35h
bool open_handle(const char* path, uint8_t mode, uint16_t* handle); // AH=3Dh
