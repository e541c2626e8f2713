// Each builder checked against how the real version lays out its tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "model/chains.h"
#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// Offsets and sizes by version, as DOS itself has them.
struct Facts {
    // Selects the version handed to build() and gives each test instance its name; the other
    // members are what that version's memory must then show.
    Version v;
    // The stride between open-file entries. The tests multiply by it to reach entry i, so a wrong
    // value here makes the names read as garbage.
    uint16_t sft_entry_size;
    uint16_t sft_name;
    // Empty for 2.x, whose entries have no owner field here. Code that dereferences it must first
    // have turned 2.x away.
    std::optional<uint16_t> sft_owner;
    // Set or empty as a pair: the CDS test looks at lol_cds alone before it dereferences both.
    std::optional<uint16_t> lol_cds, lol_cds_count;
    // Also tells where the largest-sector word sits: when this byte takes 10h the word follows at
    // 11h, otherwise the word itself is at 10h.
    uint16_t lol_block_devices;
    uint16_t lol_nul;
    uint16_t cds_entry_size;
    uint16_t dpb_next;
    // True when the sectors-per-FAT field at 0Fh is a word. The extra byte pushes the later fields
    // up by one, which is why media moves from 16h to 17h and the link from 18h to 19h.
    bool dpb_fat_word;
    // An anchor for two neighbours as well: the access flag is one byte above it and the device
    // pointer four bytes below, so 17h gives 18h and 13h.
    uint16_t dpb_media;
    uint16_t floppy_highest_cluster;                 // the version's standard floppy
    uint8_t floppy_media;
    std::optional<uint16_t> disk_highest_cluster;    // C: from the standard disk table
    bool mcb_names;
    uint16_t printer_attr;                           // PRN and LPT1-3
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints the
// parameter, so a failure names the version instead of dumping the struct's bytes.
void PrintTo(const Facts& facts, std::ostream* os)
{
    *os << "the facts of ";
    PrintTo(facts.v, os);
}

// The rows are filled by position, so a new member of Facts needs a value at the same place in
// each row. The row order matters too: EachHasItsFacts compares it with ALL_VERSIONS element by
// element.
const Facts FACTS[] = {
    {{2, 11}, 0x28, 0x04, {}, {}, {}, 0x10, 0x17, 0, 0x18, false, 0x16, 0x163, 0xFD, {}, false, 0x8000},
    {{3, 0}, 0x35, 0x20, 0x31, 0x17, 0x1B, 0x10, 0x28, 0x51, 0x18, false, 0x16, 0x944, 0xF9, 0x28A6, false, 0xA000},
    {{3, 30}, 0x35, 0x20, 0x31, 0x16, 0x21, 0x20, 0x22, 0x51, 0x18, false, 0x16, 0xB20, 0xF0, 0x28A6, false, 0xA040},
    {{4, 0}, 0x3B, 0x20, 0x31, 0x16, 0x21, 0x20, 0x22, 0x58, 0x19, true, 0x17, 0xB20, 0xF0, 0x5179, true, 0xA040},
    {{5, 0}, 0x3B, 0x20, 0x31, 0x16, 0x21, 0x20, 0x22, 0x58, 0x19, true, 0x17, 0xB20, 0xF0, 0x5179, true, 0xA040},
    {{6, 22}, 0x3B, 0x20, 0x31, 0x16, 0x21, 0x20, 0x22, 0x58, 0x19, true, 0x17, 0xB20, 0xF0, 0x5179, true, 0xA040},
};

// Each test gets its own freshly built machine, so nothing one test does to a directory can reach
// another.
class Builder : public ::testing::TestWithParam<Facts> {
protected:
    void SetUp() override
    {
        BuildOptions o;
        // The open-file test depends on this number: 5 entries are in the first block, which
        // leaves 30 - 5 = 25 for the second.
        o.files = 30;
        dir_ = build(tmp_, GetParam().v, o);
        // The machine is opened again from the directory just written, so the tests see what was
        // stored there and not the builder's own working state.
        machine_ = Machine::open(dir_);
    }
    // Dereferences machine_, so this and the three readers below work only once SetUp has run.
    const Memory& mem() const { return machine_->memory; }
    uint16_t w(FarPtr p) const { return mem().peek16(p); }
    uint8_t b(FarPtr p) const { return mem().peek8(p); }
    // Reads the far pointer stored at p, where w() and b() read plain numbers. Applied to a record
    // whose first field is its link, it steps to the next record.
    FarPtr fp(FarPtr p) const { return mem().peek_far(p); }

    // Declared before machine_ so that it is destroyed after it: members go in reverse order, and
    // the machine is closed before its directory goes.
    TempDir tmp_;
    fs::path dir_;
    std::unique_ptr<Machine> machine_;
};

TEST_P(Builder, ConfigNamesTheVersionAndTheShell)
{
    const Facts& f = GetParam();
    EXPECT_EQ(machine_->config.dos_major, f.v.major);
    EXPECT_EQ(machine_->config.dos_minor, f.v.minor);
    EXPECT_EQ(machine_->config.current_drive, 'C');
    EXPECT_EQ(machine_->config.drives.at('C'), "drive_c");
    EXPECT_TRUE(fs::is_directory(dir_ / "drive_c"));
    EXPECT_FALSE(machine_->config.drive_letters.has_value());
    // 110000h bytes is 1 MiB plus 64 KiB, enough for the highest real-mode address, FFFF:FFFF,
    // which is linear 10FFEFh.
    EXPECT_EQ(fs::file_size(dir_ / "memory.bin"), 0x110000u);
}

TEST_P(Builder, McbChainWalksToZAndCoversConventionalMemory)
{
    // The word just below the List of Lists holds the segment of the first MCB; the cast turns -2
    // into the 16-bit offset FFFEh.
    uint16_t seg = w(lol(*machine_, uint16_t(-2)));
    uint16_t first = seg;
    std::vector<std::pair<uint16_t, uint16_t>> blocks;   // (mcb, owner)
    // The bound keeps a damaged chain from looping for ever, for instance one whose sizes lead
    // back to an earlier block.
    for (int n = 0; n < 100; ++n) {
        uint8_t type = b(far_ptr(seg, 0));
        // Must stop the test at once: without a valid type byte the size read below would be
        // noise, and the walk would wander through memory.
        ASSERT_TRUE(type == 'M' || type == 'Z') << "at " << std::hex << seg;
        blocks.emplace_back(seg, w(far_ptr(seg, 1)));
        uint16_t size = w(far_ptr(seg, 3));
        if (type == 'Z') {
            // Sizes count paragraphs without the MCB itself, hence the + 1. A last block at 9000h
            // with size 0FFFh ends at 9000h + 0FFFh + 1 = A000h.
            EXPECT_EQ(seg + size + 1, 0xA000) << "the last block ends at the top of 640 KiB";
            EXPECT_EQ(w(far_ptr(seg, 1)), 0) << "free memory at the end";
            break;
        }
        seg = uint16_t(seg + size + 1);
    }
    ASSERT_GE(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].first, first);
    EXPECT_EQ(blocks[0].second, 8) << "SYSINIT's block belongs to DOS";
    EXPECT_EQ(blocks[1].second, machine_->config.shell_psp);
    // An MCB takes one paragraph, so the memory it describes starts at the next segment.
    EXPECT_EQ(blocks[1].first + 1, machine_->config.shell_psp) << "the shell's PSP block follows the system block";
    // 4.00's shell leaves a free block of 3 paragraphs before its environment.
    size_t env = 2;
    // The extra free block shifts the shell's environment from index 2 to index 3, so the checks
    // after this use env instead of a fixed index.
    if (GetParam().v.major == 4) {
        EXPECT_EQ(blocks[2].second, 0) << "a free block after the shell";
        EXPECT_EQ(w(far_ptr(blocks[2].first, 3)), 3);
        env = 3;
    }
    EXPECT_EQ(blocks[env].second, machine_->config.shell_psp) << "then its environment";
    // Word 2Ch of a PSP holds the environment's segment, which is the paragraph after the MCB of
    // its block.
    EXPECT_EQ(blocks[env].first + 1, w(far_ptr(machine_->config.shell_psp, 0x2C)));
    EXPECT_LT(ptr_seg(machine_->config.list_of_lists), first) << "the DOS data segment lies below the arena";
}

TEST_P(Builder, McbNamesFromDos4)
{
    const Facts& f = GetParam();
    uint16_t sys = w(lol(*machine_, uint16_t(-2)));
    uint16_t shell_mcb = uint16_t(machine_->config.shell_psp - 1);
    if (f.mcb_names) {
        // The length is given because the name is padded with a NUL to 8 bytes; built from the
        // literal alone, the string would stop after 7.
        EXPECT_EQ(bytes_at(mem(), far_ptr(shell_mcb, 8), 8), std::string("COMMAND\0", 8));
    } else {
        // Versions without names must leave the same 8 bytes zero, not merely different.
        EXPECT_EQ(bytes_at(mem(), far_ptr(shell_mcb, 8), 8), std::string(8, '\0'));
    }
    if (f.v.major >= 5) EXPECT_EQ(bytes_at(mem(), far_ptr(sys, 8), 2), "SD");
}

TEST_P(Builder, SystemFileTableBlocksAndSize)
{
    const Facts& f = GetParam();
    // Each block starts with a 6-byte header: the far pointer to the next block, then at offset 4
    // the number of entries.
    FarPtr block1 = fp(lol(*machine_, 0x04));
    EXPECT_EQ(ptr_seg(block1), ptr_seg(machine_->config.list_of_lists)) << "block 1 lives in the DOS data area";
    EXPECT_EQ(w(ptr_add(block1, 4)), 5);
    FarPtr block2 = fp(block1);
    EXPECT_EQ(w(ptr_add(block2, 4)), 25) << "FILES=30 leaves 25 for block 2";
    EXPECT_EQ(ptr_off(fp(block2)), 0xFFFF) << "the chain ends after block 2";
    uint16_t sys = w(lol(*machine_, uint16_t(-2)));
    // The first linear address past the system block: its MCB's paragraph, one for the MCB itself,
    // and its size, times 16.
    uint32_t sys_end = uint32_t(sys + 1 + w(far_ptr(sys, 3))) * 16;
    EXPECT_GT(ptr_linear(block2), uint32_t(sys) * 16);
    // Header and entries must both fit. With entries of 3Bh bytes that is 6 + 25 * 59 = 1481
    // bytes.
    EXPECT_LE(ptr_linear(block2) + 6 + 25u * f.sft_entry_size, sys_end) << "block 2 lies inside the system block";
    for (uint16_t i = 0; i < 25; ++i) {
        FarPtr e = ptr_add(block2, uint16_t(6 + i * f.sft_entry_size));
        // Unused entries must be zero over their whole length, so a stray write into any field
        // shows up, not just a wrong reference count.
        EXPECT_EQ(bytes_at(mem(), e, f.sft_entry_size), std::string(f.sft_entry_size, '\0')) << "entry " << i;
    }
    // The distance between the AUX and CON names is one entry.
    FarPtr aux = sft_entry(*machine_, 0, f.sft_entry_size), con = sft_entry(*machine_, 1, f.sft_entry_size);
    // AUX fixes where the entries begin, and CON at one stride further fixes their size; an entry
    // size wrong by a single byte would misread the second name.
    EXPECT_EQ(bytes_at(mem(), ptr_add(aux, f.sft_name), 3), "AUX");
    EXPECT_EQ(bytes_at(mem(), ptr_add(con, f.sft_name), 3), "CON");
}

TEST_P(Builder, BootEntriesAuxConPrnWithTheShellsHandles)
{
    const Facts& f = GetParam();
    struct Boot {
        const char* fcb_name;
        // The counts are twice what the shell's handle table in ShellPsp uses: CON appears there
        // three times, AUX and PRN once each, giving 6, 2 and 2.
        uint16_t ref, mode;
        uint8_t flags;   // device info low byte after an open
        uint8_t devid;   // the same in 2.x's devid byte
    } boot[] = {{"AUX        ", 2, 2, 0xC0, 0xC0}, {"CON        ", 6, 2, 0xD3, 0xC3}, {"PRN        ", 2, 1, 0xC0, 0xC0}};
    // Holds the previous entry's owner. It stays empty for 2.x, which skips the checks after the
    // loop.
    std::optional<uint16_t> owner;
    for (uint16_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(boot[i].fcb_name);
        FarPtr e = sft_entry(*machine_, i, f.sft_entry_size);
        EXPECT_EQ(bytes_at(mem(), ptr_add(e, f.sft_name), 11), boot[i].fcb_name);
        // 2.x packs count and mode into single bytes and keeps its device fields elsewhere. The
        // continue at the end of this branch is also what keeps the empty sft_owner from being
        // dereferenced.
        if (f.v.major < 3) {
            EXPECT_EQ(b(e), boot[i].ref) << "a byte count in 2.x";
            EXPECT_EQ(b(ptr_add(e, 1)), boot[i].mode);
            EXPECT_EQ(b(ptr_add(e, 0x1B)), boot[i].devid);
            FarPtr dev = fp(ptr_add(e, 0x1C));
            EXPECT_EQ(bytes_at(mem(), ptr_add(dev, 10), 3), std::string(boot[i].fcb_name, 3));
            continue;
        }
        EXPECT_EQ(w(e), boot[i].ref);
        EXPECT_EQ(w(ptr_add(e, 2)), boot[i].mode);
        // Read as a word although flags is a byte, so the high byte is checked to be zero as well.
        EXPECT_EQ(w(ptr_add(e, 5)), boot[i].flags);
        FarPtr dev = fp(ptr_add(e, 7));
        // A device header carries its 8-character name at offset 10. The open-file entry has the
        // 11-character form with a blank extension, so the first 8 characters must agree.
        EXPECT_EQ(bytes_at(mem(), ptr_add(dev, 10), 8), std::string(boot[i].fcb_name, 8));
        EXPECT_EQ(w(ptr_add(e, 0x0B)), ptr_off(dev)) << "a device's first cluster is its header offset";
        EXPECT_EQ(w(ptr_add(e, 0x11)), 0);
        uint16_t o = w(ptr_add(e, *f.sft_owner));
        if (owner) EXPECT_EQ(o, *owner) << "all three belong to SYSINIT";
        owner = o;
    }
    if (owner) {
        EXPECT_NE(*owner, machine_->config.shell_psp);
        EXPECT_NE(*owner, 0);
        EXPECT_GT(*owner, machine_->config.shell_psp) << "SYSINIT ran near the top of memory";
        EXPECT_LT(*owner, 0xA000);
    }
}

TEST_P(Builder, ShellPsp)
{
    const Facts& f = GetParam();
    uint16_t psp = machine_->config.shell_psp;
    // Little-endian for the bytes CD 20, the INT 20h instruction that begins a PSP.
    EXPECT_EQ(w(far_ptr(psp, 0)), 0x20CD);
    EXPECT_EQ(w(far_ptr(psp, 0x16)), psp) << "the permanent shell is its own parent";
    // The handle table indexes the open-file entries: 1, 1, 1, 0, 2 means CON for standard input,
    // output and error, then AUX and PRN. FFh marks the other 15 as closed. The explicit length 5
    // keeps the zero for AUX from ending the string early.
    EXPECT_EQ(bytes_at(mem(), far_ptr(psp, 0x18), 20), std::string("\x01\x01\x01\x00\x02", 5) + std::string(15, '\xFF'));
    if (f.v.major >= 3) {
        EXPECT_EQ(w(far_ptr(psp, 0x32)), 20);
        // From 3.0 the PSP also records the size and place of its handle table; here the pointer
        // must lead back to the table inside the same PSP.
        EXPECT_EQ(fp(far_ptr(psp, 0x34)).raw, far_ptr(psp, 0x18).raw);
        EXPECT_EQ(fp(far_ptr(psp, 0x38)).raw, 0xFFFFFFFFu);
    }
    // INT 21h followed by a far return, the entry through which a program can call DOS by way of
    // its PSP.
    EXPECT_EQ(bytes_at(mem(), far_ptr(psp, 0x50), 3), "\xCD\x21\xCB");
    EXPECT_EQ(b(far_ptr(psp, 0x81)), 0x0D) << "an empty command tail";

    uint16_t env = w(far_ptr(psp, 0x2C));
    std::string strings;
    uint16_t off = 0;
    // An environment is a run of NUL-terminated strings closed by an empty one. The loop ends with
    // off on that closing zero, and the checks below count on it: the word at off + 1 is the
    // string count and the program name starts at off + 3.
    while (b(far_ptr(env, off))) {
        // c_str() cuts the 128 bytes at the first NUL. The step to the next string is right as
        // long as each one is shorter than 128 characters.
        std::string s = bytes_at(mem(), far_ptr(env, off), 128).c_str();
        // The semicolon marks where a string ended, so the COMSPEC search below also rejects a
        // value with something after COMMAND.COM.
        strings += s + ";";
        off = uint16_t(off + s.size() + 1);
    }
    EXPECT_NE(strings.find("COMSPEC=C:\\COMMAND.COM;"), std::string::npos) << strings;
    EXPECT_NE(strings.find("PATH="), std::string::npos) << strings;
    if (f.v.major == 4) EXPECT_NE(w(far_ptr(env, uint16_t(off + 1))), 1) << "4.00's first shell names no program";
    else if (f.v.major >= 3) {
        EXPECT_EQ(w(far_ptr(env, uint16_t(off + 1))), 1);
        EXPECT_EQ(std::string(bytes_at(mem(), far_ptr(env, uint16_t(off + 3)), 64).c_str()), "C:\\COMMAND.COM");
    }
}

TEST_P(Builder, ShellVectorsPointIntoItsBlock)
{
    uint16_t psp = machine_->config.shell_psp;
    // The size word of the shell's MCB, in bytes. The result is 16 bits wide, so it holds for
    // blocks below 4096 paragraphs.
    uint16_t block_bytes = uint16_t(w(far_ptr(uint16_t(psp - 1), 3)) * 16);
    // Terminate, Ctrl-C, critical error and the shell's own command interrupt: the vectors
    // COMMAND.COM takes over.
    for (uint8_t n : {0x22, 0x23, 0x24, 0x2E}) {
        SCOPED_TRACE(n);
        // Interrupt vectors are 4-byte far pointers from 0000:0000, so vector 24h lies at 0090h.
        FarPtr v = fp(far_ptr(0, uint16_t(n * 4)));
        EXPECT_EQ(ptr_seg(v), psp) << "resident code is ORG 100h in the PSP segment";
        // The PSP fills the first 100h bytes of the segment, so a handler below that offset would
        // lie in data.
        EXPECT_GE(ptr_off(v), 0x100);
        EXPECT_LT(ptr_off(v), block_bytes);
    }
    for (uint8_t n : {0x20, 0x21, 0x25, 0x26, 0x27, 0x28, 0x2F}) {
        SCOPED_TRACE(n);
        FarPtr v = fp(far_ptr(0, uint16_t(n * 4)));
        if (n == 0x2F && GetParam().v.major == 4) EXPECT_EQ(ptr_seg(v), 0x0070) << "4.00's multiplex interrupt is IO.SYS's";
        else EXPECT_EQ(ptr_seg(v), ptr_seg(machine_->config.list_of_lists)) << "DOS's own handlers";
    }
}

TEST_P(Builder, ListOfListsDevices)
{
    const Facts& f = GetParam();
    FarPtr nul = lol(*machine_, f.lol_nul);
    EXPECT_EQ(bytes_at(mem(), ptr_add(nul, 10), 8), "NUL     ");
    // Bit 15 marks a character device and bit 2 the NUL device.
    EXPECT_EQ(w(ptr_add(nul, 4)), 0x8004);
    // NUL is stored inside the List of Lists and heads the driver chain. Its first field is the
    // link, so reading a far pointer at its start gives the next driver.
    FarPtr first = fp(nul);
    EXPECT_EQ(bytes_at(mem(), ptr_add(first, 10), 8), "CON     ");
    EXPECT_EQ(fp(lol(*machine_, 0x0C)).raw, first.raw) << "CON pointer";
    FarPtr clock = fp(lol(*machine_, 0x08));
    EXPECT_EQ(bytes_at(mem(), ptr_add(clock, 10), 8), "CLOCK$  ");
    // Bit 3 of the attributes is the one that marks the clock device.
    EXPECT_TRUE(w(ptr_add(clock, 4)) & 0x0008);
    // A:, B: (the single floppy counts twice) and C:.
    EXPECT_EQ(b(lol(*machine_, f.lol_block_devices)), 3);
    EXPECT_EQ(w(lol(*machine_, uint16_t(f.lol_block_devices == 0x10 ? 0x11 : 0x10))), 512) << "largest sector";
}

TEST_P(Builder, CurrentDirectoryStructures)
{
    const Facts& f = GetParam();
    if (!f.lol_cds) GTEST_SKIP() << "DOS 2 has none";
    FarPtr array = fp(lol(*machine_, *f.lol_cds));
    EXPECT_EQ(b(lol(*machine_, *f.lol_cds_count)), 5) << "LASTDRIVE defaults to E";
    uint16_t sys = w(lol(*machine_, uint16_t(-2)));
    EXPECT_GT(ptr_linear(array), uint32_t(sys) * 16) << "in SYSINIT's block";
    // Walked in step with the letters below: each of the first three CDS entries must point to the
    // DPB the chain has reached, and the chain must be in drive order.
    FarPtr dpb = fp(lol(*machine_, 0));
    for (uint16_t d = 0; d < 5; ++d) {
        SCOPED_TRACE(d);
        FarPtr e = ptr_add(array, uint16_t(d * f.cds_entry_size));
        std::string root = {char('A' + d), ':', '\\', '\0'};
        EXPECT_EQ(bytes_at(mem(), e, 4), root);
        // The offset in the path of the root's backslash: in \"C:\\\" it comes after two
        // characters.
        EXPECT_EQ(w(ptr_add(e, 0x4F)), 2);
        if (d < 3) {
            EXPECT_EQ(w(ptr_add(e, 0x43)), 0x4000);
            EXPECT_EQ(fp(ptr_add(e, 0x45)).raw, dpb.raw);
            EXPECT_EQ(b(dpb), d);
            dpb = fp(ptr_add(dpb, f.dpb_next));
        } else {
            EXPECT_EQ(w(ptr_add(e, 0x43)), 0) << "no drive behind the letter";
            EXPECT_EQ(fp(ptr_add(e, 0x45)).raw, 0u);
        }
    }
}

TEST_P(Builder, DriveParameterBlocks)
{
    const Facts& f = GetParam();
    FarPtr d = fp(lol(*machine_, 0));
    for (uint8_t drive = 0; drive < 3; ++drive) {
        SCOPED_TRACE(drive);
        ASSERT_NE(ptr_off(d), 0xFFFF);
        EXPECT_EQ(b(d), drive);
        uint16_t bps = w(ptr_add(d, 2));
        // Reading a word where the field is a byte would take in the low byte of the next field,
        // the directory sector.
        uint16_t fat = f.dpb_fat_word ? w(ptr_add(d, 0x0F)) : b(ptr_add(d, 0x0F));
        uint16_t dir_sector = w(ptr_add(d, uint16_t(f.dpb_fat_word ? 0x11 : 0x10)));
        EXPECT_EQ(bps, 512);
        // These two blocks hold placeholder values that do not satisfy the layout equations below,
        // so they are compared with fixed values and skipped.
        if (f.v.major == 4 && drive < 2) {
            // Never read: IO.SYS's placeholder BPB, built by the first media check.
            EXPECT_EQ(b(ptr_add(d, 4)), 0xFE);
            EXPECT_EQ(w(ptr_add(d, 9)), 64);
            EXPECT_EQ(w(ptr_add(d, 0x0D)), 0x160);
            EXPECT_EQ(b(ptr_add(d, f.dpb_media)), 0);
            EXPECT_EQ(b(ptr_add(d, uint16_t(f.dpb_media + 1))), 0xFF) << "not accessed yet";
            d = fp(ptr_add(d, f.dpb_next));
            continue;
        }
        // DOSINIT marks every block never accessed; booting from C: builds
        // C:'s alone.
        if (drive == 2) EXPECT_EQ(b(ptr_add(d, uint16_t(f.dpb_media + 1))), 0) << "the boot drive, built by its media check";
        else EXPECT_EQ(b(ptr_add(d, uint16_t(f.dpb_media + 1))), 0xFF) << "not accessed yet";
        // Sectors per cluster are stored twice, as a mask (count - 1) and as a shift. Four sectors
        // per cluster give mask 3 and shift 2, and 1 << 2 = 3 + 1.
        EXPECT_EQ(1u << b(ptr_add(d, 5)), b(ptr_add(d, 4)) + 1u) << "mask and shift agree";
        // The root directory starts after the reserved sectors and the FAT copies: reserved +
        // copies * sectors per FAT.
        EXPECT_EQ(dir_sector, w(ptr_add(d, 6)) + b(ptr_add(d, 8)) * fat);
        // The data area follows the root directory, rounded up to whole sectors. With 224 entries
        // of 32 bytes that is (7168 + 511) / 512 = 14 sectors.
        EXPECT_EQ(w(ptr_add(d, 0x0B)), dir_sector + (w(ptr_add(d, 9)) * 32 + bps - 1) / bps);
        uint16_t highest = w(ptr_add(d, 0x0D));
        if (drive < 2) EXPECT_EQ(highest, f.floppy_highest_cluster);
        else if (f.disk_highest_cluster) EXPECT_EQ(highest, *f.disk_highest_cluster);
        else EXPECT_LT(highest, 0xFF7) << "a 2.x disk has a 12-bit FAT";
        EXPECT_EQ(b(ptr_add(d, f.dpb_media)), drive < 2 ? f.floppy_media : 0xF8);
        FarPtr device = fp(ptr_add(d, uint16_t(f.dpb_media - 4)));
        // Bit 15 clear means a block device, the reverse of what NUL has.
        EXPECT_EQ(w(ptr_add(device, 4)) & 0x8000, 0) << "a block device";
        d = fp(ptr_add(d, f.dpb_next));
    }
    EXPECT_EQ(ptr_off(d), 0xFFFF) << "the chain ends after C:";
}

TEST_P(Builder, BiosDataSingleFloppy)
{
    EXPECT_EQ(b(far_ptr(0, 0x0504)), 0) << "the single drive answers as A:";
    uint16_t equipment = w(far_ptr(0x40, 0x10));
    EXPECT_EQ(equipment & 1, 1);
    // Bits 6 and 7 hold the number of floppy drives minus one, and mean something only when bit 0
    // is set. That is why bit 0 is checked first.
    EXPECT_EQ((equipment >> 6) & 3, 0) << "one floppy drive";
    EXPECT_EQ(w(far_ptr(0x40, 0x13)), 640);
}

TEST_P(Builder, EquipmentWordCountsTheSerialPortsTheBiosHas)
{
    unsigned ports = 0;
    // The BIOS data area starts with four words of serial port addresses, where zero means no
    // port. Each comparison adds 0 or 1.
    for (uint16_t off = 0; off < 8; off += 2) ports += w(far_ptr(0x40, off)) != 0;
    EXPECT_EQ(ports, 2u) << "COM1 and COM2";
    // Bits 9 to 11 of the equipment word hold the number of serial ports.
    EXPECT_EQ((w(far_ptr(0x40, 0x10)) >> 9) & 7, ports);
}

TEST_P(Builder, PrinterAttributesHoldOnlyBitsTheVersionKnows)
{
    std::set<std::string> seen;
    FarPtr d = lol(*machine_, GetParam().lol_nul);
    // Starts at NUL and follows the links to the end mark FFFFh; the limit of 32 stops a circular
    // chain.
    for (int n = 0; n < 32 && ptr_off(d) != 0xFFFF; ++n, d = fp(d)) {
        std::string name = bytes_at(mem(), ptr_add(d, 10), 8);
        // rfind with position 0 can match only at the start, so this is a test for the prefix LPT.
        if (name != "PRN     " && name.rfind("LPT", 0) != 0) continue;
        EXPECT_EQ(w(ptr_add(d, 4)), GetParam().printer_attr) << name;
        seen.insert(name);
    }
    // Comparing the whole set catches a missing printer, which the loop alone would pass over, and
    // also an unexpected one such as LPT4.
    EXPECT_EQ(seen, (std::set<std::string>{"PRN     ", "LPT1    ", "LPT2    ", "LPT3    "}));
}

TEST_P(Builder, Dos4BufferInformationSaysNotInEms)
{
    if (GetParam().v.major != 4) GTEST_SKIP() << "the 4.x record only";
    FarPtr info = fp(lol(*machine_, 0x12));
    EXPECT_EQ(info.raw, lol(*machine_, 0x47).raw) << "right after the List of Lists";
    EXPECT_EQ(b(ptr_add(info, 0x0C)), 0x01) << "as 4.00 leaves it without EMS; 00h would mean BUFFERS /X";
}

TEST_P(Builder, Dos5BufferInformationInsideTheListOfLists)
{
    if (GetParam().v.major < 5) GTEST_SKIP() << "5.0 and later";
    EXPECT_EQ(fp(lol(*machine_, 0x12)).raw, lol(*machine_, 0x47).raw);
    // The record's first buffer heads a circular list of BUFFERS headers.
    FarPtr first = fp(lol(*machine_, 0x47));
    FarPtr buf = first;
    unsigned n = 0;
    do {
        // The link word is an offset without a segment, so the segment of the current header is
        // kept; the whole ring must lie in one segment.
        buf = far_ptr(ptr_seg(buf), w(buf));
        ++n;
    } while (buf.raw != first.raw && n < 100);
    // The ring has no end mark. The walk counts headers until it is back at the first, and the
    // count must equal the number of buffers at 3Fh.
    EXPECT_EQ(n, w(lol(*machine_, 0x3F)));
    // A walk of upper memory from LoL+66h ends before its first block.
    unsigned umbs = 0;
    uint16_t seg = w(lol(*machine_, 0x66));
    // FFFFh here means there is no upper memory, so the body must not run at all and umbs stays 0.
    // The limit again guards against a loop.
    while (seg != 0xFFFF && umbs < 100) {
        ++umbs;
        if (b(far_ptr(seg, 0)) != 'M') break;
        seg = uint16_t(seg + w(far_ptr(seg, 3)) + 1);
    }
    EXPECT_EQ(umbs, 0u);
    uint16_t scan = w(lol(*machine_, 0x68));
    EXPECT_EQ(scan, w(lol(*machine_, uint16_t(-2)))) << "allocation scans start at the first MCB";
    EXPECT_EQ(b(far_ptr(scan, 0)), 'M');
}

// GoogleTest needs each name to be unique and made of letters, digits and underscores, so the text
// from Version::name() has to keep to that.
INSTANTIATE_TEST_SUITE_P(Versions, Builder, ::testing::ValuesIn(FACTS),
                         [](const auto& info) { return "DOS_" + info.param.v.name(); });

// Every version the builder lays out has its facts above, and no other.
TEST(BuilderVersions, EachHasItsFacts)
{
    // The lists are compared as vectors, so a missing, extra or misplaced row fails, not just a
    // different set of versions.
    std::vector<std::string> laid_out, known;
    for (Version v : ALL_VERSIONS) laid_out.push_back(v.name());
    for (const Facts& f : FACTS) known.push_back(f.v.name());
    EXPECT_EQ(known, laid_out);
}

// Options change what SYSINIT would have made of CONFIG.SYS.
TEST(BuilderOptions, Dos300WithRbilEntrySize)
{
    TempDir t;
    BuildOptions o;
    // Three bytes more than the 35h of the 3.0 row. The fields checked below move up by one: the
    // name from 20h to 21h, the owner from 31h to 32h.
    o.sft_entry_size = 0x38;
    auto m = Machine::open(build(t, {3, 0}, o));
    EXPECT_EQ(m->config.sft_entry_size, 0x38);
    FarPtr con = sft_entry(*m, 1, 0x38);
    EXPECT_EQ(bytes_at(m->memory, ptr_add(con, 0x21), 11), "CON        ") << "name at 21h";
    FarPtr aux = sft_entry(*m, 0, 0x38);
    EXPECT_EQ(m->memory.peek16(ptr_add(con, 0x32)), m->memory.peek16(ptr_add(aux, 0x32))) << "owner at 32h";
    EXPECT_NE(m->memory.peek16(ptr_add(con, 0x32)), 0);
    // The size must also be written to the machine's file, in decimal: 38h is 56.
    EXPECT_NE(read_file(t / "machine/machine.toml").find("sft_entry_size = 56"), std::string::npos);
}

TEST(BuilderOptions, FilesLastdriveAndDrives)
{
    struct Case {
        const char* name;
        uint16_t files;
        std::optional<uint8_t> lastdrive;
        std::vector<char> drives;
        uint16_t expect_total;
        // The block-device count is two floppy units plus the hard disks, whether or not a floppy
        // is fitted: C: alone gives 3, C: to F: give 6. The CDS count is 5 by default but grows to
        // cover the last drive, so F: makes it 6.
        uint8_t expect_cds, expect_floppies, expect_numio;
    } cases[] = {
        {"FILES=5 has one block", 5, {}, {'A', 'C'}, 5, 5, 1, 3},
        {"FILES=8 is the DOS default", 8, {}, {'A', 'C'}, 8, 5, 1, 3},
        {"LASTDRIVE=Z", 30, 26, {'A', 'C'}, 30, 26, 1, 3},
        {"two floppies", 20, {}, {'A', 'B', 'C'}, 20, 5, 2, 3},
        {"three hard disks pass E:", 20, {}, {'A', 'C', 'D', 'E', 'F'}, 20, 6, 1, 6},
        {"no floppy", 20, {}, {'C'}, 20, 5, 0, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        BuildOptions o;
        o.files = c.files;
        o.lastdrive = c.lastdrive;
        o.drives = c.drives;
        auto m = Machine::open(build(t, {5, 0}, o));
        uint16_t total = 0;
        FarPtr block = m->memory.peek_far(lol(*m, 4));
        // An offset of FFFFh ends the chain. The header's entry counts are added up, so the sum
        // must equal FILES however the entries are split into blocks.
        while (ptr_off(block) != 0xFFFF) {
            total = uint16_t(total + m->memory.peek16(ptr_add(block, 4)));
            block = m->memory.peek_far(block);
        }
        EXPECT_EQ(total, c.expect_total);
        EXPECT_EQ(m->memory.peek8(lol(*m, 0x21)), c.expect_cds);
        EXPECT_EQ(m->memory.peek8(lol(*m, 0x20)), c.expect_numio);
        uint16_t equipment = m->memory.peek16(far_ptr(0x40, 0x10));
        // With bit 0 clear there is no floppy and bits 6 and 7 are ignored; otherwise they hold
        // the count minus one.
        EXPECT_EQ((equipment & 1) ? ((equipment >> 6) & 3) + 1 : 0, c.expect_floppies);
    }
}

// DOSINIT marks every block never accessed (FFh); booting reads the boot
// drive alone, from C: when there is a hard disk, else from A:.
TEST(BuilderOptions, OnlyTheBootDrivesBlockIsBuiltAtBoot)
{
    struct Case {
        const char* name;
        std::vector<char> drives;
        char boot;
    } cases[] = {
        {"a floppy and C:", {'A', 'C'}, 'C'},
        {"two floppies and two hard disks", {'A', 'B', 'C', 'D'}, 'C'},
        {"a floppy alone", {'A'}, 'A'},
    };
    for (Version v : ALL_VERSIONS) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + v.name());
            TempDir t;
            BuildOptions o;
            o.drives = c.drives;
            auto m = Machine::open(build(t, v, o));
            unsigned blocks = 0;
            // The link's offset depends on the version, so it is passed in. The callback returns
            // true to go on to the next block.
            walk_dpbs(m->memory, m->memory.peek_far(lol(*m, 0)), Dpb::next_dpb(v.major), [&](FarPtr d) {
                char letter = char('A' + m->memory.peek(d, Dpb::drive));
                EXPECT_EQ(m->memory.peek(d, Dpb::access_flag(v.major)), letter == c.boot ? 0x00 : 0xFF) << letter << ":";
                ++blocks;
                return true;
            });
            size_t hard_disks = size_t(std::count_if(c.drives.begin(), c.drives.end(), [](char l) { return l >= 'C'; }));
            // A: and B: have blocks even when the machine has one floppy: {'A'} gives 2 + 0, and
            // {'A', 'B', 'C', 'D'} gives 2 + 2.
            EXPECT_EQ(blocks, 2 + hard_disks) << "A: and B: and the hard disks";
        }
    }
}

TEST(BuilderOptions, FloppiesAndTheLetterASingleOneAnswersTo)
{
    struct Case {
        const char* name;
        std::optional<uint8_t> floppies;
        char floppy_as;
        // Letters are accepted in lower case and reported in upper case. When a single floppy
        // serves A: and B:, naming either leaves both without a disk, so {'B'} comes back as
        // \"AB\".
        std::vector<char> no_disk;
        bool refused;
        uint8_t expect_floppies, expect_byte;
        const char* expect_no_disk;
    } cases[] = {
        {"one, as A:", 1, 'A', {}, false, 1, 0, ""},
        {"one, as B:", 1, 'B', {}, false, 1, 1, ""},
        {"two", 2, 'A', {}, false, 2, 0, ""},
        {"none", 0, 'A', {}, false, 0, 0, ""},
        {"one without a disk: both letters", 1, 'A', {'B'}, false, 1, 0, "AB"},
        {"two, B: without a disk", 2, 'A', {'b'}, false, 2, 0, "B"},
        {"two answering as B:", 2, 'B', {}, true, 0, 0, ""},
        {"none answering as B:", 0, 'B', {}, true, 0, 0, ""},
        {"three", 3, 'A', {}, true, 0, 0, ""},
        {"as C:", 1, 'C', {}, true, 0, 0, ""},
        {"a hard disk without a disk", 1, 'A', {'C'}, true, 0, 0, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        BuildOptions o;
        o.floppies = c.floppies;
        o.floppy_as = c.floppy_as;
        o.no_disk = c.no_disk;
        // A refused set of options must throw before the target directory is created, so the path
        // is checked as well as the exception.
        if (c.refused) {
            EXPECT_THROW(build_machine(t / "m", o), MachineError);
            EXPECT_FALSE(fs::exists(t / "m"));
            continue;
        }
        auto m = Machine::open(build(t, {5, 0}, o));
        uint16_t equipment = m->memory.peek16(far_ptr(0x40, 0x10));
        EXPECT_EQ((equipment & 1) ? ((equipment >> 6) & 3) + 1 : 0, c.expect_floppies);
        // 0 while the single drive answers as A:, 1 while it answers as B:.
        EXPECT_EQ(m->memory.peek8(LowMemory::single_floppy_drive), c.expect_byte);
        EXPECT_EQ(m->config.no_disk, c.expect_no_disk);
        EXPECT_EQ(m->memory.peek8(lol(*m, 0x20)), 3) << "IO.SYS has two floppy units whatever the drives";
    }
}

TEST(BuilderOptions, RefusedBeforeAnythingIsWritten)
{
    struct Case {
        const char* name;
        // Filled by position: version, FILES, LASTDRIVE, drives, open-file entry size. A member
        // inserted among the first ones of BuildOptions would shift the values in these rows.
        BuildOptions o;
    } cases[] = {
        {"DOS 1", {1, 0, 30, {}, {'A', 'C'}, {}}},
        {"FILES=300", {5, 0, 300, {}, {'A', 'C'}, {}}},
        {"FILES=4", {5, 0, 4, {}, {'A', 'C'}, {}}},
        {"a gap in the hard disks", {5, 0, 30, {}, {'A', 'D'}, {}}},
        {"not a letter", {5, 0, 30, {}, {'A', '3'}, {}}},
        {"entry too small for the fields", {5, 0, 30, {}, {'A', 'C'}, 0x20}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        EXPECT_THROW(build_machine(t / "m", c.o), MachineError);
        EXPECT_FALSE(fs::exists(t / "m"));
    }
    TempDir t;
    // One file is enough to make the directory count as in use, so valid default options must
    // still be refused.
    write_file(t / "something", "x");
    EXPECT_THROW(build_machine(t.path(), BuildOptions{}), MachineError) << "a directory in use";
}

}  // namespace

namespace {

// The link is the header's first field, so this is one step along the driver chain.
FarPtr next_device(const Machine& m, FarPtr d) { return m.memory.peek(d, DeviceHeader::next_device); }

// Returns exactly n characters and keeps NULs, so a caller that wants just the name compares a
// prefix of the result.
std::string text_at(const Memory& m, FarPtr p, uint16_t n)
{
    std::string s;
    for (uint16_t i = 0; i < n; ++i) s += char(m.peek8(ptr_add(p, i)));
    return s;
}

}  // namespace

// CONFIG.SYS's DEVICE=RAMDRIVE.SYS 64, DEVICE=DRIVER.SYS /D:0, DEVICE=ANSI.SYS
// and INSTALL=C:\SHARE.EXE as MS-DOS 4.00 leaves them at its prompt: the
// drivers linked in after NUL, the last loaded first; each in a subsegment
// of DOS's block named after its file, its DPB after its code; their drives
// D: and E:, units from 0; SHARE after DOS's block, its parent SYSINIT.
TEST(BuilderOptions, DriversAndInstallAsSysinitLeavesThem)
{
    for (Version v : versions_from({4, 0})) {
        SCOPED_TRACE(v.name());
        TempDir t;
        BuildOptions o;
        // Given in load order. Each driver is linked in directly after NUL, so the chain read
        // below comes out reversed: ANSI, DRIVER, RAMDRIVE, then the built-in CON.
        o.devices = {{DeviceDriver::ramdrive, 64}, {DeviceDriver::driver, 64, 'A'}, {DeviceDriver::ansi}};
        o.installs = {{"C:\\SHARE.EXE"}};
        auto m = Machine::open(build(t, v, o));
        const Layout l = layout_for(v.major, v.minor);
        FarPtr lol = m->config.list_of_lists;
        FarPtr ansi = next_device(*m, ptr_add(lol, l.lol_nul));
        FarPtr driver = next_device(*m, ansi), ramdrive = next_device(*m, driver), con = next_device(*m, ramdrive);
        // Bit 15 makes it a character device, and bits 0 and 1 mark it as standard input and
        // output, as the console that replaces CON needs.
        EXPECT_EQ(m->memory.peek(ansi, DeviceHeader::attributes), 0xC053);
        EXPECT_EQ(text_at(m->memory, field_at(ansi, DeviceHeader::device_name), 8), "CON     ");
        // Bit 15 is clear here and for the RAM drive, so both are block devices and have a unit
        // count where a character device has its name.
        EXPECT_EQ(m->memory.peek(driver, DeviceHeader::attributes), 0x0840);
        EXPECT_EQ(m->memory.peek(ramdrive, DeviceHeader::attributes), 0x0800);
        for (FarPtr d : {driver, ramdrive}) EXPECT_EQ(m->memory.peek(d, DeviceHeader::unit_count), 1);
        // Compares the segment alone, since the offset on the right is taken from con itself.
        EXPECT_EQ(con.raw, far_ptr(0x0070, ptr_off(con)).raw) << "IO.SYS's CON follows";
        // The console DOS writes to is the driver's.
        EXPECT_EQ(m->memory.peek(lol, ListOfLists::con_device).raw, ansi.raw);
        FarPtr sft_con = SftBlock::entry(m->memory.peek(lol, ListOfLists::first_sft_block), 1, l.sft_entry_size);
        EXPECT_EQ(m->memory.peek(sft_con, SftEntry::device).raw, ansi.raw);
        EXPECT_EQ(m->memory.peek8(field_at(lol, l.lol_block_devices)), 5);

        // D: is the RAM drive: 128 sectors, 1 reserved, 1 FAT of 1 sector, 4
        // of root directory: 122 clusters. E: is DRIVER.SYS's, not read yet.
        std::map<char, FarPtr> dpbs;
        // Keyed by the letter made from each block's drive number, so the checks below do not
        // depend on the order of the chain.
        walk_dpbs(m->memory, m->memory.peek(lol, ListOfLists::first_dpb), l.dpb_next, [&](FarPtr d) {
            dpbs[char('A' + m->memory.peek(d, Dpb::drive))] = d;
            return true;
        });
        ASSERT_EQ(dpbs.size(), 5u);
        FarPtr d = dpbs['D'], e = dpbs['E'];
        EXPECT_EQ(m->memory.peek(d, Dpb::unit), 0);
        EXPECT_EQ(m->memory.peek(e, Dpb::unit), 0);
        EXPECT_EQ(m->memory.peek(d, l.dpb_device).raw, ramdrive.raw);
        EXPECT_EQ(m->memory.peek(e, l.dpb_device).raw, driver.raw);
        // Cluster numbers start at 2, so 122 clusters run from 2 to 123. One sector each accounts
        // for the 128 - 6 sectors left for data.
        EXPECT_EQ(m->memory.peek(d, Dpb::highest_cluster), 123);
        EXPECT_EQ(m->memory.peek(d, Dpb::first_data_sector), 6);
        EXPECT_EQ(m->memory.peek8(field_at(d, l.dpb_media)), 0xF8);
        EXPECT_EQ(m->memory.peek8(field_at(e, l.dpb_media)), 0x00);
        for (FarPtr p : {d, e}) EXPECT_EQ(m->memory.peek8(field_at(p, l.dpb_access)), 0xFF);
        // Each driver's DPB lies right after its code, in its subsegment.
        EXPECT_EQ(ptr_seg(d), ptr_seg(ramdrive) + 0x106B);
        EXPECT_EQ(ptr_seg(e), ptr_seg(driver) + 0x000B);
        for (char letter : {'D', 'E'}) {
            FarPtr c = record_at(m->memory.peek(lol, ListOfLists::cds_array(v.major, v.minor)), uint16_t(letter - 'A'),
                                 CdsEntry::entry_size(v.major));
            EXPECT_EQ(m->memory.peek(c, CdsEntry::drive_flags), CDS_PHYSICAL) << letter;
            EXPECT_EQ(m->memory.peek(c, CdsEntry::dpb).raw, dpbs[letter].raw) << letter;
        }

        std::vector<McbBlock> blocks;
        walk_mcbs(m->memory, m->memory.peek(lol, ListOfLists::first_mcb_seg), [&](const McbBlock& b) {
            blocks.push_back(b);
            return true;
        });
        // Needed before blocks[0] to blocks[3] are indexed below.
        ASSERT_GE(blocks.size(), 4u);
        struct Part {
            char type;
            const char* name;
            uint16_t paras;
        } parts[] = {{'D', "RAMDRIVE", 0x106E}, {'D', "DRIVER", 0x000E}, {'D', "ANSI", 0x0118}};
        // A subsegment starts with a header shaped like an MCB: type at 0, size at 3, name at 8.
        // The first one is at the start of DOS's block, and each next one lies 1 + size paragraphs
        // further.
        uint16_t s = blocks[0].data();
        for (const Part& p : parts) {
            EXPECT_EQ(m->memory.peek8(far_ptr(s, 0)), p.type);
            EXPECT_EQ(text_at(m->memory, far_ptr(s, 8), 8).substr(0, std::string(p.name).size()), p.name);
            EXPECT_EQ(m->memory.peek16(far_ptr(s, 3)), p.paras) << p.name;
            s = uint16_t(s + 1 + m->memory.peek16(far_ptr(s, 3)));
        }
        EXPECT_EQ(ptr_seg(ramdrive), blocks[0].data() + 1);
        // SHARE: behind a free block holding the environment it gave back.
        const McbBlock& hole = blocks[1];
        const McbBlock& share = blocks[2];
        EXPECT_EQ(hole.owner, 0);
        // A program owns its own block: the owner word is the segment of the PSP right behind the
        // MCB.
        EXPECT_EQ(share.owner, share.data());
        EXPECT_EQ(share.size, 0x018A);
        EXPECT_EQ(text_at(m->memory, field_at(far_ptr(share.seg, 0), Mcb::mcb_name), 8).substr(0, 5), "SHARE");
        FarPtr psp = segment_record(share.data());
        // The parent's segment is measured down from the top of 640 KiB: A000h - 3FEh = 9C02h for
        // 4.x and A000h - 560h = 9AA0h from 5.0.
        uint16_t sysinit = uint16_t(0xA000 - (v.major == 4 ? 0x03FE : 0x0560));
        EXPECT_EQ(m->memory.peek(psp, Psp::parent_psp), sysinit);
        uint16_t env = m->memory.peek(psp, Psp::env_segment);
        // The PSP still names the environment after it was freed, so the segment must fall inside
        // the free block, and its old contents must still be readable there.
        EXPECT_GT(env, hole.seg);
        EXPECT_LT(env, share.seg);
        EXPECT_EQ(text_at(m->memory, far_ptr(env, 4), 13), std::string("C:\\SHARE.EXE\0", 13));
        EXPECT_EQ(blocks[3].owner, m->config.shell_psp);
    }
}

// The size of a RAM drive sets its FAT: 12-bit entries for its clusters and
// the two reserved, in whole sectors.
TEST(BuilderOptions, ARamDrivesFatHoldsItsClusters)
{
    struct Case {
        // With 1 reserved and 4 directory sectors, 256 KiB gives 512 - 1 - 2 - 4 = 505 clusters,
        // the highest 506. Its 507 entries of 1.5 bytes need 761 bytes, so two FAT sectors; 16 KiB
        // has 26 clusters and needs one.
        uint16_t kib, highest_cluster, fat_sectors;
    } cases[] = {{16, 27, 1}, {64, 123, 1}, {256, 506, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kib);
        TempDir t;
        BuildOptions o;
        o.devices = {{DeviceDriver::ramdrive, c.kib}};
        auto m = Machine::open(build(t, {4, 0}, o));
        const Layout l = layout_for(4, 0);
        FarPtr d = m->memory.peek(m->config.list_of_lists, ListOfLists::first_dpb);
        // Three links past A:, B: and C: lead to the RAM drive, which the drive number 3 then
        // confirms.
        for (int i = 0; i < 3; ++i) d = m->memory.peek(d, l.dpb_next);
        EXPECT_EQ(m->memory.peek(d, Dpb::drive), 3);
        EXPECT_EQ(m->memory.peek(d, Dpb::highest_cluster), c.highest_cluster);
        EXPECT_EQ(m->memory.peek16(field_at(d, Dpb::fat_sectors_v4)), c.fat_sectors);
    }
}
