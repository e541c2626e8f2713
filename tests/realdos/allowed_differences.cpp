// What may differ between the model's 4.00 machine and a snapshot of
// MS-DOS 4.00 booted in QEMU in the same configuration, and why.
#include "tests/realdos/compare_fields.h"

namespace realdos {

// Segments and where each part of DOS lies never count: the fields are
// valued by what they point at (compare_fields.h). What remains:
const std::vector<AllowedDifference> allowed_differences = {
    {"LoL +45 extended memory KiB", "a memory total: the emulated PC's extended memory (QEMU -m 4: 2,944 KiB)"},
    {"free memory at the end",
     "a memory total (SeaBIOS keeps 1 KiB: top of memory 9FC0h), and the snapshot's own environment and program "
     "blocks, which its import frees as DOS does, without joining them"},
    {"SFT 0 AUX +0D time", "the clock at boot"},
    {"SFT 0 AUX +0F date", "the clock at boot"},
    {"SFT 1 CON +0D time", "the clock at boot"},
    {"SFT 1 CON +0F date", "the clock at boot"},
    {"SFT 2 PRN +0D time", "the clock at boot"},
    {"SFT 2 PRN +0F date", "the clock at boot"},
    {"SFT 1 CON +15 position", "what the batch and the shell moved through CON since boot"},
    {"DPB C: free-search start", "where DOS last found a free cluster: it moves as files are written, the "
                                 "snapshot's own among them"},
    {"hash entry +00 EMS page", "a word DOS leaves as it was in memory without EMS"},
    {"hash entry +02 first buffer", "the buffer used last: it follows the disk reads since boot"},
    {"hash entry +06 dirty buffers", "buffers written and not yet flushed: the snapshot's own writes"},
    {"INT 1Fh", "the emulated PC's video BIOS points it at its font"},
};

}  // namespace realdos
