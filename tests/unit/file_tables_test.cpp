// The system file table walkers over crafted chains.
#include <gtest/gtest.h>

#include "dosint/dos_services.h"
#include "dosint/file_tables.h"
#include "tests/unit/fake_dos.h"

namespace {

constexpr FarPtr LOL = far_ptr(0x0116, 0x0026);
constexpr FarPtr END_OF_CHAIN = far_ptr(0xFFFF, 0xFFFF);

// The walkers see a chain through what is written here: the first block's pointer in the list of
// lists, and in each block the pointer to the next one and its entry count.
class SftChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::dos().list_of_lists = LOL;
    }
    // A block header: next pointer and entry count.
    void block(FarPtr at, FarPtr next, uint16_t count)
    {
        fake::dos().poke_far(field_at(at, SftBlock::next_block), next);
        fake::dos().poke16(field_at(at, SftBlock::entry_count), count);
    }
    void first(FarPtr block) { fake::dos().poke_far(field_at(LOL, ListOfLists::first_sft_block), block); }
};

TEST_F(SftChain, NoBlocksWhenTheFirstOffsetIsFFFF)
{
    // The segment varies while the offset stays FFFF, to show that the segment plays no part.
    for (uint16_t segment : {0x0000, 0x1234, 0xFFFF}) {
        SCOPED_TRACE(segment);
        first(far_ptr(segment, 0xFFFF));
        EXPECT_EQ(sft_total(), 0);
        for (uint16_t index : {0, 1, 200})
            EXPECT_TRUE(ptr_is_null(sft_entry(index, 59)));
    }
}

TEST_F(SftChain, TwoBlocksOfFiveAndFifteen)
{
    FarPtr a = far_ptr(0x0116, 0x00CC), b = far_ptr(0x0200, 0x0000);
    first(a);
    block(a, b, 5);
    block(b, END_OF_CHAIN, 15);
    EXPECT_EQ(sft_total(), 20);
    EXPECT_EQ(sft_entry(0, 59).raw, ptr_add(a, 6).raw);
    // Entries start 6 bytes into a block: 6 + 4 * 59 = 242, or 0xF2.
    EXPECT_EQ(sft_entry(4, 59).raw, ptr_add(a, 0xF2).raw);
    // Index 5 is the first past a's five entries, so it becomes entry 0 of b.
    EXPECT_EQ(sft_entry(5, 59).raw, ptr_add(b, 6).raw);
    EXPECT_EQ(sft_entry(19, 59).raw, ptr_add(b, 6 + 14 * 59).raw);
    EXPECT_TRUE(ptr_is_null(sft_entry(20, 59)));
    EXPECT_TRUE(ptr_is_null(sft_entry(0xFFFF, 59)));
}

TEST_F(SftChain, EmptyBlockAddsNothingAndIsPassedOver)
{
    FarPtr a = far_ptr(0x0300, 0), b = far_ptr(0x0310, 0), c = far_ptr(0x0320, 0);
    first(a);
    block(a, b, 3);
    block(b, c, 0);
    block(c, END_OF_CHAIN, 2);
    EXPECT_EQ(sft_total(), 5);
    // Index 3 passes a's three entries and b's none, and lands on entry 0 of c.
    EXPECT_EQ(sft_entry(3, 53).raw, ptr_add(c, 6).raw);
    EXPECT_EQ(sft_entry(4, 53).raw, ptr_add(c, 6 + 53).raw);
}

TEST_F(SftChain, OnlyTheOffsetWordEndsTheChain)
{
    // b has segment FFFF, so a walker that tested the segment word would stop at 4 instead of
    // reaching 11.
    FarPtr a = far_ptr(0x0300, 0), b = far_ptr(0xFFFF, 0x0010);
    struct Case {
        const char* name;
        FarPtr next;
        uint16_t total;
    };
    const Case cases[] = {
        {"0000:FFFF ends", far_ptr(0x0000, 0xFFFF), 4},
        {"FFFF:FFFF ends", END_OF_CHAIN, 4},
        {"FFFF:0010 is a block", b, 4 + 7},
    };
    // No reset is needed between cases, since the walkers read the chain again at each call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        first(a);
        block(a, c.next, 4);
        block(b, END_OF_CHAIN, 7);
        EXPECT_EQ(sft_total(), c.total);
    }
}

TEST_F(SftChain, TotalWrapsAt16Bits)
{
    FarPtr a = far_ptr(0x0300, 0), b = far_ptr(0x0310, 0);
    first(a);
    block(a, b, 0xFFFF);
    block(b, END_OF_CHAIN, 3);
    // 0xFFFF + 3 is 0x10002, of which 16 bits keep 2.
    EXPECT_EQ(sft_total(), 2);
}

TEST_F(SftChain, EntryOffsetWrapsInsideTheBlocksSegment)
{
    FarPtr a = far_ptr(0x0500, 0xFF00);
    first(a);
    block(a, END_OF_CHAIN, 20);
    // 6 + 10 * 59 is 0x254; 0xFF00 + 0x254 is 0x10154, and the carry is dropped.
    EXPECT_EQ(sft_entry(10, 59).raw, far_ptr(0x0500, 0x0154).raw);
}

TEST_F(SftChain, ListOfListsIsAskedAfreshAtEveryCall)
{
    FarPtr a = far_ptr(0x0300, 0);
    first(a);
    block(a, END_OF_CHAIN, 8);
    EXPECT_EQ(sft_total(), 8);
    fake::dos().poke16(field_at(a, SftBlock::entry_count), 9);
    EXPECT_EQ(sft_total(), 9);
    sft_entry(0, 59);
    // Two totals and one entry lookup make three questions.
    EXPECT_EQ(fake::dos().list_of_lists_calls, 3);
}

TEST_F(SftChain, DosOneHasNoTotal)
{
    _osmajor = 1;
    // A status of 0 means the call ended the program; a normal return would give -1.
    EXPECT_EQ(fake::exit_status_of([] { sft_total(); }), 0);
    EXPECT_EQ(fake::dos().out, "FILES not supported in this DOS version.\n");
}

TEST(MemoryAccess, WordsAndPointersWrapInsideTheSegment)
{
    fake::reset();
    fake::dos().poke8(far_ptr(0x4000, 0xFFFF), 0x34);
    fake::dos().poke8(far_ptr(0x4000, 0x0000), 0x12);
    // The low byte is at offset FFFF and the high byte at offset 0 of the same segment.
    EXPECT_EQ(peek_word(far_ptr(0x4000, 0xFFFF)), 0x1234);
    poke_word(far_ptr(0x4000, 0xFFFF), 0xBEEF);
    EXPECT_EQ(fake::dos().peek8(far_ptr(0x4000, 0xFFFF)), 0xEF);
    EXPECT_EQ(fake::dos().peek8(far_ptr(0x4000, 0x0000)), 0xBE);
    EXPECT_EQ(fake::dos().peek8(far_ptr(0x4001, 0x0000)), 0x00);
    // The offset word goes to FFFE and the segment word wraps to offset 0.
    fake::dos().poke_far(far_ptr(0x4000, 0xFFFE), far_ptr(0xABCD, 0x1234));
    EXPECT_EQ(peek_far(far_ptr(0x4000, 0xFFFE)).raw, far_ptr(0xABCD, 0x1234).raw);
    EXPECT_EQ(peek_byte(far_ptr(0xFFFF, 0xFFFF)), 0);
}

}  // namespace
