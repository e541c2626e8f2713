// The record fields whose place or presence depends on the DOS version, as
// the model reads and writes them, chosen once per machine from the
// selectors of the records (records/). Fields a version lacks are
// nullopt.
#pragma once
#include <cstdint>
#include <optional>

#include "records/records.h"

namespace model {

struct Layout {
    uint8_t major = 5, minor = 0;

    // List of Lists
    ByteField lol_block_devices{0};
    WordField lol_max_sector{0};
    FarField lol_buffers{0};
    std::optional<FarField> lol_cds;
    std::optional<ByteField> lol_cds_count;
    std::optional<FarField> lol_fcbs;
    std::optional<WordField> lol_fcb_keep;
    uint16_t lol_nul = 0;                 // the NUL device header, in place
    std::optional<ByteField> lol_joined;

    // SFT entry: the DOS 2 layout, the DOS 3+ one, or 3.00's 56-byte one.
    uint16_t sft_entry_size = 0;
    bool sft_dos2 = false;                // byte ref count and mode, FCB-style entry
    BytesField sft_name{0, FCB_NAME_LENGTH};
    DwordField sft_size{0};
    ByteField sft_attr{0};
    DwordField sft_position{0};
    std::optional<WordField> sft_owner;   // 3.0+
    WordField sft_machine{0};             // 3.0+
    std::optional<WordField> sft_last_cluster;   // 3.x at 1Bh, 4.x at 35h
    WordField sft_dir_sector{0};          // 3.x a word at 1Dh, 4.x the low word of a DWORD at 1Bh

    // PSP and MCB
    bool psp_handle_table = true;         // handle count at 32h, pointer at 34h
    bool mcb_names = true;

    // CDS
    uint16_t cds_entry_size = 0;

    // DPB
    uint16_t dpb_size = 0;
    bool dpb_fat_size_word = true;
    WordField dpb_dir_sector{0};
    FarField dpb_device{0};
    ByteField dpb_media{0};
    ByteField dpb_access{0};
    FarField dpb_next{0};
    std::optional<WordField> dpb_free_start, dpb_free_count;   // 3.0+
    std::optional<WordField> dpb_cwd_cluster;                  // 2.x

    bool is_v2() const { return major < 3; }
    bool is_v30() const { return major == 3 && minor == 0; }
};

// The layout of a version; major versions above 5 (and 1) take the nearest
// known one. sft_entry_size overrides the entry size; a 3.00 table of 38h-byte
// entries gets the 3.00 field places (name at 21h, owner at 32h).
Layout layout_for(uint8_t major, uint8_t minor, std::optional<uint16_t> sft_entry_size = {});

// The entry size a version uses when nothing overrides it.
uint16_t default_sft_entry_size(uint8_t major, uint8_t minor);

}  // namespace model
