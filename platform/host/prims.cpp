// The primitives of the host target: DOS memory is the model's image and DOS
// calls are the model's typed services.
#include "platform/prims.h"

#include "records/psp.h"
#include "platform/heap.h"
#include "platform/host/host.h"

namespace {

uint64_t accesses;

// Every byte counts, however many a read takes at once.
void count_access(unsigned bytes = 1)
{
    accesses += bytes;
    if (accesses > host::ACCESS_BOUND)
        host::abort_run("the program did not end within its bound of memory accesses (a table chain that loops?)");
}

}  // namespace

uint8_t prim_peek8(FarPtr p)
{
    count_access();
    return host::dos().memory().peek8(p);
}

uint16_t prim_peek16(FarPtr p)
{
    count_access(2);
    return host::dos().memory().peek16(p);
}

uint32_t prim_peek32(FarPtr p)
{
    count_access(4);
    return host::dos().memory().peek32(p);
}

void prim_poke8(FarPtr p, uint8_t value)
{
    count_access();
    host::dos().memory().poke8(p, value);
}

void prim_peek_block(FarPtr p, char* dest, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i)
        dest[i] = char(prim_peek8(ptr_add(p, i)));
}

uint16_t prim_get_version() { return host::dos().get_version(); }
uint8_t prim_get_oem() { return host::dos().get_oem(); }
uint16_t prim_current_psp() { return host::dos().processes().current_psp(); }

// The services of records/services.def: the model's typed service of each name.
// A run the model stops (a chain that loops past the run's bound) ends here:
// nothing may unwind through the program's own code.
#define DOS_SERVICE(function, result, name, parameters, arguments) \
    result name parameters                                    \
    {                                                         \
        try {                                                 \
            return host::dos().name arguments;                \
        } catch (const std::exception& e) {                   \
            host::abort_run(e.what());                        \
        }                                                     \
    }
#include "records/services.def"

extern const bool prim_line_ends_crlf = false;

// Through the model's write service, whose standard output and error are
// Linux's, as for the emulated program's INT 21h AH=40h.
void prim_write(uint16_t handle, const char* bytes, uint16_t length)
{
    uint16_t written = 0;
    try {
        host::dos().write_file(handle == 2 ? 2 : 1, bytes, length, &written);
    } catch (const std::exception& e) {
        host::abort_run(e.what());
    }
}

void prim_exit(uint8_t status) { host::end_run(status); }

// DOS 1 has no exit status; the run ends as a plain return to DOS.
void prim_exit_dos1() { host::end_run(0); }

// The heap is the .COM's, in the program's own block, so that a FarPtr to
// it is DOS memory.
void prim_heap_area(FarPtr* start, uint16_t* length)
{
    uint16_t psp = host::process().psp;
    heap_area_of(psp, host::process().initial_sp, host::dos().memory().peek(segment_record(psp), Psp::end_segment), start,
                 length);
}
