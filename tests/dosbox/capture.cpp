// CAPTURE.COM: runs one program under DOS with its standard output and error
// in files and its exit status recorded, since the command interpreter can
// redirect neither standard error nor the status.
//
//   CAPTURE ID PROGRAM [ARGUMENTS]
//
// writes ID.OUT (handle 1), ID.ERR (handle 2) and ID.RES, whose lines are
//   status=N     AL of INT 21h AH=4Dh after the program ended (decimal)
//   type=N       AH of AH=4Dh: 0 normal end
//   psp=XXXX     the program's PSP: the code segment of its INT 21h calls,
//                which is the PSP for a .COM ("none" if it made no call)
//   parent=XXXX  CAPTURE's own PSP, the program's parent
//   handles=..   CAPTURE's handle table as the program inherited it
// or exec_error=N when DOS could not start the program. The arguments reach
// the program as the command interpreter passes them: the rest of the line,
// its leading blank included. The word @PARENT in them stands for the parent's
// PSP segment in hexadecimal, @SHELL for CAPTURE's own parent, the command
// interpreter.
#include <stdint.h>
#include "records/psp.h"
#include "platform/prims.h"

extern "C" {
// Set up and used by the INT 21h hook below.
uint16_t capture_own_cs;
uint16_t capture_child_cs;
uint32_t capture_old_int21;
void capture_int21();
// Saved around EXEC, which under some DOS versions keeps no register.
uint16_t capture_saved_ss;
uint16_t capture_saved_sp;
uint16_t capture_exec(uint16_t path, uint16_t block);
}

// The hook notes the code segment of every INT 21h call made from outside
// CAPTURE and passes the call on. Frame: BP, then the caller's IP, CS, FLAGS.
asm(R"(
        .code16
        .text
        .globl  capture_int21
capture_int21:
        pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        movw    4(%bp), %ax
        cmpw    %cs:capture_own_cs, %ax
        je      1f
        movw    %ax, %cs:capture_child_cs
1:      popw    %ax
        popw    %bp
        ljmp    *%cs:capture_old_int21

        .globl  capture_exec
capture_exec:
        pushal
        pushw   %ds
        pushw   %es
        movw    40(%esp), %dx
        movw    44(%esp), %bx
        movw    %ss, %cs:capture_saved_ss
        movw    %sp, %cs:capture_saved_sp
        pushw   %ds
        popw    %es
        movw    $0x4B00, %ax
        int     $0x21
        cli
        movw    %cs:capture_saved_ss, %ss
        movw    %cs:capture_saved_sp, %sp
        sti
        movzwl  %sp, %esp
        popw    %es
        popw    %ds
        jc      2f
        xorw    %ax, %ax
2:      movw    %ax, 28(%esp)
        popal
        movzwl  %ax, %eax
        retl
        .code16gcc
)");

namespace {

const uint16_t PSP_COMMAND_TAIL = 0x80;
const uint16_t OWN_BLOCK_PARAGRAPHS = 0x1000;   // the whole 64 KiB segment

uint16_t own_psp()
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// INT 21h with AX, BX, CX, DX (a near pointer in DS); returns AX, or
// 0xFFFF when the carry flag reports a failure.
uint16_t dos(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, const void* dx = nullptr)
{
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "=@ccc"(carry)
                 : "d"(uint16_t(uintptr_t(dx)))
                 : "memory");
    return carry ? 0xFFFF : ax;
}

uint16_t length_of(const char* s)
{
    uint16_t n = 0;
    while (s[n])
        ++n;
    return n;
}

void put(uint16_t handle, const char* s) { dos(0x4000, handle, length_of(s), s); }

void put_hex(uint16_t handle, uint16_t value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    char text[5];
    for (int i = 0; i < digits; ++i)
        text[i] = hex[(value >> (4 * (digits - 1 - i))) & 15];
    text[digits] = 0;
    put(handle, text);
}

void put_decimal(uint16_t handle, uint16_t value)
{
    char text[6];
    int i = 5;
    text[i] = 0;
    do {
        text[--i] = char('0' + value % 10);
        value = uint16_t(value / 10);
    } while (value != 0);
    put(handle, text + i);
}

// Handle 1 or 2 onto a new file named ID + suffix.
void redirect(uint16_t target, const char* id, const char* suffix)
{
    char name[16];
    uint16_t n = 0;
    for (const char* s = id; *s && n < 8; ++s)
        name[n++] = *s;
    for (const char* s = suffix; *s; ++s)
        name[n++] = *s;
    name[n] = 0;
    uint16_t file = dos(0x3C00, 0, 0, name);
    if (file == 0xFFFF)
        return;
    dos(0x4600, file, target);
    dos(0x3E00, file);
}

char tail[130];
char id[9];
char program[80];
char child_tail[130];
uint8_t fcb[2][16];
uint16_t exec_block[7];

}  // namespace

extern "C" void rt_start(void)
{
    uint16_t psp = own_psp();
    capture_own_cs = psp;

    uint8_t length = prim_peek8(far_ptr(psp, PSP_COMMAND_TAIL));
    uint16_t n = 0;
    for (; n < length; ++n) {
        char c = char(prim_peek8(far_ptr(psp, uint16_t(PSP_COMMAND_TAIL + 1 + n))));
        if (c == '\r')
            break;
        tail[n] = c;
    }
    tail[n] = 0;

    const char* p = tail;
    while (*p == ' ')
        ++p;
    for (n = 0; *p && *p != ' '; ++p)
        if (n < sizeof id - 1)
            id[n++] = *p;
    while (*p == ' ')
        ++p;
    for (n = 0; *p && *p != ' '; ++p)
        if (n < sizeof program - 1)
            program[n++] = *p;

    // The rest of the line, with @PARENT and @SHELL spelt out.
    uint16_t out = 1;
    static const char* const markers[2] = {"@PARENT", "@SHELL"};
    FarPtr parent = field_at(segment_record(psp), Psp::parent_psp);
    const uint16_t segments[2] = {psp, uint16_t(prim_peek8(parent) | prim_peek8(ptr_add(parent, 1)) << 8)};
    while (*p && out < 126) {
        bool replaced = false;
        for (int k = 0; k < 2 && !replaced; ++k) {
            uint16_t m = 0;
            while (markers[k][m] && p[m] == markers[k][m])
                ++m;
            if (markers[k][m] != 0)
                continue;
            static const char hex[] = "0123456789ABCDEF";
            for (int i = 0; i < 4; ++i)
                child_tail[out++] = hex[(segments[k] >> (12 - 4 * i)) & 15];
            p += m;
            replaced = true;
        }
        if (!replaced)
            child_tail[out++] = *p++;
    }
    child_tail[0] = char(out - 1);
    child_tail[out] = '\r';

    for (auto& f : fcb)
        for (uint16_t i = 1; i < 12; ++i)
            f[i] = ' ';

    // A .COM owns all memory: give back what EXEC needs.
    asm volatile("int $0x21" : : "a"(uint16_t(0x4A00)), "b"(OWN_BLOCK_PARAGRAPHS) : "memory", "cc");

    redirect(1, id, ".OUT");
    redirect(2, id, ".ERR");

    uint16_t old_off, old_seg;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                 : "=b"(old_off), "=r"(old_seg) : "a"(uint16_t(0x3521)) : "memory", "cc");
    capture_old_int21 = (uint32_t(old_seg) << 16) | old_off;
    asm volatile("int $0x21" : : "a"(uint16_t(0x2521)), "d"(uint16_t(uintptr_t(&capture_int21))) : "memory", "cc");

    exec_block[0] = 0;
    exec_block[1] = uint16_t(uintptr_t(child_tail));
    exec_block[2] = psp;
    exec_block[3] = uint16_t(uintptr_t(fcb[0]));
    exec_block[4] = psp;
    exec_block[5] = uint16_t(uintptr_t(fcb[1]));
    exec_block[6] = psp;
    uint8_t handles[20];
    for (uint16_t h = 0; h < 20; ++h)
        handles[h] = prim_peek8(far_ptr(psp, uint16_t(0x18 + h)));
    uint16_t error = capture_exec(uint16_t(uintptr_t(program)), uint16_t(uintptr_t(exec_block)));

    asm volatile("pushw %%ds\n\tmovw %%cx, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : : "a"(uint16_t(0x2521)), "c"(old_seg), "d"(old_off) : "memory", "cc");

    char name[16];
    n = 0;
    for (const char* s = id; *s; ++s)
        name[n++] = *s;
    for (const char* s = ".RES"; *s; ++s)
        name[n++] = *s;
    name[n] = 0;
    uint16_t res = dos(0x3C00, 0, 0, name);
    if (res != 0xFFFF) {
        if (error != 0) {
            put(res, "exec_error=");
            put_decimal(res, error);
            put(res, "\n");
        } else {
            uint16_t code = dos(0x4D00);
            put(res, "status=");
            put_decimal(res, uint8_t(code));
            put(res, "\ntype=");
            put_decimal(res, uint8_t(code >> 8));
            put(res, "\npsp=");
            if (capture_child_cs != 0)
                put_hex(res, capture_child_cs, 4);
            else
                put(res, "none");
            put(res, "\n");
        }
        put(res, "parent=");
        put_hex(res, psp, 4);
        put(res, "\nhandles=");
        for (uint16_t h = 0; h < 20; ++h) {
            put_hex(res, handles[h], 2);
            put(res, h < 19 ? " " : "\n");
        }
        dos(0x3E00, res);
    }
    dos(0x3E00, 1);
    dos(0x3E00, 2);
    asm volatile("int $0x21" : : "a"(uint16_t(0x4C00)) : "memory");
    for (;;) {
    }
}
