// Where DOS keeps things in its records, by version: the offsets the model
// reads and writes, named after the fields. Negative List of Lists offsets
// are written as 16-bit wrap-arounds (LOL_FIRST_MCB = -2).
#pragma once
#include <cstdint>
#include <optional>

namespace model {

// Memory control block: one paragraph in front of every block.
constexpr uint16_t MCB_TYPE = 0x00;          // 'M', or 'Z' for the last block
constexpr uint16_t MCB_OWNER = 0x01;         // PSP segment; 0 free, 8 DOS
constexpr uint16_t MCB_SIZE = 0x03;          // paragraphs, the header not counted
constexpr uint16_t MCB_NAME = 0x08;          // 4.0+: 8 bytes, NUL-padded
constexpr uint8_t MCB_MORE = 'M';
constexpr uint8_t MCB_LAST = 'Z';
constexpr uint16_t MCB_OWNER_FREE = 0;
constexpr uint16_t MCB_OWNER_DOS = 8;

// 4.0+ system block subsegment header (one paragraph, same shape as an MCB).
constexpr uint16_t SUBSEG_TYPE = 0x00;
constexpr uint16_t SUBSEG_START = 0x01;
constexpr uint16_t SUBSEG_SIZE = 0x03;
constexpr uint16_t SUBSEG_NAME = 0x08;

// Program segment prefix.
constexpr uint16_t PSP_INT20 = 0x00;
constexpr uint16_t PSP_END_SEG = 0x02;       // first segment past the block
constexpr uint16_t PSP_CPM_CALL = 0x05;
constexpr uint16_t PSP_INT22 = 0x0A;
constexpr uint16_t PSP_INT23 = 0x0E;
constexpr uint16_t PSP_INT24 = 0x12;
constexpr uint16_t PSP_PARENT = 0x16;
constexpr uint16_t PSP_JFT = 0x18;
constexpr uint16_t PSP_JFT_SIZE = 20;
constexpr uint16_t PSP_ENV_SEG = 0x2C;
constexpr uint16_t PSP_CALLER_STACK = 0x2E;
constexpr uint16_t PSP_HANDLE_COUNT = 0x32;  // 3.0+
constexpr uint16_t PSP_HANDLE_TABLE = 0x34;  // 3.0+
constexpr uint16_t PSP_PREVIOUS = 0x38;      // 3.0+
constexpr uint16_t PSP_VERSION = 0x40;       // 5.0+
constexpr uint16_t PSP_INT21_RETF = 0x50;
constexpr uint16_t PSP_FCB1 = 0x5C;
constexpr uint16_t PSP_FCB2 = 0x6C;
constexpr uint16_t PSP_TAIL = 0x80;
constexpr uint16_t PSP_SIZE = 0x100;
constexpr uint8_t JFT_FREE = 0xFF;

// Device driver header.
constexpr uint16_t DEV_NEXT = 0x00;
constexpr uint16_t DEV_ATTR = 0x04;
constexpr uint16_t DEV_STRATEGY = 0x06;
constexpr uint16_t DEV_INTERRUPT = 0x08;
constexpr uint16_t DEV_NAME = 0x0A;          // 8 bytes; block devices: unit count
constexpr uint16_t DEV_HEADER_SIZE = 0x12;
constexpr uint16_t DEV_ATTR_CHAR = 0x8000;
constexpr uint16_t DEV_ATTR_STDIN = 0x0001;
constexpr uint16_t DEV_ATTR_STDOUT = 0x0002;
constexpr uint16_t DEV_ATTR_NUL = 0x0004;
constexpr uint16_t DEV_ATTR_CLOCK = 0x0008;

// SFT block header (all versions).
constexpr uint16_t SFT_BLOCK_NEXT = 0x00;
constexpr uint16_t SFT_BLOCK_COUNT = 0x04;
constexpr uint16_t SFT_BLOCK_ENTRIES = 0x06;

// SFT flags word (3.0+) / devid byte (2.x).
constexpr uint16_t SFT_FLAG_DEVICE = 0x0080;
constexpr uint16_t SFT_FLAG_CLEAN = 0x0040;  // file: not written; device: not EOF
constexpr uint16_t SFT_FLAG_NO_INHERIT = 0x1000;
constexpr uint16_t SFT_FLAG_NO_DATE = 0x4000;
constexpr uint16_t SFT_FLAG_REMOTE = 0x8000;

// Current directory structure.
constexpr uint16_t CDS_PATH = 0x00;
constexpr uint16_t CDS_PATH_SIZE = 0x43;
constexpr uint16_t CDS_FLAGS = 0x43;
constexpr uint16_t CDS_DPB = 0x45;
constexpr uint16_t CDS_DIR_CLUSTER = 0x49;
constexpr uint16_t CDS_4B = 0x4B;
constexpr uint16_t CDS_4D = 0x4D;
constexpr uint16_t CDS_ROOT_LENGTH = 0x4F;
constexpr uint16_t CDS_NETWORK = 0x8000;
constexpr uint16_t CDS_PHYSICAL = 0x4000;
constexpr uint16_t CDS_JOIN = 0x2000;
constexpr uint16_t CDS_SUBST = 0x1000;

// Drive parameter block, fields at the same place in every version.
constexpr uint16_t DPB_DRIVE = 0x00;
constexpr uint16_t DPB_UNIT = 0x01;
constexpr uint16_t DPB_BYTES_PER_SECTOR = 0x02;
constexpr uint16_t DPB_CLUSTER_MASK = 0x04;  // sectors per cluster - 1
constexpr uint16_t DPB_CLUSTER_SHIFT = 0x05;
constexpr uint16_t DPB_RESERVED = 0x06;
constexpr uint16_t DPB_FATS = 0x08;
constexpr uint16_t DPB_ROOT_ENTRIES = 0x09;
constexpr uint16_t DPB_FIRST_DATA = 0x0B;
constexpr uint16_t DPB_HIGHEST_CLUSTER = 0x0D;
constexpr uint16_t DPB_FAT_SIZE = 0x0F;      // a byte before 4.0, a word from 4.0

// Everything whose place or size depends on the DOS version. Offsets of
// fields a version lacks are nullopt.
struct Layout {
    uint8_t major = 5, minor = 0;

    // List of Lists
    uint16_t lol_block_devices = 0x20;
    uint16_t lol_max_sector = 0x10;
    uint16_t lol_buffers = 0x12;
    std::optional<uint16_t> lol_cds, lol_cds_count, lol_fcbs;
    uint16_t lol_nul = 0x22;
    std::optional<uint16_t> lol_joined;

    // SFT entry
    uint16_t sft_entry_size = 0x3B;
    bool sft_dos2 = false;       // byte ref count, FCB-style entry
    uint16_t sft_name = 0x20;
    uint16_t sft_size = 0x11;
    uint16_t sft_attr = 0x04;
    std::optional<uint16_t> sft_owner;
    // 3.0+ only
    uint16_t sft_mode = 0x02, sft_flags = 0x05, sft_devptr = 0x07, sft_first_cluster = 0x0B,
             sft_time = 0x0D, sft_date = 0x0F, sft_position = 0x15, sft_rel_cluster = 0x19,
             sft_dir_sector = 0x1D, sft_dir_index = 0x1F, sft_share_prev = 0x2B,
             sft_machine = 0x2F, sft_share_record = 0x33;
    std::optional<uint16_t> sft_last_cluster;   // 3.x at 1Bh, 4.x at 35h
    bool sft_dir_sector_dword = false;          // 4.x: dir sector is a DWORD at 1Bh

    // PSP and MCB
    bool psp_handle_table = true;  // handle count at 32h, pointer at 34h
    bool mcb_names = true;

    // CDS
    uint16_t cds_entry_size = 0x58;

    // DPB
    uint16_t dpb_size = 0x21;
    bool dpb_fat_size_word = true;
    uint16_t dpb_dir_sector = 0x11, dpb_device = 0x13, dpb_media = 0x17, dpb_access = 0x18,
             dpb_next = 0x19;
    std::optional<uint16_t> dpb_free_start, dpb_free_count;   // 3.0+
    std::optional<uint16_t> dpb_cwd_cluster, dpb_cwd_text;    // 2.x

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
