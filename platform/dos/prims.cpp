// The primitives of the DOS target: real-mode INT 21h calls and far memory
// through FS, in a .COM whose CS = DS = ES = SS is the PSP segment.
//
// The compiler's code keeps DS = ES = SS (string instructions use ES), so far
// memory goes through FS, and the services that return a pointer in ES or DS
// save and restore the register around the call. DOS preserves every
// register that a service does not return a value in.
#include "platform/prims.h"

#include "records/psp.h"
#include "platform/heap.h"

extern "C" {
extern uint16_t com_initial_sp;     // SP as DOS handed it over (crt0.S)
}

// AX for a call of each function of records/services.def: its number in AH,
// AL zero.
namespace ah {
#define DOS_SERVICE(function, result, name, parameters, arguments) constexpr uint16_t name = function << 8;
#define DOS_FUNCTION(function, name) constexpr uint16_t name = function << 8;
#include "records/services.def"
}  // namespace ah

// A byte, word or dword at p in one move, which the CPU makes only while it
// stays inside the segment. The offset goes in a 32-bit register (its high
// word zero), so that the compiler may pick any register, not only the
// 16-bit bases BX, SI and DI. The width of the move is that of the register.
// The readers are calls, not inline: a call costs a store of its return
// address, which the emulator makes as cheaply as any other, and each use
// inline would cost the .COM bytes.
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

[[gnu::noinline]] uint8_t prim_peek8(FarPtr p) { return peek_through_fs<uint8_t>(p); }

// Past offset FFFFh the CPU would fault instead of wrapping: there a word or
// dword is built from its parts.
[[gnu::noinline]] uint16_t prim_peek16(FarPtr p)
{
    if (ptr_off(p) == 0xFFFF)
        return uint16_t(prim_peek8(p) | prim_peek8(ptr_add(p, 1)) << 8);
    return peek_through_fs<uint16_t>(p);
}

[[gnu::noinline]] uint32_t prim_peek32(FarPtr p)
{
    if (ptr_off(p) > 0xFFFC)
        return prim_peek16(p) | uint32_t(prim_peek16(ptr_add(p, 2))) << 16;
    return peek_through_fs<uint32_t>(p);
}

void prim_poke8(FarPtr p, uint8_t value)
{
    asm volatile("movw %0, %%fs\n\t"
                 "movb %2, %%fs:(%1)"
                 :
                 : "rm"(ptr_seg(p)), "r"(uint32_t(ptr_off(p))), "q"(value)
                 : "memory");
}

// Four bytes a move where the block stays below offset 10000h (a dword
// across the end of the segment would fault), one byte a move where it wraps.
void prim_peek_block(FarPtr p, char* dest, uint16_t length)
{
    uint16_t si = ptr_off(p);
    uint16_t dwords = uint32_t(si) + length > 0x10000 ? 0 : uint16_t(length >> 2);
    uint16_t bytes = uint16_t(length - dwords * 4);
    asm volatile("movw %[seg], %%fs\n\t"
                 "rep movsl %%fs:(%%si), %%es:(%%di)\n\t"
                 "movw %[bytes], %%cx\n\t"
                 "rep movsb %%fs:(%%si), %%es:(%%di)"
                 : "+S"(si), "+D"(dest), "+c"(dwords)
                 : [seg] "rm"(ptr_seg(p)), [bytes] "rm"(bytes)
                 : "memory");
}

uint16_t prim_get_version()
{
    uint16_t ax = ah::get_version;
    asm volatile("int $0x21" : "+a"(ax) : : "bx", "cx", "memory", "cc");
    return ax;
}

uint8_t prim_get_oem()
{
    uint16_t ax = ah::get_version, bx;
    asm volatile("int $0x21" : "+a"(ax), "=b"(bx) : : "cx", "memory", "cc");
    return uint8_t(bx >> 8);
}

uint16_t prim_current_psp()
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// A service that answers with a pointer in ES:BX.
static FarPtr es_bx_service(uint16_t ax)
{
    uint16_t es, bx;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %1\n\t"
                 "popw %%es"
                 : "+a"(ax), "=r"(es), "=b"(bx)
                 :
                 : "memory", "cc");
    return far_ptr(es, bx);
}

FarPtr get_list_of_lists() { return es_bx_service(ah::get_list_of_lists); }

uint8_t get_current_drive()
{
    uint16_t ax = ah::get_current_drive;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return uint8_t(ax);
}

uint8_t select_disk(uint8_t drive)
{
    uint16_t ax = ah::select_disk;
    asm volatile("int $0x21" : "+a"(ax) : "d"(uint16_t(drive)) : "memory", "cc");
    return uint8_t(ax);
}

FarPtr get_int_vector(uint8_t n) { return es_bx_service(uint16_t(ah::get_int_vector | n)); }

uint8_t get_drive_params(uint8_t drive, FarPtr* dpb)
{
    uint16_t ax = ah::get_drive_params, ds, bx;
    asm volatile("pushw %%ds\n\t"
                 "int $0x21\n\t"
                 "movw %%ds, %1\n\t"
                 "popw %%ds"
                 : "+a"(ax), "=r"(ds), "=b"(bx)
                 : "d"(uint16_t(drive))
                 : "memory", "cc");
    if (uint8_t(ax) != 0xFF)
        *dpb = far_ptr(ds, bx);
    return uint8_t(ax);
}

// DS and ES are the compiler's, so they are set for the call only.
uint16_t true_name(FarPtr name, FarPtr buffer)
{
    uint16_t ax = ah::true_name;
    bool carry;
    asm volatile("pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movw %[name_seg], %%ds\n\t"
                 "movw %[buffer_seg], %%es\n\t"
                 "int $0x21\n\t"
                 "popw %%es\n\t"
                 "popw %%ds"
                 : "+a"(ax), "=@ccc"(carry)
                 : "S"(ptr_off(name)), "D"(ptr_off(buffer)), [name_seg] "r"(ptr_seg(name)),
                   [buffer_seg] "r"(ptr_seg(buffer))
                 : "memory");
    return carry ? ax : 0;
}

uint16_t open_handle(const char* path, uint8_t mode, uint16_t* handle)
{
    uint16_t ax = uint16_t(ah::open_handle | mode);
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(carry)
                 : "d"(uint16_t(uintptr_t(path)))
                 : "memory");
    if (carry)
        return ax;
    *handle = ax;
    return 0;
}

uint16_t create_file(const char* path, uint16_t attributes, uint16_t* handle)
{
    uint16_t ax = ah::create_file;
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(carry)
                 : "c"(attributes), "d"(uint16_t(uintptr_t(path)))
                 : "memory");
    if (carry)
        return ax;
    *handle = ax;
    return 0;
}

uint16_t write_file(uint16_t handle, const char* bytes, uint16_t length, uint16_t* written)
{
    uint16_t ax = ah::write_file;
    bool carry;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(carry)
                 : "b"(handle), "c"(length), "d"(uint16_t(uintptr_t(bytes)))
                 : "memory");
    if (carry)
        return ax;
    *written = ax;
    return 0;
}

uint16_t close_file(uint16_t handle)
{
    uint16_t ax = ah::close_file;
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(handle) : "memory");
    return carry ? ax : 0;
}

void display_string(FarPtr text)
{
    uint16_t ax = ah::display_string;
    asm volatile("pushw %%ds\n\t"
                 "movw %[seg], %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 : "+a"(ax)
                 : [seg] "r"(ptr_seg(text)), "d"(ptr_off(text))
                 : "memory", "cc");
}

extern const bool prim_line_ends_crlf = true;

// A write of no bytes would truncate a file at its position: never made.
void prim_write(uint16_t handle, const char* bytes, uint16_t length)
{
    if (length == 0)
        return;
    uint16_t ax = ah::write_file;
    asm volatile("int $0x21"
                 : "+a"(ax)
                 : "b"(handle), "c"(length), "d"(uint16_t(uintptr_t(bytes)))
                 : "memory", "cc");
}

void prim_exit(uint8_t status)
{
    for (;;)
        asm volatile("int $0x21" : : "a"(uint16_t(ah::exit | status)) : "memory");
}

// DOS 1 has no 4Ch; INT 20h ends the program, and it needs CS = the PSP,
// which holds for a .COM.
void prim_exit_dos1()
{
    for (;;)
        asm volatile("int $0x20" : : : "memory");
}

void prim_heap_area(FarPtr* start, uint16_t* length)
{
    uint16_t psp = prim_current_psp();
    FarPtr end_field = field_at(segment_record(psp), Psp::end_segment);
    uint16_t block_end = uint16_t(prim_peek8(end_field) | (prim_peek8(ptr_add(end_field, 1)) << 8));
    heap_area_of(psp, com_initial_sp, block_end, start, length);
}
