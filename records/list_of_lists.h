// ListOfLists: DOS's table of internal variables, at the FarPtr of INT 21h
// AH=52h. Places from the interrupt list's table of INT 21h AH=52h and the
// published MS-DOS 2.11 and 4.00 sources (MSDATA.ASM, SYSVAR.INC).
#pragma once
#include "records/field.h"

struct ListOfLists {
    // The same place in every version from 2.0 on.
    static constexpr WordField first_mcb_seg{uint16_t(-2)};
    static constexpr FarField first_dpb{0x00};
    static constexpr FarField first_sft_block{0x04};
    static constexpr FarField clock_device{0x08};   // the latest driver with the clock bit
    static constexpr FarField con_device{0x0C};     // the latest driver with the standard-input bit

    // Places that moved after DOS 3.0 (DOS 2 keeps the 3.0 places where it
    // has the field at all).
    static constexpr bool is_v30(uint8_t major, uint8_t minor) { return major == 3 && minor == 0; }
    static constexpr bool early(uint8_t major, uint8_t minor) { return major < 3 || is_v30(major, minor); }

    static constexpr ByteField block_device_count(uint8_t major, uint8_t minor)
    {
        return {uint16_t(early(major, minor) ? 0x10 : 0x20)};
    }
    static constexpr WordField max_sector_bytes(uint8_t major, uint8_t minor)
    {
        return {uint16_t(early(major, minor) ? 0x11 : 0x10)};
    }
    // The chain of disk buffers before 4.0; from 4.0 a buffer information record.
    static constexpr FarField disk_buffers(uint8_t major, uint8_t minor)
    {
        return {uint16_t(early(major, minor) ? 0x13 : 0x12)};
    }
    // From 3.0 on: the current directory structures (FFFF:FFFF: no table) and
    // their number.
    static constexpr bool has_cds(uint8_t major) { return major >= 3; }
    static constexpr FarField cds_array(uint8_t major, uint8_t minor)
    {
        return {uint16_t(is_v30(major, minor) ? 0x17 : 0x16)};
    }
    static constexpr ByteField cds_count(uint8_t major, uint8_t minor)
    {
        return {uint16_t(is_v30(major, minor) ? 0x1B : 0x21)};
    }
    // From 3.0 on: the FCB table (FCBS=), a block of system file table form,
    // followed by the word of its keep count.
    static constexpr FarField fcb_table(uint8_t major, uint8_t minor)
    {
        return {uint16_t(is_v30(major, minor) ? 0x22 : 0x1A)};
    }
    static constexpr WordField fcb_keep_count(uint8_t major, uint8_t minor)
    {
        return {uint16_t(fcb_table(major, minor).offset + 4)};
    }
    // The NUL device header itself (not a pointer to it).
    static constexpr uint16_t nul_device(uint8_t major, uint8_t minor)
    {
        return major < 3 ? 0x17 : is_v30(major, minor) ? 0x28 : 0x22;
    }
    // DOS 2: DAY, MONTH and YEAR (since 1980) right after the NUL header.
    static constexpr ByteField day_v2{0x29};
    static constexpr ByteField month_v2{0x2A};
    static constexpr ByteField year_v2{0x2B};

    // From 3.1 on: the number of JOINed drives.
    static constexpr bool has_joined_drives(uint8_t major, uint8_t minor) { return !early(major, minor); }
    static constexpr ByteField joined_drives{0x34};

    // 4.x: the offset in DOS's segment of the list of special program
    // names, DOS's routine for the resident IFS utilities, the IFS drivers.
    static constexpr WordField special_names_v4{0x35};
    static constexpr FarField ifs_utility_v4{0x37};
    static constexpr FarField ifs_drivers_v4{0x3B};

    // From 5.0 on: with DOS in the HMA, the PSP of the program EXECed last
    // (for DOS's A20 handling); 0 with DOS low.
    static constexpr WordField hma_exec_psp_v5{0x3D};

    // From 4.0 on.
    static constexpr WordField buffers_count{0x3F};
    static constexpr WordField lookahead_buffers{0x41};
    static constexpr ByteField boot_drive{0x43};         // 1 = A:
    static constexpr ByteField dword_moves{0x44};        // 1 on a 386
    static constexpr WordField extended_memory_kib{0x45};
    // From 5.0 on: the disk buffer information record in place, the first
    // upper-memory block (FFFFh: none) and where allocation scans start.
    static constexpr uint16_t buffer_info_v5 = 0x47;
    static constexpr WordField first_umb_seg{0x66};
    static constexpr WordField alloc_start_seg{0x68};

    // Below the pointer, from 3.0 on.
    static constexpr WordField unread_con_input{uint16_t(-4)};
    static constexpr FarField current_buffer{uint16_t(-8)};
    static constexpr WordField share_retry_delay{uint16_t(-10)};
    static constexpr WordField share_retry_count{uint16_t(-12)};
    static constexpr WordField int21_return{uint16_t(-14)};   // offset of DOS's return code
    static constexpr FarField oem_handler{uint16_t(-18)};
    // From 4.0 on: the data version word, then the text "BUG ".
    static constexpr WordField data_version{uint16_t(-0x22)};
    static constexpr BytesField data_signature{uint16_t(-0x20), 4};

    // Below the pointer in DOS 2: the allocation method and the first-fit,
    // best-fit and last-fit pointers.
    static constexpr ByteField alloc_method_v2{uint16_t(-3)};
    static constexpr WordField last_fit_v2{uint16_t(-5)};
    static constexpr WordField best_fit_v2{uint16_t(-7)};
    static constexpr WordField first_fit_v2{uint16_t(-9)};
};

static_assert(ListOfLists::cds_array(3, 0).offset == 0x17, "3.0 keeps the CDS array at 17h");
static_assert(ListOfLists::cds_array(3, 10).offset == 0x16, "3.1 and later at 16h");
static_assert(ListOfLists::cds_array(5, 0).offset == 0x16, "3.1 and later at 16h");
static_assert(ListOfLists::cds_count(3, 0).offset == 0x1B, "3.0 keeps the CDS count at 1Bh");
static_assert(ListOfLists::cds_count(3, 30).offset == 0x21, "3.1 and later at 21h");
static_assert(ListOfLists::cds_count(6, 22).offset == 0x21, "3.1 and later at 21h");
static_assert(ListOfLists::block_device_count(2, 11).offset == 0x10, "2.x as 3.0");
static_assert(ListOfLists::nul_device(2, 11) == 0x17 && ListOfLists::nul_device(3, 0) == 0x28 &&
                  ListOfLists::nul_device(4, 0) == 0x22,
              "NUL moved twice");
static_assert(ListOfLists::day_v2.offset == ListOfLists::nul_device(2, 0) + 0x12, "the date follows the 2.x NUL header");
static_assert(ListOfLists::fcb_keep_count(3, 0).offset == 0x26 && ListOfLists::fcb_keep_count(5, 0).offset == 0x1E,
              "the keep count follows the FCB table pointer");
