// CdsEntry: the current directory structure of one drive letter, from DOS 3.0
// on; the entries form one array, found through the List of Lists. Places
// from the interrupt list's table of INT 21h AH=52h and the published MS-DOS
// 4.00 sources (CURDIR.INC).
#pragma once
#include "records/field.h"

struct CdsEntry {
    static constexpr BytesField current_path{0x00, 0x43};   // zero-terminated
    static constexpr WordField drive_flags{0x43};            // 0: the letter is not in use
    static constexpr FarField dpb{0x45};
    static constexpr WordField dir_cluster{0x49};    // FFFFh: not read yet
    static constexpr WordField reserved_4b{0x4B};
    static constexpr WordField user_word{0x4D};      // FFFFh; a network drive: CX of 5F03h
    static constexpr WordField root_length{0x4F};    // where the root's backslash is
    static constexpr ByteField device_type_v4{0x51}; // from 4.0 on: 4 network, 2 IFS

    // The entry size depends on the major version alone.
    static constexpr uint16_t entry_size(uint8_t major) { return major == 3 ? 0x51 : 0x58; }
};

constexpr uint16_t CDS_NETWORK = 0x8000;
constexpr uint16_t CDS_PHYSICAL = 0x4000;
constexpr uint16_t CDS_JOIN = 0x2000;
constexpr uint16_t CDS_SUBST = 0x1000;

static_assert(CdsEntry::entry_size(3) == 0x51 && CdsEntry::entry_size(4) == 0x58 && CdsEntry::entry_size(6) == 0x58,
              "81 bytes in DOS 3, 88 from DOS 4");
static_assert(CdsEntry::root_length.offset + 2 <= CdsEntry::entry_size(3), "3.x fields inside the entry");
