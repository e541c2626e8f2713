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

// Booted from A:, beyond those.
const std::vector<AllowedDifference> allowed_from_a = {
    {"DPB A: free-search start", "where DOS last found a free cluster on the floppy booted from: it moves as the "
                                 "snapshot writes its own files there"},
};

// With CONFIG.SYS's DEVICE= and INSTALL= lines: what the real SHARE.EXE does
// that a resident program of the model's does not, and where SYSINIT read
// its last file through CON's entry on this disk.
const std::vector<AllowedDifference> allowed_with_drivers = {
    {"SFT block 1 end segment", "the segment word SYSINIT leaves as it found it: after loading drivers it finds "
                                "another there (88C0h on every such boot seen), which the model does not lay out"},
    {"INT 2Fh", "SHARE.EXE takes the multiplex vector"},
    {"FCB table entries", "with SHARE.EXE loaded, DOS keeps 16 FCBs (8 protected) in the table made for 4"},
    {"LoL +1E FCBs kept", "with SHARE.EXE loaded, DOS keeps 16 FCBs (8 protected) in the table made for 4"},
    {"FCB 0", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"FCB 1", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"FCB 2", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"FCB 3", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"FCB 4", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"FCB 5", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"FCB 6", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"FCB 7", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"FCB 8", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"FCB 9", "the 16 FCBs' bytes: what SHARE.EXE left in them"},
    {"SFT 1 CON +19 relative cluster", "the last file SYSINIT read through the entry, which lies elsewhere on a disk "
                                       "that also holds the drivers"},
    {"SFT 1 CON +1B directory sector", "the same file's directory entry"},
    {"SFT 1 CON +1F directory entry", "the same file's directory entry"},
    {"SFT 1 CON +35 last cluster", "the same file's last cluster"},
    {"SFT 3 TSR +33 sharing record", "with SHARE.EXE loaded, a file's entry points at SHARE's record of the file; "
                                     "the model's SHARE keeps no records"},
    {"SFT 4 DATA +33 sharing record", "the same, for the file the resident program holds"},
};

// With a resident program started from AUTOEXEC.BAT as
// "KEEPOPEN C:\DATA.TMP >C:\TSR.LOG" (or >NUL): SFT 3 is its output, SFT 4 the
// file it holds. What the disk and the clock put in their entries.
const std::vector<AllowedDifference> allowed_with_resident = {
    {"SFT 3 TSR +0D time", "the clock when DOS made TSR.LOG at boot (on the model: when dosmachine new made it)"},
    {"SFT 3 TSR +0F date", "the same clock"},
    {"SFT 4 DATA +0D time", "the clock when the disk was made (on the model: when dosmachine new made the file)"},
    {"SFT 4 DATA +0F date", "the same clock"},
    {"SFT 3 TSR +1B directory sector", "where the file's directory entry lies: the real disk's root holds DOS's "
                                       "files and the programs ahead of it, the model's drive the file alone"},
    {"SFT 3 TSR +1F directory entry", "the same place"},
    {"SFT 4 DATA +1B directory sector", "the same place, for the file the resident program holds"},
    {"SFT 4 DATA +1F directory entry", "the same place"},
    {"SFT 3 NUL +0D time", "the clock when the shell opened NUL: DOS stamps a device's entry at its open"},
    {"SFT 3 NUL +0F date", "the same clock"},
    {"SFT 3 NUL +1B directory sector", "what the shell's reading of AUTOEXEC.BAT through the same entry left there "
                                       "(its root entry and cluster): opening a device does not write these; the "
                                       "model's drive holds no AUTOEXEC.BAT"},
    {"SFT 3 NUL +1F directory entry", "the same file's directory entry"},
    {"SFT 3 NUL +35 last cluster", "the same file's last cluster"},
};

}  // namespace realdos
