// What the programs take from DOS: its version, the memory of its tables
// through far pointers, and the INT 21h services they call.
#pragma once
#include <stdint.h>
#include "dosint/far_ptr.h"
#include "dosint/records/field.h"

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

// A field of a DOS record, read or written as wide as the field is.
[[gnu::always_inline]] inline uint8_t peek(FarPtr record, ByteField f) { return peek_byte(field_at(record, f)); }
[[gnu::always_inline]] inline uint16_t peek(FarPtr record, WordField f) { return peek_word(field_at(record, f)); }
[[gnu::always_inline]] inline uint32_t peek(FarPtr record, DwordField f) { return peek_dword(field_at(record, f)); }
[[gnu::always_inline]] inline FarPtr peek(FarPtr record, FarField f) { return peek_far(field_at(record, f)); }
[[gnu::always_inline]] inline void poke(FarPtr record, ByteField f, uint8_t value) { poke_byte(field_at(record, f), value); }
[[gnu::always_inline]] inline void poke(FarPtr record, WordField f, uint16_t value) { poke_word(field_at(record, f), value); }
[[gnu::always_inline]] inline void poke(FarPtr record, FarField f, FarPtr value) { poke_far(field_at(record, f), value); }

FarPtr get_list_of_lists();                     // INT 21h AH=52h
uint8_t get_drive_params(uint8_t drive, FarPtr* dpb); // AH=32h, 1 = A:; 0xFF: invalid
uint8_t get_current_drive();                    // AH=19h, 0 = A:
uint8_t select_disk(uint8_t drive);             // AH=0Eh: number of drive letters
FarPtr get_int_vector(uint8_t n);               // AH=35h
bool open_handle(const char* path, uint8_t mode, uint16_t* handle); // AH=3Dh

// Files a program writes: each returns 0, or the DOS error code. A write
// that takes fewer bytes than given, without an error, met a full disk.
uint16_t create_file(const char* path, uint16_t attributes, uint16_t* handle);  // AH=3Ch
uint16_t write_file(uint16_t handle, const char* bytes, uint16_t length, uint16_t* written); // AH=40h
uint16_t close_file(uint16_t handle);                                           // AH=3Eh
