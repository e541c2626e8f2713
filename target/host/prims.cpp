// The primitives of the host target: DOS memory is the model's image and DOS
// calls are the model's typed services.
#include "target/prims.h"

#include "target/host/host.h"

namespace {

uint64_t accesses;

void count_access()
{
    if (++accesses > host::ACCESS_BOUND)
        host::abort_run("the program did not end within its bound of memory accesses (a table chain that loops?)");
}

}  // namespace

uint8_t prim_peek8(FarPtr p)
{
    count_access();
    return host::dos().memory().peek8(p);
}

void prim_poke8(FarPtr p, uint8_t value)
{
    count_access();
    host::dos().memory().poke8(p, value);
}

uint16_t prim_get_version() { return host::dos().get_version(); }
uint16_t prim_current_psp() { return host::dos().current_psp(); }

// The services of dosint/services.def: the model's typed service of each name.
#define DOS_SERVICE(result, name, parameters, arguments) \
    result name parameters { return host::dos().name arguments; }
#include "dosint/services.def"
#undef DOS_SERVICE

extern const bool prim_line_ends_crlf = false;

// Through the model's write service, whose standard output and error are
// Linux's, as for the emulated program's INT 21h AH=40h.
void prim_write(uint16_t handle, const char* bytes, uint16_t length)
{
    uint16_t written = 0;
    host::dos().write(handle == 2 ? 2 : 1, std::string_view(bytes, length), &written);
}

void prim_exit(uint8_t status) { host::end_run(status); }

// DOS 1 has no exit status; the run ends as a plain return to DOS.
void prim_exit_dos1() { host::end_run(0); }

// The heap lies in the program's own block, above where a .COM image would
// be, up to the end of the block or of its 64 KiB segment.
void prim_heap_area(FarPtr* start, uint16_t* length)
{
    constexpr uint16_t HEAP_OFFSET = 0x1000;
    constexpr uint16_t STACK_RESERVE = 0x0400;
    uint16_t psp = host::dos().current_psp();
    uint32_t block_bytes = uint32_t(host::dos().memory().peek(Mcb::of_block(psp), Mcb::mcb_size)) * 16;
    uint32_t top = block_bytes < 0x10000 ? block_bytes : 0x10000;
    *start = far_ptr(psp, HEAP_OFFSET);
    *length = top > uint32_t(HEAP_OFFSET + STACK_RESERVE) ? uint16_t(top - HEAP_OFFSET - STACK_RESERVE) : 0;
}
