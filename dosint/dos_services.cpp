/*
 * Reads and writes values in DOS memory through far pointers, building words, doublewords and
 * pointers from single-byte primitives, and hands the DOS calls on to the target's prim_
 * functions. Multi-byte values lie low byte first: bytes 34 12 read as the word 1234h.
 */
#include "dosint/dos_services.h"
#include "target/prims.h"

uint8_t _osmajor;
uint8_t _osminor;
uint16_t _psp;

uint8_t peek_byte(FarPtr p) { return prim_peek8(p); }

uint16_t peek_word(FarPtr p)
{
    return uint16_t(prim_peek8(p) | (prim_peek8(ptr_add(p, 1)) << 8));
}

// The offset word lies first and the segment word two bytes on: bytes 78 56 34 12 give 1234:5678.
FarPtr peek_far(FarPtr p)
{
    return far_ptr(peek_word(ptr_add(p, 2)), peek_word(p));
}

uint32_t peek_dword(FarPtr p)
{
    // The high word is widened before the shift; a 16-bit int could not hold the result.
    return uint32_t(peek_word(p)) | uint32_t(peek_word(ptr_add(p, 2))) << 16;
}

void poke_byte(FarPtr p, uint8_t value) { prim_poke8(p, value); }

void poke_word(FarPtr p, uint16_t value)
{
    prim_poke8(p, uint8_t(value));
    prim_poke8(ptr_add(p, 1), uint8_t(value >> 8));
}

void poke_far(FarPtr p, FarPtr value)
{
    poke_word(p, ptr_off(value));
    poke_word(ptr_add(p, 2), ptr_seg(value));
}

FarPtr get_list_of_lists() { return prim_get_list_of_lists(); }

uint8_t get_drive_params(uint8_t drive, FarPtr* dpb) { return prim_get_drive_params(drive, dpb); }

uint8_t get_current_drive() { return prim_get_current_drive(); }

uint8_t select_disk(uint8_t drive) { return prim_select_disk(drive); }

FarPtr get_int_vector(uint8_t n) { return prim_get_int_vector(n); }

bool open_handle(const char* path, uint8_t mode, uint16_t* handle)
{
    return prim_open(path, mode, handle);
}

uint16_t create_file(const char* path, uint16_t attributes, uint16_t* handle)
{
    return prim_create(path, attributes, handle);
}

uint16_t write_file(uint16_t handle, const char* bytes, uint16_t length, uint16_t* written)
{
    return prim_write_file(handle, bytes, length, written);
}

uint16_t close_file(uint16_t handle) { return prim_close(handle); }
