// The system file table: a chain of SftBlocks, each a header and its
// SftEntry records back to back. Places from the interrupt list's tables of
// INT 21h AH=52h and the published MS-DOS 2.11 and 4.00 sources (DOSSYM.ASM,
// SF.INC).
#pragma once
#include "records/field.h"

struct SftBlock {
    static constexpr FarField next_block{0x00};   // an offset word of FFFFh ends the chain
    static constexpr WordField entry_count{0x04};
    static constexpr uint16_t entries = 0x06;      // the first entry

    static constexpr FarPtr first_entry(FarPtr block) { return ptr_add(block, entries); }
    static constexpr FarPtr entry(FarPtr block, uint16_t n, uint16_t entry_size)
    {
        return ptr_add(block, uint16_t(entries + n * entry_size));
    }
};

constexpr uint16_t FCB_NAME_LENGTH = 11;   // 8 name and 3 extension characters

// The entry size a version lays out: 40 bytes in DOS 2, 53 in DOS 3, 59 from
// DOS 4 on. (The 3.00 entry is 56 bytes by the interrupt list; see Sft30Entry.)
constexpr uint16_t sft_entry_size(uint8_t major)
{
    return major < 3 ? 0x28 : major == 3 ? 0x35 : 0x3B;
}

static_assert(sft_entry_size(2) == 40 && sft_entry_size(3) == 53 && sft_entry_size(4) == 59 &&
                  sft_entry_size(6) == 59,
              "entry sizes by version");

// SftEntry, the layout of DOS 3.1 and later (and of 53-byte 3.00 entries):
// the fields the programs read, then those only DOS itself keeps.
struct SftEntry {
    static constexpr WordField ref_count{0x00};   // handles on the entry; 0 = free
    static constexpr WordField open_mode{0x02};
    static constexpr ByteField file_attr{0x04};
    static constexpr WordField flags{0x05};       // low byte: drive or device bits
    static constexpr FarField device{0x07};       // device header, or DPB for a file
    static constexpr WordField first_cluster{0x0B};
    static constexpr WordField file_time{0x0D};
    static constexpr WordField file_date{0x0F};
    static constexpr DwordField file_size{0x11};
    static constexpr DwordField position{0x15};
    static constexpr WordField relative_cluster{0x19};
    static constexpr WordField last_cluster_v3{0x1B};   // 3.x only
    static constexpr WordField dir_sector_v3{0x1D};     // 3.x only
    static constexpr DwordField dir_sector_v4{0x1B};    // 4.0 on
    static constexpr ByteField dir_index{0x1F};
    static constexpr BytesField fcb_name{0x20, FCB_NAME_LENGTH};
    static constexpr BytesField fcb_ext{0x28, 3};        // the last three of fcb_name
    static constexpr FarField share_prev{0x2B};
    static constexpr WordField machine{0x2F};
    static constexpr WordField owner_psp{0x31};
    static constexpr WordField share_record{0x33};
    static constexpr WordField last_cluster_v4{0x35};   // 4.0 on

    // Bits of flags.
    static constexpr uint16_t FLAG_DEVICE = 0x0080;
    static constexpr uint16_t FLAG_CLEAN = 0x0040;     // file: not written; device: not at end
    static constexpr uint16_t FLAG_NO_INHERIT = 0x1000;
    static constexpr uint16_t FLAG_NO_DATE = 0x4000;
    static constexpr uint16_t FLAG_REMOTE = 0x8000;
};

// Bits of the open mode (INT 21h function 3Dh's AL, as an entry keeps it)
// and of the file attribute, from the interrupt list's tables.
struct OpenMode {
    static constexpr uint8_t ACCESS = 0x0F;        // 0 read, 1 write, 2 both; more is refused
    static constexpr uint8_t WRITES = 0x03;        // set for write or both
    static constexpr uint8_t SHARING = 0x70;       // 40h, deny none, is the last a program may ask
    static constexpr uint8_t SHARE_DENY_NONE = 0x40;
    static constexpr uint8_t NO_INHERIT = 0x80;    // the entry keeps the mode without it
};

struct FileAttr {
    static constexpr uint8_t READ_ONLY = 0x01;
    static constexpr uint8_t HIDDEN = 0x02;
    static constexpr uint8_t SYSTEM = 0x04;
    static constexpr uint8_t ARCHIVE = 0x20;
    static constexpr uint8_t KEPT_ON_CREATE = READ_ONLY | HIDDEN | SYSTEM;
    static constexpr uint8_t ALLOWED_ON_CREATE = KEPT_ON_CREATE | ARCHIVE;
};

// The 56-byte 3.00 entry as the interrupt list gives it: a directory-entry
// word at 1Fh pushes the name and everything after it one byte on.
struct Sft30Entry {
    static constexpr uint16_t entry_size = 0x38;
    static constexpr BytesField fcb_name{0x21, FCB_NAME_LENGTH};
    static constexpr FarField share_prev{0x2C};
    static constexpr WordField machine{0x30};
    static constexpr WordField owner_psp{0x32};
    static constexpr WordField share_record{0x34};
};

// The DOS 2 entry: a reference byte, the open mode and an FCB.
struct Sft2Entry {
    static constexpr ByteField ref_count{0x00};
    static constexpr ByteField open_mode{0x01};
    static constexpr ByteField file_attr{0x02};
    static constexpr ByteField fcb_drive{0x03};    // 0 for a character device, 1 = A:
    static constexpr BytesField fcb_name{0x04, FCB_NAME_LENGTH};
    static constexpr BytesField fcb_ext{0x0C, 3};
    static constexpr WordField record_size{0x11};
    static constexpr uint16_t DEFAULT_RECORD_SIZE = 128;   // an FCB's, until the program sets one
    static constexpr DwordField file_size{0x13};
    static constexpr WordField file_date{0x17};
    static constexpr WordField file_time{0x19};
    static constexpr ByteField devid{0x1B};         // the low byte of SftEntry::flags
    static constexpr FarField device{0x1C};         // a device's header
    static constexpr WordField first_cluster{0x1C}; // a file's first cluster
    static constexpr DwordField position{0x24};
};

// Where a version's entry keeps what the programs and the model both read:
// the DOS 2 entry, the 3.x and 4.0+ ones, and the 56-byte 3.00 one differ in
// size, in the width of the reference count and in the places of these fields.
struct SftView {
    uint16_t entry_size;
    uint8_t ref_width;     // the reference count at 00h: a byte in DOS 2, a word after
    BytesField name;
    BytesField ext;
    DwordField size;
    ByteField attr;
    DwordField position;
    WordField owner;       // offset 0: the entry keeps no owner (DOS 2)
    WordField machine;     // offset 0 as owner

    constexpr bool has_owner() const { return owner.offset != 0; }
    constexpr bool byte_ref_count() const { return ref_width == 1; }
};

constexpr SftView SFT_VIEW_DOS2 = {sft_entry_size(2), 1, Sft2Entry::fcb_name, Sft2Entry::fcb_ext,
                                   Sft2Entry::file_size, Sft2Entry::file_attr, Sft2Entry::position,
                                   WordField{0}, WordField{0}};
constexpr SftView SFT_VIEW_DOS3 = {sft_entry_size(3), 2, SftEntry::fcb_name, SftEntry::fcb_ext,
                                   SftEntry::file_size, SftEntry::file_attr, SftEntry::position,
                                   SftEntry::owner_psp, SftEntry::machine};
constexpr SftView SFT_VIEW_DOS4 = {sft_entry_size(4), 2, SftEntry::fcb_name, SftEntry::fcb_ext,
                                   SftEntry::file_size, SftEntry::file_attr, SftEntry::position,
                                   SftEntry::owner_psp, SftEntry::machine};
constexpr SftView SFT_VIEW_DOS30_WIDE = {Sft30Entry::entry_size, 2, Sft30Entry::fcb_name,
                                         BytesField{uint16_t(Sft30Entry::fcb_name.offset + 8), 3},
                                         SftEntry::file_size, SftEntry::file_attr, SftEntry::position,
                                         Sft30Entry::owner_psp, Sft30Entry::machine};

// The view of a major version: DOS 2 (and earlier), 3, or 4 and later.
constexpr const SftView& sft_view(uint8_t major)
{
    return major < 3 ? SFT_VIEW_DOS2 : major == 3 ? SFT_VIEW_DOS3 : SFT_VIEW_DOS4;
}

static_assert(sft_view(2).entry_size == 40 && sft_view(3).entry_size == 53 && sft_view(5).entry_size == 59,
              "views by version");
static_assert(!SFT_VIEW_DOS2.has_owner() && SFT_VIEW_DOS3.has_owner(), "owners from DOS 3 on");

static_assert(SftEntry::fcb_ext.offset == SftEntry::fcb_name.offset + 8, "the extension ends the name");
static_assert(Sft2Entry::fcb_ext.offset == Sft2Entry::fcb_name.offset + 8, "the extension ends the name");
static_assert(SftEntry::last_cluster_v4.offset + 2 <= sft_entry_size(4), "4.0 fields inside the entry");
static_assert(SftEntry::share_record.offset + 2 <= sft_entry_size(3), "3.x fields inside the entry");
static_assert(Sft30Entry::share_record.offset + 2 <= Sft30Entry::entry_size, "3.00 fields inside the entry");
static_assert(Sft2Entry::position.offset + 4 <= sft_entry_size(2), "2.x fields inside the entry");
