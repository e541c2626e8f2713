#include "model/layout.h"

namespace model {

uint16_t default_sft_entry_size(uint8_t major, uint8_t /*minor*/)
{
    if (major < 3) return 0x28;
    if (major == 3) return 0x35;
    return 0x3B;
}

Layout layout_for(uint8_t major, uint8_t minor, std::optional<uint16_t> sft_entry_size)
{
    Layout l;
    l.major = major;
    l.minor = minor;
    l.sft_entry_size = sft_entry_size.value_or(default_sft_entry_size(major, minor));

    if (major < 3) {
        l.lol_block_devices = 0x10;
        l.lol_max_sector = 0x11;
        l.lol_buffers = 0x13;
        l.lol_nul = 0x17;
        l.sft_dos2 = true;
        l.sft_name = 0x04;
        l.sft_size = 0x13;
        l.sft_attr = 0x02;
        l.psp_handle_table = false;
        l.mcb_names = false;
        l.cds_entry_size = 0;
        l.dpb_size = 0x5E;
        l.dpb_fat_size_word = false;
        l.dpb_dir_sector = 0x10;
        l.dpb_device = 0x12;
        l.dpb_media = 0x16;
        l.dpb_access = 0x17;
        l.dpb_next = 0x18;
        l.dpb_cwd_cluster = 0x1C;
        l.dpb_cwd_text = 0x1E;
        return l;
    }

    l.sft_owner = 0x31;
    if (major == 3) {
        l.cds_entry_size = 0x51;
        l.mcb_names = false;
        l.dpb_size = 0x20;
        l.dpb_fat_size_word = false;
        l.dpb_dir_sector = 0x10;
        l.dpb_device = 0x12;
        l.dpb_media = 0x16;
        l.dpb_access = 0x17;
        l.dpb_next = 0x18;
        l.dpb_free_start = 0x1C;
        l.dpb_free_count = 0x1E;
        l.sft_last_cluster = 0x1B;
    } else {
        l.dpb_free_start = 0x1D;
        l.dpb_free_count = 0x1F;
        l.sft_last_cluster = 0x35;
        l.sft_dir_sector = 0x1B;
        l.sft_dir_sector_dword = true;
    }

    if (l.is_v30()) {
        l.lol_block_devices = 0x10;
        l.lol_max_sector = 0x11;
        l.lol_buffers = 0x13;
        l.lol_cds = 0x17;
        l.lol_cds_count = 0x1B;
        l.lol_fcbs = 0x22;
        l.lol_nul = 0x28;
        if (l.sft_entry_size == 0x38) {
            // The 3.00 entry as RBIL gives it: a directory-entry word at 1Fh
            // pushes the name and everything after it one byte on.
            l.sft_name = 0x21;
            l.sft_share_prev = 0x2C;
            l.sft_machine = 0x30;
            l.sft_owner = 0x32;
            l.sft_share_record = 0x34;
        }
    } else {
        l.lol_cds = 0x16;
        l.lol_cds_count = 0x21;
        l.lol_fcbs = 0x1A;
        l.lol_joined = 0x34;
    }
    return l;
}

}  // namespace model
