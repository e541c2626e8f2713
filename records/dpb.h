// Dpb: the drive parameter block of one drive; the blocks form a chain from
// the List of Lists. Places from the interrupt list's table of INT 21h AH=32h
// and the published MS-DOS 2.11 and 4.00 sources (DOSSYM.ASM, DPB.INC): DOS 4
// widened the FAT size to a word, which moves every later field one on.
#pragma once
#include "records/field.h"

struct Dpb {
    static constexpr ByteField drive{0x00};               // 0 = A:
    static constexpr ByteField unit{0x01};
    static constexpr WordField bytes_per_sector{0x02};
    static constexpr ByteField highest_sector{0x04};      // sectors per cluster - 1
    static constexpr ByteField cluster_shift{0x05};
    static constexpr WordField reserved_sectors{0x06};
    static constexpr ByteField fat_count{0x08};
    static constexpr WordField root_entries{0x09};
    static constexpr WordField first_data_sector{0x0B};
    static constexpr WordField highest_cluster{0x0D};     // clusters + 1
    static constexpr ByteField fat_sectors_v3{0x0F};      // below 4.0
    static constexpr WordField fat_sectors_v4{0x0F};      // 4.0 on

    static constexpr uint16_t wide(uint8_t major) { return major >= 4 ? 1 : 0; }
    static constexpr WordField dir_sector(uint8_t major) { return {uint16_t(0x10 + wide(major))}; }
    static constexpr FarField device(uint8_t major) { return {uint16_t(0x12 + wide(major))}; }
    static constexpr ByteField media(uint8_t major) { return {uint16_t(0x16 + wide(major))}; }
    static constexpr ByteField access_flag(uint8_t major) { return {uint16_t(0x17 + wide(major))}; }
    static constexpr FarField next_dpb(uint8_t major) { return {uint16_t(0x18 + wide(major))}; }
    // From 3.0 on: where the search for a free cluster starts, and the free count.
    static constexpr WordField free_search_start(uint8_t major) { return {uint16_t(0x1C + wide(major))}; }
    static constexpr WordField free_clusters(uint8_t major) { return {uint16_t(0x1E + wide(major))}; }
    // DOS 2 only: the current directory's cluster and its text.
    static constexpr WordField cwd_cluster_v2{0x1C};
    static constexpr BytesField cwd_text_v2{0x1E, 64};

    static constexpr uint16_t size(uint8_t major) { return major < 3 ? 0x5E : major == 3 ? 0x20 : 0x21; }
};

static_assert(Dpb::next_dpb(2).offset == 0x18 && Dpb::next_dpb(3).offset == 0x18 && Dpb::next_dpb(4).offset == 0x19 &&
                  Dpb::next_dpb(6).offset == 0x19,
              "next_dpb at 18h below DOS 4, 19h from 4");
static_assert(Dpb::free_clusters(3).offset + 2 == Dpb::size(3) && Dpb::free_clusters(5).offset + 2 == Dpb::size(5),
              "the free count ends the block");
static_assert(Dpb::cwd_text_v2.offset + Dpb::cwd_text_v2.length == Dpb::size(2), "2.x ends with the directory text");
