// Bytes of low memory that the BIOS and DOS keep at fixed addresses: the
// interrupt vectors, the BIOS data area at 0040:0000 and DOS's bytes at
// 0050:0000. Places from the interrupt list's memory table (MEMORY.LST).
#pragma once
#include "records/field.h"

struct LowMemory {
    static constexpr FarPtr vector(uint8_t n) { return far_ptr(0, uint16_t(n * 4)); }

    static constexpr FarPtr bios_data = far_ptr(0x0040, 0);
    static constexpr WordField com1_port{0x00};
    static constexpr WordField com2_port{0x02};
    static constexpr WordField lpt1_port{0x08};
    static constexpr WordField equipment{0x10};        // bit 0 floppies, bits 6-7 their count - 1
    static constexpr uint8_t floppy_drives(uint16_t equipment_word)
    {
        return (equipment_word & 1) ? uint8_t(((equipment_word >> 6) & 3) + 1) : 0;
    }
    static constexpr WordField memory_kib{0x13};
    static constexpr WordField keyboard_head{0x1A};
    static constexpr WordField keyboard_tail{0x1C};
    static constexpr ByteField video_mode{0x49};
    static constexpr WordField video_columns{0x4A};
    static constexpr WordField video_page_size{0x4C};
    static constexpr WordField crtc_port{0x63};
    static constexpr DwordField ticks{0x6C};
    static constexpr ByteField hard_disks{0x75};
    static constexpr ByteField video_rows{0x84};       // rows - 1
    static constexpr BytesField communication{0xF0, 16};   // free for programs to leave bytes in

    // The letter the single floppy drive answers to: 0 = A:, 1 = B:.
    static constexpr FarPtr single_floppy_drive = far_ptr(0x0050, 0x0004);
};

static_assert(ptr_linear(LowMemory::single_floppy_drive) == 0x504, "0000:0504");
static_assert(LowMemory::floppy_drives(0x4421) == 1 && LowMemory::floppy_drives(0x4461) == 2 &&
                  LowMemory::floppy_drives(0x4420) == 0,
              "bit 0 says there are floppies, bits 6-7 how many less one");
static_assert(ptr_linear(ptr_add(LowMemory::bios_data, LowMemory::equipment.offset)) == 0x410, "0040:0010");
