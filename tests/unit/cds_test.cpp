// cds_entry over crafted Lists of Lists: where each version keeps the
// table, the entry sizes, the end of the table, and the state kept for the run.
#include <gtest/gtest.h>

#include "dosint/cds.h"
#include "dosint/dos_services.h"
#include "tests/unit/fake_dos.h"

namespace {

constexpr FarPtr LOL = far_ptr(0x0116, 0x0026);

// Each test starts from a fresh fake machine whose list of lists sits at LOL. table() writes just
// the pointer and the count; the entries are not filled in, because the tests compare addresses
// alone.
class CdsLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::dos().list_of_lists = LOL;
    }
    // The table as a version keeps it: pointer and count at its places.
    void table(uint8_t major, uint8_t minor, FarPtr array, uint8_t count)
    {
        _osmajor = major;
        _osminor = minor;
        // Version 3.00 gets the pointer at 0x17 and the count at 0x1B; every other version gets
        // them at 0x16 and 0x21.
        bool v30 = major == 3 && minor == 0;
        fake::dos().poke_far(ptr_add(LOL, v30 ? 0x17 : 0x16), array);
        fake::dos().poke8(ptr_add(LOL, v30 ? 0x1B : 0x21), count);
    }
};

TEST_F(CdsLookup, PlacesAndEntrySizesByVersion)
{
    struct Case {
        const char* name;
        uint8_t major, minor;
        uint16_t entry_size;
    } cases[] = {
        {"3.00", 3, 0, 81}, {"3.10", 3, 10, 81}, {"3.30", 3, 30, 81},
        {"4.00", 4, 0, 88}, {"5.00", 5, 0, 88},  {"6.22", 6, 22, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // cds_entry keeps its first answer for the run, so each case has to reset, which also
        // zeroes the call count.
        SetUp();
        FarPtr array = far_ptr(0x0D84, 0x0000);
        // The other version's places hold a decoy table.
        fake::dos().poke_far(ptr_add(LOL, 0x16), far_ptr(0x9999, 0x1111));
        // The two pointer places overlap by three bytes, so the decoys go in first and table()
        // writes the real fields last. With a count of 1 read from the wrong place, drive 1 would
        // come back null.
        fake::dos().poke_far(ptr_add(LOL, 0x17), far_ptr(0x9999, 0x1111));
        fake::dos().poke8(ptr_add(LOL, 0x1B), 1);
        fake::dos().poke8(ptr_add(LOL, 0x21), 1);
        table(c.major, c.minor, array, 26);
        EXPECT_EQ(cds_entry(0).raw, array.raw);
        EXPECT_EQ(cds_entry(1).raw, ptr_add(array, c.entry_size).raw);
        // For 88-byte entries the last drive lies at 25 * 88 = 2200, for 81-byte ones at 2025.
        EXPECT_EQ(cds_entry(25).raw, ptr_add(array, uint16_t(25 * c.entry_size)).raw);
        EXPECT_TRUE(ptr_is_null(cds_entry(26)));
        EXPECT_EQ(fake::dos().list_of_lists_calls, 1);
    }
}

TEST_F(CdsLookup, NoTableBeforeDos3AndTheListIsNeverAsked)
{
    // Under a later version this table would serve drives 0 to 4, so the nulls for 0, 2 and 4 come
    // from the version.
    table(2, 11, far_ptr(0x0D84, 0), 5);
    for (uint16_t drive : {0, 2, 4, 0xFFFF})
        EXPECT_TRUE(ptr_is_null(cds_entry(drive)));
    EXPECT_EQ(fake::dos().list_of_lists_calls, 0);
}

TEST_F(CdsLookup, OnlyFFFFFFFFMeansNoTable)
{
    struct Case {
        const char* name;
        FarPtr array;
        bool table;
    } cases[] = {
        {"FFFF:FFFF", far_ptr(0xFFFF, 0xFFFF), false},
        {"FFFF:0000", far_ptr(0xFFFF, 0x0000), true},
        {"0000:FFFF", far_ptr(0x0000, 0xFFFF), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        table(5, 0, c.array, 5);
        for (uint16_t drive : {0, 4}) {
            // With FFFF:0000 drive 4 lies at offset 4 * 88 = 352; with 0000:FFFF the offset wraps
            // to 0x015F.
            if (c.table)
                EXPECT_EQ(cds_entry(drive).raw, ptr_add(c.array, uint16_t(drive * 88)).raw);
            else
                EXPECT_TRUE(ptr_is_null(cds_entry(drive)));
        }
    }
}

TEST_F(CdsLookup, DrivesAtOrBeyondTheCountHaveNone)
{
    table(5, 0, far_ptr(0x0D84, 0), 5);
    for (uint16_t drive = 0; drive < 5; ++drive)
        EXPECT_FALSE(ptr_is_null(cds_entry(drive))) << drive;
    for (uint16_t drive : {5, 25, 0xFFFF})
        EXPECT_TRUE(ptr_is_null(cds_entry(drive))) << drive;

    SetUp();
    table(4, 0, far_ptr(0x0D84, 0), 0);
    EXPECT_TRUE(ptr_is_null(cds_entry(0)));
}

TEST_F(CdsLookup, OffsetWrapsInTheSegment)
{
    table(3, 30, far_ptr(0x2000, 0x0100), 26);
    // 2 * 81 is 0xA2, added to 0x0100.
    EXPECT_EQ(cds_entry(2).raw, far_ptr(0x2000, 0x01A2).raw);
    SetUp();
    table(5, 0, far_ptr(0x2000, 0xFFF0), 26);
    // 0xFFF0 + 2 * 88 is 0x100A0; the carry is dropped and the segment stays 0x2000.
    EXPECT_EQ(cds_entry(2).raw, far_ptr(0x2000, 0x00A0).raw);
}

TEST_F(CdsLookup, LaterCallsKeepWhatTheFirstTook)
{
    table(5, 0, far_ptr(0x0D84, 0), 5);
    EXPECT_EQ(cds_entry(1).raw, far_ptr(0x0D84, 88).raw);
    table(3, 30, far_ptr(0x3000, 0), 26);   // the table moved, grew, and the version reads 3.30
    EXPECT_EQ(cds_entry(1).raw, far_ptr(0x0D84, 88).raw);
    // Drive 5 would fit the new count of 26, so null shows that the old count of 5 still holds.
    EXPECT_TRUE(ptr_is_null(cds_entry(5)));
    EXPECT_EQ(fake::dos().list_of_lists_calls, 1);

    // An absent table stays absent.
    SetUp();
    table(5, 0, far_ptr(0xFFFF, 0xFFFF), 5);
    EXPECT_TRUE(ptr_is_null(cds_entry(0)));
    table(5, 0, far_ptr(0x0D84, 0), 5);
    EXPECT_TRUE(ptr_is_null(cds_entry(0)));
}

}  // namespace
