// A stand-in for a target under the run time and dosint: a memory image the
// test lays out by hand, service answers it chooses, and output it can read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "records/dos_errors.h"
#include "records/far_ptr.h"

namespace fake {

struct Exit {
    uint8_t status;
};

struct Dos {
    std::vector<uint8_t> memory = std::vector<uint8_t>(MEMORY_IMAGE_BYTES, 0);
    uint16_t version = 5;             // AL major, AH minor
    uint16_t psp = 0x1000;
    FarPtr list_of_lists{0};
    uint8_t current_drive = 2;
    uint8_t drive_letters = 26;
    FarPtr vectors[256] = {};
    FarPtr heap_start{0};
    uint16_t heap_length = 0;
    int list_of_lists_calls = 0;
    std::string out, err;

    void poke8(FarPtr p, uint8_t v) { memory[ptr_linear(p)] = v; }
    void poke16(FarPtr p, uint16_t v)
    {
        poke8(p, uint8_t(v));
        poke8(ptr_add(p, 1), uint8_t(v >> 8));
    }
    void poke_far(FarPtr p, FarPtr v)
    {
        poke16(p, ptr_off(v));
        poke16(ptr_add(p, 2), ptr_seg(v));
    }
    void poke_text(FarPtr p, const std::string& s)
    {
        for (size_t i = 0; i < s.size(); ++i)
            poke8(ptr_add(p, uint16_t(i)), uint8_t(s[i]));
    }
    uint8_t peek8(FarPtr p) const { return memory[ptr_linear(p)]; }

    // The services of records/services.def that the tests reach, answered from
    // the fields above; a call of any other stops the test.
    FarPtr get_list_of_lists()
    {
        ++list_of_lists_calls;
        return list_of_lists;
    }
    uint8_t get_drive_params(uint8_t, FarPtr*) { return 0xFF; }
    uint8_t get_current_drive() { return current_drive; }
    uint8_t select_disk(uint8_t) { return drive_letters; }
    FarPtr get_int_vector(uint8_t n) { return vectors[n]; }
    uint16_t open_handle(const char*, uint8_t, uint16_t*) { return DOS_TOO_MANY_OPEN_FILES; }
    uint16_t true_name(FarPtr, FarPtr) { return DOS_PATH_NOT_FOUND; }
    uint16_t create_file(const char*, uint16_t, uint16_t*) { return DOS_ACCESS_DENIED; }
    uint16_t write_file(uint16_t, const char*, uint16_t, uint16_t*) { return DOS_INVALID_HANDLE; }
    uint16_t close_file(uint16_t) { return DOS_INVALID_HANDLE; }
    void display_string(FarPtr text)
    {
        for (uint16_t i = 0; peek8(ptr_add(text, i)) != '$'; ++i)
            out += char(peek8(ptr_add(text, i)));
    }
    uint16_t peek16(FarPtr p) const { return uint16_t(peek8(p) | peek8(ptr_add(p, 1)) << 8); }
};

// The machine the primitives see; each test starts from a fresh one.
Dos& dos();
void reset();

// Runs code that may end the program; returns the exit status, or -1 when the
// code returned normally.
template <class F>
int exit_status_of(F&& code)
{
    try {
        code();
    } catch (const Exit& e) {
        return e.status;
    }
    return -1;
}

}  // namespace fake
