/*
 * Writes wider than a byte break down into single-byte stores, so an interrupt between them can
 * see a half-written word or pointer.
 */
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "platform/prims.h"

// Set by the start-up (start.cpp).
uint8_t _osmajor;
uint8_t _osminor;
uint16_t _psp;

void peek_bytes(FarPtr p, char* dest, uint16_t length) { prim_peek_block(p, dest, length); }

void poke_byte(FarPtr p, uint8_t value) { prim_poke8(p, value); }

void poke_word(FarPtr p, uint16_t value)
{
    prim_poke8(p, uint8_t(value));
    prim_poke8(ptr_add(p, 1), uint8_t(value >> 8));
}

void poke_far(FarPtr p, FarPtr value)
{
    // For 1234h:0010h the bytes stored are 10h, 00h, 34h, 12h.
    poke_word(p, ptr_off(value));
    poke_word(ptr_add(p, 2), ptr_seg(value));
}
