// DOS memory through far pointers, the one way every layer above the target
// reads and writes it. A word is little-endian and a FarPtr is its offset
// word then its segment word; the bytes of either follow each other inside
// the segment (a word at offset FFFFh wraps to offset 0).
#pragma once
#include <stdint.h>
#include "records/far_ptr.h"
#include "records/field.h"
#include "platform/prims.h"

// Each a call of the target's reader, with nothing around it.
[[gnu::always_inline]] inline uint8_t peek_byte(FarPtr p) { return prim_peek8(p); }
[[gnu::always_inline]] inline uint16_t peek_word(FarPtr p) { return prim_peek16(p); }
// The offset word, then the segment word: the dword's low and high words.
[[gnu::always_inline]] inline FarPtr peek_far(FarPtr p) { return FarPtr{prim_peek32(p)}; }
[[gnu::always_inline]] inline uint32_t peek_dword(FarPtr p) { return prim_peek32(p); }
// length bytes from p on (the offset wrapping inside the segment) into a
// buffer of the program's own.
void peek_bytes(FarPtr p, char* dest, uint16_t length);
void poke_byte(FarPtr p, uint8_t value);
void poke_word(FarPtr p, uint16_t value);
void poke_far(FarPtr p, FarPtr value);

// A field of a DOS record, read or written as wide as the field is.
[[gnu::always_inline]] inline uint8_t peek(FarPtr record, ByteField f) { return peek_byte(field_at(record, f)); }
[[gnu::always_inline]] inline uint16_t peek(FarPtr record, WordField f) { return peek_word(field_at(record, f)); }
[[gnu::always_inline]] inline uint32_t peek(FarPtr record, DwordField f) { return peek_dword(field_at(record, f)); }
[[gnu::always_inline]] inline FarPtr peek(FarPtr record, FarField f) { return peek_far(field_at(record, f)); }
[[gnu::always_inline]] inline void poke(FarPtr record, ByteField f, uint8_t value) { poke_byte(field_at(record, f), value); }
[[gnu::always_inline]] inline void poke(FarPtr record, WordField f, uint16_t value) { poke_word(field_at(record, f), value); }
[[gnu::always_inline]] inline void poke(FarPtr record, FarField f, FarPtr value) { poke_far(field_at(record, f), value); }

// The programs' DOS memory as a reader of records, for the rules written
// once for it and for a machine's image (records/ownership.h).
struct DosMemory {
    [[gnu::always_inline]] uint8_t peek8(FarPtr p) const { return peek_byte(p); }
    template <class T>
    [[gnu::always_inline]] auto peek(FarPtr record, Field<T> f) const { return ::peek(record, f); }
};
