// The formats of the disks the model's drives hold, and how DOS fills a
// drive parameter block from one ($SETDPB): shared by the builder, which
// lays out the DPBs at boot, and function 32h, which builds a DPB that no
// media check has built yet.
#pragma once
#include <cstdint>

#include "records/far_ptr.h"
#include "model/layout.h"

namespace model {

struct Memory;

struct Geometry {
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint16_t reserved;
    uint8_t fats;
    uint16_t root_entries;
    uint32_t total_sectors;
    uint16_t fat_sectors;
    uint8_t media;
};

// The standard BIOS parameter blocks of each format (Ralf Brown's Interrupt
// List, INT 21h AH=53h).
constexpr Geometry FLOPPY_360K{512, 2, 1, 2, 112, 720, 2, 0xFD};
constexpr Geometry FLOPPY_1200K{512, 1, 1, 2, 224, 2400, 7, 0xF9};
constexpr Geometry FLOPPY_1440K{512, 1, 1, 2, 224, 2880, 9, 0xF0};
constexpr Geometry DISK_10MB{512, 8, 1, 2, 512, 20791, 8, 0xF8};     // XT disk, FAT12
constexpr Geometry DISK_20MB{512, 4, 1, 2, 512, 41735, 41, 0xF8};
constexpr Geometry DISK_40MB{512, 4, 1, 2, 512, 83623, 82, 0xF8};

uint8_t log2_of(uint8_t v);

// The fields $SETDPB derives from a BPB: sizes and places, media, the
// free-space search from cluster 0 and an unknown free count. The drive,
// unit, device, access flag and link stay as they are.
void set_dpb_geometry(Memory& m, const Layout& l, FarPtr dpb, const Geometry& g);

}  // namespace model
