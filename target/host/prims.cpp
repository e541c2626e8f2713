// The primitives of the host target: DOS memory is the model's image and DOS
// calls are the model's typed services.
#include "target/prims.h"

#include <unistd.h>

#include "target/host/host.h"

namespace host {
[[noreturn]] void end_run(uint8_t status);
[[noreturn]] void abort_run(const char* message);
}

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
FarPtr prim_get_list_of_lists() { return host::dos().get_list_of_lists(); }
uint8_t prim_get_current_drive() { return host::dos().get_current_drive(); }
uint8_t prim_select_disk(uint8_t drive) { return host::dos().select_disk(drive); }
FarPtr prim_get_int_vector(uint8_t n) { return host::dos().get_int_vector(n); }

uint8_t prim_get_drive_params(uint8_t drive, FarPtr* dpb)
{
    return host::dos().get_drive_params(drive, dpb);
}

bool prim_open(const char* path, uint8_t mode, uint16_t* handle)
{
    return host::dos().open(path, mode, handle) == model::DOS_OK;
}

extern const bool prim_line_ends_crlf = false;

uint16_t prim_create(const char* path, uint16_t attributes, uint16_t* handle)
{
    return host::dos().create(path, attributes, handle);
}

uint16_t prim_write_file(uint16_t handle, const char* bytes, uint16_t length, uint16_t* written)
{
    return host::dos().write(handle, std::string_view(bytes, length), written);
}

uint16_t prim_close(uint16_t handle) { return host::dos().close(handle); }

void prim_write(uint16_t handle, const char* bytes, uint16_t length)
{
    int fd = handle == 2 ? 2 : 1;
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n <= 0)
            return;
        bytes += n;
        length = uint16_t(length - n);
    }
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
    uint32_t block_bytes = uint32_t(host::dos().memory().peek16(far_ptr(psp - 1, 3))) * 16;
    uint32_t top = block_bytes < 0x10000 ? block_bytes : 0x10000;
    *start = far_ptr(psp, HEAP_OFFSET);
    *length = top > uint32_t(HEAP_OFFSET + STACK_RESERVE) ? uint16_t(top - HEAP_OFFSET - STACK_RESERVE) : 0;
}
