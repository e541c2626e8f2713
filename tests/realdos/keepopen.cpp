// KEEPOPEN.COM: leaves a file open by a process that is gone, as programs
// leave one on a real DOS.
//
//   KEEPOPEN FILE   opens FILE for reading and writing and stays resident
//                   (INT 21h AH=31h) with it open on its handle 5
//   KEEPOPEN /F     frees the memory of every resident KEEPOPEN (its block
//                   and its environment, INT 21h AH=49h) without closing
//                   anything: the file's entry keeps the gone PSP as owner
//
// DOS closes the files of a program that ends, so a program that opens a
// file and ends leaves nothing open; only a resident one whose memory is
// later freed does. Exit status 1 when the file cannot be opened or there is
// no resident copy to free.
#include <stdint.h>
#include "platform/prims.h"

namespace {

constexpr uint16_t PSP_COMMAND_TAIL = 0x80;
// The PSP and this code, kept as the model's resident programs keep their
// blocks (RESIDENT_PARAGRAPHS in model/building.h), so that the two machines
// lay out the same memory after it.
constexpr uint16_t RESIDENT_PARAGRAPHS = 0x80;
const char OWN_NAME[8] = {'K', 'E', 'E', 'P', 'O', 'P', 'E', 'N'};

uint16_t own_psp()
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

uint16_t peek16(FarPtr p) { return uint16_t(prim_peek8(p) | prim_peek8(ptr_add(p, 1)) << 8); }

[[noreturn]] void leave(uint8_t status)
{
    asm volatile("int $0x21" : : "a"(uint16_t(0x4C00 | status)) : "memory");
    for (;;) {
    }
}

// INT 21h AH=49h: frees the block at segment; DOS 4 frees it whoever owns it.
void free_block(uint16_t segment)
{
    uint16_t ax = 0x4900;
    asm volatile("pushw %%es\n\tmovw %%bx, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax), "+b"(segment) : : "memory", "cc");
}

// Frees every resident copy: a block named KEEPOPEN that holds its own PSP.
[[noreturn]] void free_resident()
{
    uint16_t lol_seg, lol_off, ax = 0x5200;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                 : "+a"(ax), "=r"(lol_seg), "=b"(lol_off) : : "memory", "cc");
    uint16_t mcb = peek16(far_ptr(lol_seg, uint16_t(lol_off - 2)));
    uint16_t freed = 0;
    for (uint16_t n = 0; n < 4096; ++n) {
        uint8_t type = prim_peek8(far_ptr(mcb, 0));
        uint16_t owner = peek16(far_ptr(mcb, 1)), size = peek16(far_ptr(mcb, 3));
        bool named = true;
        for (uint16_t i = 0; i < 8; ++i)
            named = named && prim_peek8(far_ptr(mcb, uint16_t(8 + i))) == uint8_t(OWN_NAME[i]);
        if (named && owner == mcb + 1 && owner != own_psp()) {
            free_block(peek16(far_ptr(owner, 0x2C)));
            free_block(owner);
            ++freed;
        }
        if (type != 'M')
            break;
        mcb = uint16_t(mcb + size + 1);
    }
    leave(freed ? 0 : 1);
}

char name[128];

}  // namespace

extern "C" void rt_start(void)
{
    uint16_t psp = own_psp();
    uint8_t length = prim_peek8(far_ptr(psp, PSP_COMMAND_TAIL));
    uint16_t n = 0;
    for (uint16_t i = 0; i < length && n < sizeof name - 1; ++i) {
        char c = char(prim_peek8(far_ptr(psp, uint16_t(PSP_COMMAND_TAIL + 1 + i))));
        if (c == '\r')
            break;
        if (c != ' ' && c != '\t')
            name[n++] = c;
    }
    name[n] = 0;
    if (n == 2 && name[0] == '/' && (name[1] == 'F' || name[1] == 'f'))
        free_resident();
    if (n == 0)
        leave(1);
    bool carry;
    uint16_t ax = 0x3D02;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "d"(uint16_t(uintptr_t(name))) : "memory");
    if (carry)
        leave(1);
    asm volatile("int $0x21" : : "a"(uint16_t(0x3100)), "d"(RESIDENT_PARAGRAPHS) : "memory");
    for (;;) {
    }
}
