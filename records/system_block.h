// Records inside DOS's own memory block that only DOS reads: the disk buffer
// headers and the STACKS= control header. Places from the interrupt list's
// tables of INT 21h AH=52h.
#pragma once
#include "records/field.h"

// Before 4.0: a chain of headers, each followed by its sector.
struct DiskBuffer3 {
    static constexpr FarField next_buffer{0x00};
    static constexpr ByteField drive{0x04};          // FFh: not in use
    static constexpr ByteField copies{0x08};         // how often the sector is written
    static constexpr uint16_t size = 0x10;
};

// From 4.0 on: a circular list of headers linked by offsets.
struct DiskBuffer4 {
    static constexpr WordField next_offset{0x00};
    static constexpr WordField previous_offset{0x02};
    static constexpr ByteField drive{0x04};
    static constexpr ByteField copies{0x0A};
    static constexpr uint16_t size = 0x14;
};

// 4.x: the buffer information record points to a hash table of one chain,
// whose entry begins with its EMS page word and the chain's first buffer.
struct BufferInfo4 {
    static constexpr FarField hash_table{0x00};
    static constexpr WordField hash_count{0x04};
    static constexpr ByteField ems_flag{0x0C};       // 00h: buffers in EMS (4.00 without EMS: 01h)
    static constexpr WordField ems_page{0x00};      // of a hash entry
    static constexpr FarField first_buffer{0x02};   // of a hash entry
    static constexpr uint16_t hash_entry_size = 0x10;
};

// 5.0 on: the information record points at the first buffer itself.
// With DOS in the high memory area (DOS=HIGH) the buffers lie there and
// DOS keeps a one-sector workspace buffer in conventional memory.
struct BufferInfo5 {
    static constexpr FarField first_buffer{0x00};
    static constexpr ByteField location{0x0C};      // 00h: conventional memory, 01h: the HMA
    static constexpr FarField workspace{0x0D};      // the workspace buffer, when in the HMA
    static constexpr uint8_t IN_HMA = 0x01;
};

// STACKS=n,size.
struct StacksHeader {
    static constexpr WordField stack_count{0x02};
    static constexpr WordField control_bytes{0x04};   // 8 per stack
    static constexpr WordField stack_size{0x06};
    static constexpr uint16_t size = 0x10;
    static constexpr uint16_t control_entry_size = 8;
};
