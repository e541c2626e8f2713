// Mcb: the one-paragraph memory control block in front of every block of
// DOS memory; the block's mcb_size paragraphs follow it, and the next block's
// header comes right after them. Places from the interrupt list's table of
// INT 21h AH=52h and the published MS-DOS 4.00 sources (ARENA.INC).
#pragma once
#include "records/field.h"

struct Mcb {
    static constexpr ByteField mcb_type{0x00};
    static constexpr WordField mcb_owner{0x01};    // PSP segment; 0 free, 8 DOS
    static constexpr WordField mcb_size{0x03};     // in paragraphs, the header not counted
    static constexpr BytesField mcb_name{0x08, 8}; // from 4.0 on, NUL-padded

    static constexpr uint8_t MORE = 'M';
    static constexpr uint8_t LAST = 'Z';
    static constexpr uint16_t OWNER_FREE = 0;
    static constexpr uint16_t OWNER_DOS = 8;

    static constexpr bool has_names(uint8_t major) { return major >= 4; }

    // The header of the block whose data begins at segment.
    static constexpr FarPtr of_block(uint16_t segment) { return far_ptr(uint16_t(segment - 1), 0); }
};

// A subsegment header inside DOS's own block from 4.0 on: the shape of an
// Mcb, with the data segment where the owner stands.
struct SubsegmentHeader {
    static constexpr ByteField type{0x00};         // 'D', 'F', 'X', 'B', 'L', 'S', ...
    static constexpr WordField start{0x01};
    static constexpr WordField size{0x03};
    static constexpr BytesField name{0x08, 8};
};

static_assert(Mcb::of_block(0x0A1C).raw == far_ptr(0x0A1B, 0).raw, "the header is the paragraph below");
