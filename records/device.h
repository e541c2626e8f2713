// DeviceHeader: the header of a device driver; the headers form a chain that
// begins with NUL inside the List of Lists. Places from the interrupt list's
// table of INT 21h AH=52h.
#pragma once
#include "records/field.h"

struct DeviceHeader {
    static constexpr FarField next_device{0x00};   // an offset word of FFFFh ends the chain
    static constexpr WordField attributes{0x04};
    static constexpr WordField strategy{0x06};
    static constexpr WordField interrupt{0x08};
    static constexpr BytesField device_name{0x0A, 8};   // character devices
    static constexpr ByteField unit_count{0x0A};        // block devices
    static constexpr uint16_t size = 0x12;

    static constexpr uint16_t ATTR_CHAR = 0x8000;
    static constexpr uint16_t ATTR_STDIN = 0x0001;
    static constexpr uint16_t ATTR_STDOUT = 0x0002;
    static constexpr uint16_t ATTR_NUL = 0x0004;
    static constexpr uint16_t ATTR_CLOCK = 0x0008;
};

static_assert(DeviceHeader::device_name.offset + DeviceHeader::device_name.length == DeviceHeader::size,
              "the name ends the header");
