/*
 * Turns a DOS version into the offsets and sizes of the record fields that fit it. layout_for asks
 * the record types for each selector once and copies the answers into a Layout, so its users can
 * test an optional or a flag instead of comparing versions again. Versions below 3 return early,
 * which leaves the later fields at the defaults of the struct.
 */
#include "model/layout.h"

namespace model {

uint16_t default_sft_entry_size(uint8_t major, uint8_t /*minor*/) { return sft_entry_size(major); }

Layout layout_for(uint8_t major, uint8_t minor, std::optional<uint16_t> entry_size)
{
    using L = ListOfLists;
    Layout l;
    l.major = major;
    l.minor = minor;
    l.sft_entry_size = entry_size.value_or(default_sft_entry_size(major, minor));

    l.lol_block_devices = L::block_device_count(major, minor);
    l.lol_max_sector = L::max_sector_bytes(major, minor);
    l.lol_buffers = L::disk_buffers(major, minor);
    l.lol_nul = L::nul_device(major, minor);
    // Without a CDS these stay nullopt and cds_entry_size stays 0, so test lol_cds before using
    // the size as a stride.
    if (L::has_cds(major)) {
        l.lol_cds = L::cds_array(major, minor);
        l.lol_cds_count = L::cds_count(major, minor);
        l.lol_fcbs = L::fcb_table(major, minor);
        l.lol_fcb_keep = L::fcb_keep_count(major, minor);
        l.cds_entry_size = CdsEntry::entry_size(major);
    }
    if (L::has_joined_drives(major, minor)) l.lol_joined = L::joined_drives;

    l.psp_handle_table = Psp::has_handle_table(major);
    l.mcb_names = Mcb::has_names(major);

    l.dpb_size = Dpb::size(major);
    l.dpb_fat_size_word = major >= 4;
    l.dpb_dir_sector = Dpb::dir_sector(major);
    l.dpb_device = Dpb::device(major);
    l.dpb_media = Dpb::media(major);
    l.dpb_access = Dpb::access_flag(major);
    l.dpb_next = Dpb::next_dpb(major);

    // The version alone does not decide: a 3.00 machine whose entry size differs from Sft30Entry's
    // takes the common view of major 3.
    const bool wide_v30 = major == 3 && minor == 0 && l.sft_entry_size == Sft30Entry::entry_size;
    const SftView& v = wide_v30 ? SFT_VIEW_DOS30_WIDE : sft_view(major);
    l.sft_dos2 = v.byte_ref_count();
    l.sft_name = v.name;
    l.sft_size = v.size;
    l.sft_attr = v.attr;
    l.sft_position = v.position;
    if (v.has_owner()) l.sft_owner = v.owner;
    l.sft_machine = v.machine;
    if (major < 3) {
        l.dpb_cwd_cluster = Dpb::cwd_cluster_v2;
        return l;
    }

    l.dpb_free_start = Dpb::free_search_start(major);
    l.dpb_free_count = Dpb::free_clusters(major);
    if (major == 3) {
        l.sft_last_cluster = SftEntry::last_cluster_v3;
        l.sft_dir_sector = SftEntry::dir_sector_v3;
    } else {
        l.sft_last_cluster = SftEntry::last_cluster_v4;
        // Built from the offset alone, so writing through it leaves the upper half of the DWORD as
        // it was.
        l.sft_dir_sector = WordField{SftEntry::dir_sector_v4.offset};
    }
    return l;
}

}  // namespace model
