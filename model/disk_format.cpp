/*
 * Works out from a disk's geometry where its root directory and data area begin and how far its
 * clusters run, then writes these into a DPB in the model's memory at the offsets the DOS
 * version's layout gives.
 */
#include "model/disk_format.h"

#include "model/memory.h"

namespace model {

// Rounds up: 8 gives 3, 3 gives 2, and both 0 and 1 give 0.
uint8_t log2_of(uint8_t v)
{
    uint8_t s = 0;
    while ((1u << s) < v) ++s;
    return s;
}

void set_dpb_geometry(Memory& m, const Layout& l, FarPtr d, const Geometry& g)
{
    uint16_t dir_sector = uint16_t(g.reserved + g.fats * g.fat_sectors);
    uint16_t first_data = uint16_t(dir_sector + (g.root_entries * 32 + g.bytes_per_sector - 1) / g.bytes_per_sector);
    uint8_t shift = log2_of(g.sectors_per_cluster);
    // Clusters count from 2, hence the 1 added: FLOPPY_360K has first_data 12, so (720 - 12) >> 1
    // is 354 clusters, the highest 355.
    uint16_t highest = uint16_t(((g.total_sectors - first_data) >> shift) + 1);
    m.poke(d, Dpb::bytes_per_sector, g.bytes_per_sector);
    m.poke(d, Dpb::highest_sector, uint8_t(g.sectors_per_cluster - 1));
    m.poke(d, Dpb::cluster_shift, shift);
    m.poke(d, Dpb::reserved_sectors, g.reserved);
    m.poke(d, Dpb::fat_count, g.fats);
    m.poke(d, Dpb::root_entries, g.root_entries);
    m.poke(d, Dpb::first_data_sector, first_data);
    m.poke(d, Dpb::highest_cluster, highest);
    if (l.dpb_fat_size_word) m.poke(d, Dpb::fat_sectors_v4, g.fat_sectors);
    else m.poke(d, Dpb::fat_sectors_v3, uint8_t(g.fat_sectors));
    m.poke(d, l.dpb_dir_sector, dir_sector);
    m.poke(d, l.dpb_media, g.media);
    if (l.dpb_free_start) m.poke(d, *l.dpb_free_start, 0);
    if (l.dpb_free_count) m.poke(d, *l.dpb_free_count, 0xFFFF);
    if (l.dpb_cwd_cluster) m.poke(d, *l.dpb_cwd_cluster, 0);
}

}  // namespace model
