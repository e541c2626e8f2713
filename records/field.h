// A field of a DOS record: its offset from the record's FarPtr, with its width
// carried by the type, so that a field is read and written only as what it is.
// Offsets below the record's pointer are written as 16-bit wrap-arounds.
#pragma once
#include <stdint.h>
#include "records/far_ptr.h"

template <class T>
struct Field {
    uint16_t offset;
};

using ByteField = Field<uint8_t>;
using WordField = Field<uint16_t>;
using DwordField = Field<uint32_t>;
using FarField = Field<FarPtr>;

// A run of bytes: a name in FCB form, a path, a table of handles.
struct BytesField {
    uint16_t offset;
    uint16_t length;
};

template <class T>
constexpr FarPtr field_at(FarPtr record, Field<T> field)
{
    return ptr_add(record, field.offset);
}

constexpr FarPtr field_at(FarPtr record, BytesField field)
{
    return ptr_add(record, field.offset);
}

// The nth record of an array of records of the given size, in one segment.
constexpr FarPtr record_at(FarPtr first, uint16_t n, uint16_t size)
{
    return ptr_add(first, uint16_t(n * size));
}

// A record that begins at offset 0 of its segment (a PSP, an MCB).
constexpr FarPtr segment_record(uint16_t segment) { return far_ptr(segment, 0); }
