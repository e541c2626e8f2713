// The walkers of the model's chains on crafted memory: where each chain ends,
// and the answer for a chain that breaks off, runs past memory or loops.
#include <gtest/gtest.h>

#include <vector>

#include "model/chains.h"

namespace {

using namespace model;

// Writes one block header: the type letter at offset 0, the owner at 1 and the size in paragraphs
// at 3. The header takes a paragraph of its own, so the next one is at seg + size + 1: 0x100 +
// 0x10 + 1 = 0x111.
void mcb(Memory& m, uint16_t seg, char type, uint16_t owner, uint16_t size)
{
    m.poke8(far_ptr(seg, 0x00), uint8_t(type));
    m.poke16(far_ptr(seg, 0x01), owner);
    m.poke16(far_ptr(seg, 0x03), size);
}

// Writes only the block's six-byte head, the next pointer at 0 and the entry count at 4. The
// entries would start at offset 6.
void sft_block(Memory& m, FarPtr at, FarPtr next, uint16_t count)
{
    m.poke_far(at, next);
    m.poke16(ptr_add(at, 4), count);
}

TEST(Chains, MemoryBlocks)
{
    // The first segment in visited is also where the walk starts, so the list must not be empty.
    // The at field is the segment the walk reports on ending.
    struct Case {
        const char* name;
        void (*craft)(Memory&);
        ChainEnd end;
        std::vector<uint16_t> visited;
        uint16_t at;
    };
    // In the broken case the header at 0x111 is reported through at but never visited. In the last
    // case 0xFFE0 + 0x0E + 1 = 0xFFEF is still a segment, but 0xFFEF + 0x10 + 1 = 0x10000 is not,
    // so the walk ends after visiting both.
    const Case cases[] = {
        {"ends at Z", [](Memory& m) { mcb(m, 0x100, 'M', 8, 0x10); mcb(m, 0x111, 'Z', 0, 0x20); },
         ChainEnd::done, {0x100, 0x111}, 0x111},
        {"a header neither M nor Z", [](Memory& m) { mcb(m, 0x100, 'M', 8, 0x10); mcb(m, 0x111, 'X', 0, 0x20); },
         ChainEnd::broken, {0x100}, 0x111},
        {"the next header past FFFF", [](Memory& m) { mcb(m, 0xFFE0, 'M', 8, 0x0E); mcb(m, 0xFFEF, 'M', 8, 0x10); },
         ChainEnd::past_memory, {0xFFE0, 0xFFEF}, 0xFFEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory m;
        c.craft(m);
        std::vector<uint16_t> visited;
        uint16_t at = 0;
        ChainEnd end = walk_mcbs(m, c.visited.front(), [&](const McbBlock& b) {
            visited.push_back(b.seg);
            return true;
        }, &at);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(at, c.at);
    }
}

TEST(Chains, VisitorStopsTheWalk)
{
    Memory m;
    mcb(m, 0x100, 'M', 8, 0x10);
    mcb(m, 0x111, 'Z', 0, 0x20);
    int visits = 0;
    // The visitor returns false on its first call (1 < 1), so the Z block at 0x111 is not reached.
    EXPECT_EQ(walk_mcbs(m, 0x100, [&](const McbBlock&) { return ++visits < 1; }), ChainEnd::stopped);
    EXPECT_EQ(visits, 1);
}

TEST(Chains, SftBlocksEndAtOffsetFFFFAndLoopsAreBounded)
{
    Memory m;
    const FarPtr a = far_ptr(0x0300, 0), b = far_ptr(0x0310, 0);
    sft_block(m, a, b, 3);
    // Only the offset FFFF ends the chain; the segment 0x1234 is there to show that it does not
    // matter.
    sft_block(m, b, far_ptr(0x1234, 0xFFFF), 2);
    std::vector<uint16_t> indexes;
    EXPECT_EQ(walk_sft_entries(m, a, 0x3B, [&](uint16_t i, FarPtr e) {
        indexes.push_back(i);
        // Indexes run on across blocks: block a holds 0 to 2, so index 3 is the first entry of b,
        // just after its six-byte head.
        if (i == 3) EXPECT_EQ(e.raw, ptr_add(b, 6).raw);
        return true;
    }), ChainEnd::done);
    EXPECT_EQ(indexes, (std::vector<uint16_t>{0, 1, 2, 3, 4}));

    EXPECT_EQ(walk_sft_blocks(m, far_ptr(0xFFFF, 0xFFFF), [](FarPtr, uint16_t) { return true; }), ChainEnd::done)
        << "the first pointer is tested too";

    sft_block(m, b, a, 2);   // a loop of two blocks
    unsigned blocks = 0;
    EXPECT_EQ(walk_sft_blocks(m, a, [&](FarPtr, uint16_t) { return ++blocks, true; }), ChainEnd::loops);
    EXPECT_EQ(blocks, SFT_BLOCK_BOUND);
}

TEST(Chains, DevicesAndDpbs)
{
    Memory m;
    const FarPtr nul = far_ptr(0x0070, 0x0000), con = far_ptr(0x0070, 0x0020);
    // A device header holds the next pointer at offset 0, the attribute word at 4 and the name at
    // 10. Bit 15 of the attributes, set in both words here, marks a character device.
    m.poke_far(nul, con);
    m.poke16(ptr_add(nul, 4), 0x8004);
    m.poke_far(con, far_ptr(0xFFFF, 0xFFFF));
    m.poke16(ptr_add(con, 4), 0x8013);
    // The name fills eight bytes, padded with blanks and without a terminating zero.
    for (int i = 0; i < 8; ++i) m.poke8(ptr_add(con, uint16_t(10 + i)), uint8_t("CON     "[i]));
    EXPECT_EQ(find_char_device(m, nul, "CON     ").raw, con.raw);
    EXPECT_EQ(find_char_device(m, nul, "AUX     ").raw, 0u);
    m.poke_far(con, far_ptr(0x0070, 0xFFFF));   // as MS-DOS 4.00 ends it, in IO.SYS's segment
    unsigned listed = 0;
    EXPECT_EQ(walk_devices(m, nul, [&](FarPtr) { return ++listed, true; }), ChainEnd::done);
    EXPECT_EQ(listed, 2u);
    m.poke_far(con, nul);   // a loop
    unsigned devices = 0;
    EXPECT_EQ(walk_devices(m, nul, [&](FarPtr) { return ++devices, true; }), ChainEnd::loops);
    EXPECT_EQ(devices, DEVICE_BOUND);

    // DPBs end at offset FFFF or at a null pointer, the next field by version.
    const FarPtr d1 = far_ptr(0x0500, 0), d2 = far_ptr(0x0502, 0);
    for (FarPtr end : {far_ptr(0x0000, 0x0000), far_ptr(0x1234, 0xFFFF)}) {
        // The DOS 5 next field is at 0x19. The two blocks lie 0x20 bytes apart, so d1's pointer,
        // in bytes 0x19 to 0x1C, does not touch d2.
        m.poke_far(ptr_add(d1, 0x19), d2);
        m.poke_far(ptr_add(d2, 0x19), end);
        unsigned dpbs = 0;
        EXPECT_EQ(walk_dpbs(m, d1, Dpb::next_dpb(5), [&](FarPtr) { return ++dpbs, true; }), ChainEnd::done);
        EXPECT_EQ(dpbs, 2u);
    }
}

TEST(Chains, CurrentDirectoryStructures)
{
    Memory m;
    const FarPtr lol = far_ptr(0x0116, 0x0026), array = far_ptr(0x0D00, 0x0010);
    const Layout layout = layout_for(5, 0);
    m.poke_far(ptr_add(lol, 0x16), array);
    // Three structures of 0x58 bytes each are expected, at offsets 0, 0x58 and 0xB0 from the
    // array.
    m.poke8(ptr_add(lol, 0x21), 3);
    std::vector<uint32_t> entries;
    EXPECT_EQ(walk_cds(m, lol, layout, [&](uint8_t, FarPtr e) { return entries.push_back(e.raw), true; }),
              ChainEnd::done);
    EXPECT_EQ(entries, (std::vector<uint32_t>{array.raw, ptr_add(array, 0x58).raw, ptr_add(array, 0xB0).raw}));

    // The count still says 3, but a table pointer with offset FFFF means no table, so the visitor
    // must not run.
    m.poke_far(ptr_add(lol, 0x16), far_ptr(0xFFFF, 0xFFFF));
    EXPECT_EQ(walk_cds(m, lol, layout, [](uint8_t, FarPtr) -> bool { ADD_FAILURE() << "no table"; return true; }),
              ChainEnd::done);
    EXPECT_EQ(walk_cds(m, lol, layout_for(2, 11), [](uint8_t, FarPtr) -> bool { ADD_FAILURE() << "DOS 2"; return true; }),
              ChainEnd::done);
}

}  // namespace
