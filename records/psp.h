// Psp: the program segment prefix at offset 0 of a process's segment, and
// the handle table it points to. Places from the interrupt list's table of
// INT 21h AH=26h and the published MS-DOS 4.00 sources (PDB.INC).
#pragma once
#include "records/field.h"

struct Psp {
    static constexpr WordField int20_opcode{0x00};
    static constexpr WordField end_segment{0x02};      // the first segment past the block
    static constexpr BytesField cpm_call{0x05, 5};
    static constexpr FarField int22_vector{0x0A};
    static constexpr FarField int23_vector{0x0E};
    static constexpr FarField int24_vector{0x12};
    static constexpr WordField parent_psp{0x16};
    static constexpr BytesField default_handles{0x18, 20};
    static constexpr WordField env_segment{0x2C};
    static constexpr FarField caller_stack{0x2E};
    static constexpr WordField handle_count{0x32};     // from 3.0 on
    static constexpr FarField handle_table{0x34};      // from 3.0 on
    static constexpr FarField previous_psp{0x38};      // from 3.0 on
    static constexpr BytesField v4_flags{0x3C, 4};     // from 4.0 on
    static constexpr WordField dos_version{0x40};      // from 5.0 on: major, then minor
    static constexpr BytesField int21_retf{0x50, 3};
    static constexpr BytesField fcb1{0x5C, 16};
    static constexpr BytesField fcb2{0x6C, 16};
    static constexpr ByteField tail_length{0x80};
    static constexpr BytesField tail_text{0x81, 127};  // the text, then 0Dh
    static constexpr uint16_t size = 0x100;

    static constexpr uint16_t INT20 = 0x20CD;   // the bytes CD 20
    static constexpr bool has_handle_table(uint8_t major) { return major >= 3; }
};

constexpr uint8_t HANDLE_NOT_OPEN = 0xFF;   // a free byte of a handle table

// Fcb: the unopened file control blocks of a PSP (fcb1, fcb2), which the
// command interpreter fills from the first two arguments.
struct Fcb {
    static constexpr ByteField drive{0x00};         // 0: the current drive, 1 = A:
    static constexpr BytesField fcb_name{0x01, 11};  // blank-padded, no dot
    static constexpr BytesField rest{0x0C, 4};      // the current block and record size, zero
};

static_assert(Fcb::rest.offset + Fcb::rest.length == Psp::fcb1.length, "the PSP holds the first 16 bytes of an FCB");   // a free byte of a handle table

static_assert(Psp::default_handles.offset + Psp::default_handles.length == Psp::env_segment.offset,
              "the default handles end before the environment");
static_assert(Psp::tail_text.offset + Psp::tail_text.length == Psp::size, "the tail ends the PSP");
