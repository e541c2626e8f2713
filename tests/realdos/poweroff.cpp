// POWEROFF.COM: ends the QEMU run it is typed in. It writes one byte to the
// isa-debug-exit device the harness gives the machine (I/O port F4h), and
// QEMU exits with status (byte << 1) | 1; the harness takes that status as
// the sign that every line before it was typed and run.
#include <stdint.h>
#include "platform/prims.h"

namespace {
constexpr uint16_t DEBUG_EXIT_PORT = 0xF4;
constexpr uint8_t EXIT_BYTE = 0x10;   // QEMU's status 33
}  // namespace

extern "C" void rt_start(void)
{
    asm volatile("outb %%al, %%dx" : : "a"(EXIT_BYTE), "d"(DEBUG_EXIT_PORT));
    // Without the device the write does nothing: halt rather than go on.
    for (;;)
        asm volatile("cli\n\thlt");
}
