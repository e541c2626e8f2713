// The DOS versions the model knows, one row each: what a machine of the
// version answers and holds beyond the record layouts (those are the
// selectors of records/), and how the builder lays it out. The builder,
// `dosmachine new --dos`, its help (and so the shell's completion) and the
// tests all go through this table; a version is added here, with its
// layouts in records/.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "model/disk_format.h"

namespace model {

// Offsets of the handlers inside the resident shell (ORG 100h code), the
// stack it called DOS with, and the INT 22h its PSP keeps.
struct ShellPlaces {
    uint16_t int22 = 0x0131, int23 = 0x0145, int24 = 0x0152, int2e = 0x02A8, stack = 0x0400;
    uint16_t saved_int22 = 0x0131;
};

// How the builder lays a version out: where the kernel sits, how big its
// parts are, what hardware it was sold with.
struct Plan {
    uint16_t dos_seg;          // DOS data segment
    uint16_t lol_off;
    uint16_t sft1_off;         // first SFT block in the DOS data segment
    uint16_t kernel_paras;     // resident DOS from dos_seg up to the DPBs
    uint16_t shell_paras;      // resident COMMAND.COM, PSP included
    uint16_t env_paras;
    uint16_t buffers;
    uint16_t sysinit_paras;    // SYSINIT at the top of memory, PSP below it
    Geometry first_disk, other_disk;
    uint16_t block_attr;
    // Device attribute bits the version knows (RBIL Table 01647): 3.0
    // brought bit 13 (output until busy) and 11, 3.2 bit 6 (generic IOCTL).
    uint16_t device_attributes;
    bool com3_com4;
    bool stacks;
    const char* path;
    ShellPlaces shell = {};
    uint16_t shell_gap = 0;        // free paragraphs between the shell and its environment
    uint16_t stacks_bytes = 0;     // the STACKS subsegment, when more than its stacks
    uint16_t high_kernel_paras = 0;   // kernel_paras with DOS=HIGH (5.0 on): its code in the HMA
};

struct ReleaseDay {
    uint16_t year;
    uint8_t month, day;
};

struct DosVersion {
    uint8_t major, minor;
    const char* name;            // "3.30": as --dos takes it
    ReleaseDay released;         // the machine's clock stands still at noon of this day
    Geometry floppy;             // the disk in its floppy drives
    uint8_t last_function;       // the highest INT 21h function; above it AL = 0 and nothing else
    std::optional<Plan> plan;    // none: a version the builder does not lay out (a snapshot's)
};

// In order of version. A machine whose version has no row of its own
// follows the newest row below it (a 7.10 snapshot follows 6.22), one
// below them all the first.
inline constexpr DosVersion VERSIONS[] = {
    // 2.11 keeps the day of 2.0.
    {2, 11, "2.11", {1983, 3, 8}, FLOPPY_360K, 0x57,
     Plan{.dos_seg = 0x019C, .lol_off = 0x00E7, .sft1_off = 0x0010, .kernel_paras = 0x0430,
          .shell_paras = 0x00C7, .env_paras = 0x000A, .buffers = 2, .sysinit_paras = 0x0180,
          .first_disk = DISK_10MB, .other_disk = DISK_10MB, .block_attr = 0x0000, .device_attributes = 0xC01F,
          .com3_com4 = false, .stacks = false, .path = "PATH=C:\\"}},
    {3, 0, "3.00", {1984, 8, 14}, FLOPPY_1200K, 0x62,
     Plan{.dos_seg = 0x0200, .lol_off = 0x0026, .sft1_off = 0x00CC, .kernel_paras = 0x06C0,
          .shell_paras = 0x0101, .env_paras = 0x000A, .buffers = 3, .sysinit_paras = 0x0260,
          .first_disk = DISK_20MB, .other_disk = DISK_20MB, .block_attr = 0x0800, .device_attributes = 0xFFBF,
          .com3_com4 = false, .stacks = false, .path = "PATH=C:\\"}},
    {3, 10, "3.10", {1985, 3, 7}, FLOPPY_1440K, 0x62, std::nullopt},
    {3, 20, "3.20", {1986, 1, 1}, FLOPPY_1440K, 0x62, std::nullopt},
    {3, 30, "3.30", {1987, 8, 2}, FLOPPY_1440K, 0x68,
     Plan{.dos_seg = 0x0255, .lol_off = 0x0026, .sft1_off = 0x00CC, .kernel_paras = 0x0700,
          .shell_paras = 0x00BD, .env_paras = 0x000A, .buffers = 15, .sysinit_paras = 0x0260,
          .first_disk = DISK_20MB, .other_disk = DISK_20MB, .block_attr = 0x0840, .device_attributes = 0xFFFF,
          .com3_com4 = true, .stacks = true, .path = "PATH=C:\\DOS"}},
    // MS-DOS 4.00 at its prompt: SYSINIT's PSP, the owner of the boot
    // entries of the SFT, 3FEh paragraphs below the top of memory; the
    // resident COMMAND.COM 164h paragraphs, its handlers at these offsets and
    // its PSP keeping an INT 22h of its own; a free block of 3 paragraphs
    // left between it and its environment; the STACKS subsegment 3,280 bytes
    // for 9 stacks of 128, as it also holds IO.SYS's stack-switching handlers.
    {4, 0, "4.00", {1988, 6, 17}, FLOPPY_1440K, 0x6C,
     Plan{.dos_seg = 0x011A, .lol_off = 0x0026, .sft1_off = 0x00CC, .kernel_paras = 0x0B00,
          .shell_paras = 0x0164, .env_paras = 0x000A, .buffers = 15, .sysinit_paras = 0x03FE,
          .first_disk = DISK_40MB, .other_disk = DISK_20MB, .block_attr = 0x0842, .device_attributes = 0xFFFF,
          .com3_com4 = true, .stacks = true, .path = "PATH=C:\\DOS",
          .shell = {.int22 = 0x0147, .int23 = 0x0156, .int24 = 0x05BF, .int2e = 0x02B8, .stack = 0x0E09,
                    .saved_int22 = 0x02E9},
          .shell_gap = 3, .stacks_bytes = 3280}},
    {5, 0, "5.00", {1991, 6, 11}, FLOPPY_1440K, 0x6C,
     Plan{.dos_seg = 0x0116, .lol_off = 0x0026, .sft1_off = 0x00CC, .kernel_paras = 0x0A00,
          .shell_paras = 0x00A4, .env_paras = 0x0010, .buffers = 15, .sysinit_paras = 0x0560,
          .first_disk = DISK_40MB, .other_disk = DISK_20MB, .block_attr = 0x0842, .device_attributes = 0xFFFF,
          .com3_com4 = true, .stacks = true, .path = "PATH=C:\\DOS", .high_kernel_paras = 0x0400}},
    {6, 0, "6.00", {1993, 3, 10}, FLOPPY_1440K, 0x6C, std::nullopt},
    {6, 20, "6.20", {1993, 11, 11}, FLOPPY_1440K, 0x6C, std::nullopt},
    {6, 22, "6.22", {1994, 5, 31}, FLOPPY_1440K, 0x6C,
     Plan{.dos_seg = 0x0116, .lol_off = 0x0026, .sft1_off = 0x00CC, .kernel_paras = 0x0A80,
          .shell_paras = 0x00AE, .env_paras = 0x0010, .buffers = 15, .sysinit_paras = 0x0560,
          .first_disk = DISK_40MB, .other_disk = DISK_20MB, .block_attr = 0x0842, .device_attributes = 0xFFFF,
          .com3_com4 = true, .stacks = true, .path = "PATH=C:\\DOS", .high_kernel_paras = 0x0480}},
};

// The row a machine of this version follows.
const DosVersion& dos_version(uint8_t major, uint8_t minor);

// The row of exactly this version when the builder lays it out, else nullptr.
const DosVersion* laid_out_version(uint8_t major, uint8_t minor);

// The newest version the builder lays out, whose layouts newer ones are read with.
const DosVersion& newest_laid_out();

// The versions the builder lays out, in order: "2.11, 3.00, ... or 6.22".
std::string laid_out_names();

}  // namespace model
