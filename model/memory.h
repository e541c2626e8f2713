// The machine's memory image: 1 MB and the 64 KB above it, read and written
// a byte, word, double word or far pointer at a time, or a record field as
// wide as the field is.
#pragma once
#include <cstdint>
#include <string>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "records/far_ptr.h"
#include "records/field.h"

namespace model {

// Bytes [begin, end) of memory.bin.
struct LinearRange {
    uint32_t begin, end;
};

// An allocator whose new bytes are left as they come, not zeroed: the image
// of a machine opened is read over them at once, a pass less over 1.1 MB.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...); }
};
using ImageBytes = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;

struct Memory {
    // Zero, as a new machine begins; unfilled, for an image about to be read.
    enum Unfilled { unfilled };
    Memory() = default;
    explicit Memory(Unfilled) : bytes(MEMORY_IMAGE_BYTES) {}

    ImageBytes bytes = ImageBytes(MEMORY_IMAGE_BYTES, 0);

    uint8_t peek8(FarPtr p) const { return bytes[ptr_linear(p)]; }
    void poke8(FarPtr p, uint8_t v) { bytes[ptr_linear(p)] = v; }
    uint16_t peek16(FarPtr p) const;           // bytes wrap inside the segment
    void poke16(FarPtr p, uint16_t v);
    FarPtr peek_far(FarPtr p) const;
    void poke_far(FarPtr p, FarPtr v);
    uint32_t peek32(FarPtr p) const { return peek16(p) | uint32_t(peek16(ptr_add(p, 2))) << 16; }
    void poke32(FarPtr p, uint32_t v)
    {
        poke16(p, uint16_t(v));
        poke16(ptr_add(p, 2), uint16_t(v >> 16));
    }

    // A field of a DOS record, read or written as wide as the field is.
    uint8_t peek(FarPtr record, ByteField f) const { return peek8(field_at(record, f)); }
    uint16_t peek(FarPtr record, WordField f) const { return peek16(field_at(record, f)); }
    uint32_t peek(FarPtr record, DwordField f) const { return peek32(field_at(record, f)); }
    FarPtr peek(FarPtr record, FarField f) const { return peek_far(field_at(record, f)); }
    void poke(FarPtr record, ByteField f, uint8_t v) { poke8(field_at(record, f), v); }
    void poke(FarPtr record, WordField f, uint16_t v) { poke16(field_at(record, f), v); }
    void poke(FarPtr record, DwordField f, uint32_t v) { poke32(field_at(record, f), v); }
    void poke(FarPtr record, FarField f, FarPtr v) { poke_far(field_at(record, f), v); }
    // A run of bytes whole, or as text: up to its first NUL.
    std::string peek(FarPtr record, BytesField f) const;
    std::string peek_text(FarPtr record, BytesField f) const;
    // The first bytes of a run of bytes (at most its length).
    void poke(FarPtr record, BytesField f, std::string_view bytes);
};

}  // namespace model
