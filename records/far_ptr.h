// A far pointer into DOS memory: offset in the low word, segment in the high
// word. Arithmetic moves the offset only and wraps inside the segment, as a
// 16-bit offset register does.
#pragma once
#include <stdint.h>

struct FarPtr {
    uint32_t raw;
};

constexpr FarPtr far_ptr(uint16_t segment, uint16_t offset)
{
    return FarPtr{(uint32_t(segment) << 16) | offset};
}

constexpr uint16_t ptr_seg(FarPtr p) { return uint16_t(p.raw >> 16); }
constexpr uint16_t ptr_off(FarPtr p) { return uint16_t(p.raw); }

// The pointer n bytes further on in the same segment (the offset wraps at 64 KiB).
// In a .COM the sum is one 16-bit add on the pointer's low word, which leaves
// the segment word as it is: the compiler, left to itself, takes the offset
// out, adds, clears the high word and puts the segment back, a dozen bytes at
// each of the hundreds of places a field is read.
constexpr FarPtr ptr_add(FarPtr p, uint16_t n)
{
#ifdef DOSINT_DOS_TARGET
    if (!__builtin_is_constant_evaluated()) {
        uint32_t raw = p.raw;
        asm("addw %1, %w0" : "+r"(raw) : "ri"(n));
        return FarPtr{raw};
    }
#endif
    return far_ptr(ptr_seg(p), uint16_t(ptr_off(p) + n));
}

constexpr bool ptr_is_null(FarPtr p) { return p.raw == 0; }

// A chain's last link holds an offset of FFFFh in its next pointer, whatever
// the segment; a table pointer of FFFF:FFFF says there is no table at all.
constexpr uint16_t CHAIN_END_OFFSET = 0xFFFF;
constexpr FarPtr NO_TABLE_PTR = far_ptr(0xFFFF, 0xFFFF);

constexpr bool ptr_ends_chain(FarPtr p) { return ptr_off(p) == CHAIN_END_OFFSET; }
constexpr bool ptr_is_no_table(FarPtr p) { return p.raw == NO_TABLE_PTR.raw; }

// The one conversion to a linear address: segment * 16 + offset, with no wrap
// at 1 MiB, so FFFF:FFFF is 0x10FFEF.
constexpr uint32_t ptr_linear(FarPtr p)
{
    return uint32_t(ptr_seg(p)) * 16u + ptr_off(p);
}

static_assert(ptr_add(far_ptr(0x1234, 0xFFF0), 0x20).raw == far_ptr(0x1234, 0x0010).raw, "offset wraps, segment stays");
static_assert(ptr_linear(far_ptr(0xFFFF, 0xFFFF)) == 0x10FFEF, "no wrap at 1 MiB");

// A memory image holds all a far pointer reaches, up to FFFF:FFFF, rounded up
// to 64 KiB: 1 MiB and the 64 KiB above it.
constexpr uint32_t MEMORY_IMAGE_BYTES = 0x110000;
static_assert(MEMORY_IMAGE_BYTES > ptr_linear(far_ptr(0xFFFF, 0xFFFF)), "the image holds every far pointer");
