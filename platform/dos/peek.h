// The DOS target's readers of DOS memory, inline (platform/prims.h includes
// this file when it builds for DOS): under emulation every store costs
// dearly, and a call stores its return address; inline, a walk of a chain
// makes no call per link.
#pragma once
#include <stdint.h>
#include "records/far_ptr.h"

// Apart, so that the common case saves no register.
[[gnu::noinline]] uint32_t prim_peek32_across_the_end(FarPtr p);

// A byte, word or dword at p in one move, which the CPU makes only while it
// stays inside the segment. The offset goes in a 32-bit register (its high
// word zero), so that the compiler may pick any register, not only the
// 16-bit bases BX, SI and DI, which it must save: the readers stay leaves
// that touch no stack. The width of the move is that of the register.
template <class T>
[[gnu::always_inline]] inline T peek_through_fs(FarPtr p)
{
    T value;
    asm volatile("movw %1, %%fs\n\t"
                 "mov %%fs:(%2), %0"
                 : "=q"(value)
                 : "rm"(ptr_seg(p)), "r"(uint32_t(ptr_off(p)))
                 : "memory");
    return value;
}

[[gnu::always_inline]] inline uint8_t prim_peek8(FarPtr p) { return peek_through_fs<uint8_t>(p); }

// Past offset FFFFh the CPU would fault instead of wrapping: there a word or
// dword is built from its parts.
[[gnu::always_inline]] inline uint16_t prim_peek16(FarPtr p)
{
    if (ptr_off(p) == 0xFFFF)
        return uint16_t(prim_peek8(p) | prim_peek8(ptr_add(p, 1)) << 8);
    return peek_through_fs<uint16_t>(p);
}

[[gnu::always_inline]] inline uint32_t prim_peek32(FarPtr p)
{
    if (ptr_off(p) > 0xFFFC)
        return prim_peek32_across_the_end(p);
    return peek_through_fs<uint32_t>(p);
}
