// The rules that let a real-DOS report differ from the model's: each hides
// the one field it names and nothing else, and the screen form is what
// DOS's CON leaves on an 80-column screen.
#include <gtest/gtest.h>

#include "tests/realdos/differences.h"
#include "tests/realdos/masks.h"

namespace realdos {
namespace {

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores. Both texts end in a newline, because masked() writes
// one after each line it reads.
struct MaskCase {
    const char* name;
    const char* program;
    const char* line;
    const char* masked;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name when a case fails,
// instead of the bytes of the struct.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class Masks : public ::testing::TestWithParam<MaskCase> {};

// The whole text is compared, so a rule that changes anything beyond its field fails here too.
TEST_P(Masks, HideOnlyTheFieldTheyName)
{
    EXPECT_EQ(masked(GetParam().program, GetParam().line), GetParam().masked);
}

// Rows come in two kinds: a field that is replaced, and a line that must come through unchanged,
// such as a systab pattern given under openlist. In systab_holder both systab rules act on one
// line: 0F72 becomes {SEGMENT} first, then 10EB at the line's end becomes {PSP}.
const MaskCase MASK_CASES[] = {
    {"openlist_header_segment", "openlist", "Files for 1038\n", "Files for {PSP}\n"},
    {"openlist_handle_line_kept", "openlist", " 0 ==> CON\n", " 0 ==> CON\n"},
    {"systab_owner_column", "systab", "AUX     .                0      0000    3       9BC2    [NOT PSP]\n",
     "AUX     .                0      0000    3       {SEGMENT}    [NOT PSP]\n"},
    {"systab_size_and_count_kept", "systab", "LEAKED  .TMP            34      0020    1       103A    [NOT PSP] [FREED]\n",
     "LEAKED  .TMP            34      0020    1       {SEGMENT}    [NOT PSP] [FREED]\n"},
    {"systab_holder", "systab", "TSR     .LOG             0      0020    1       0F72    [ORPHAN] [HELD BY 10EB]\n",
     "TSR     .LOG             0      0020    1       {SEGMENT}    [ORPHAN] [HELD BY {PSP}]\n"},
    {"holder_of_another_program_kept", "openlist", "[HELD BY 10EB]\n", "[HELD BY 10EB]\n"},
    {"systab_heading_kept", "systab", "Filename              Size      Attr Handles    Owner\n",
     "Filename              Size      Attr Handles    Owner\n"},
    {"segment_of_another_program_kept", "curdirs", "Files for 1038\n", "Files for 1038\n"},
    {"diskgeom_untouched", "diskgeom", "Drive A: 512 bytes/sector * 1 sectors/cluster = \n",
     "Drive A: 512 bytes/sector * 1 sectors/cluster = \n"},
};

INSTANTIATE_TEST_SUITE_P(Rules, Masks, ::testing::ValuesIn(MASK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenForm, TabsStopAtEveryEighthColumnAndTrailingBlanksGo)
{
    // The tab after AUX moves from column 3 to 8; 9BC2 ends at column 12, so the next tab moves to
    // 16.
    EXPECT_EQ(screen_form("A\tA:\\   \nAUX\t9BC2\t[NOT PSP]\n"), "A       A:\\\nAUX     9BC2    [NOT PSP]\n");
}

TEST(ScreenForm, ALineOfEightyGoesOnOnTheNextRow)
{
    std::string eighty(80, 'x');
    EXPECT_EQ(screen_form(eighty + "\n"), eighty + "\n\n") << "the cursor wraps, then the newline";
    EXPECT_EQ(screen_form(eighty + "yz\n"), eighty + "\nyz\n");
}

TEST(ScreenForm, CarriageReturnGoesBackToTheRowsStart)
{
    // The carriage return only moves the cursor: X overwrites the a, and bc stays.
    EXPECT_EQ(screen_form("abc\rX\r\n"), "Xbc\n");
}

TEST(KnownDifferences, PutRightOnlyTheFirstPlaceAndOnlyWhenTheModelStillPrintsIt)
{
    // The second expectation makes an empty result the sign that the model's text no longer
    // occurs.
    KnownDifference d{"c", "r", "one\n", "two\n", "why"};
    EXPECT_EQ(as_real_dos_reports(d, "a\none\nb\none\n"), "a\ntwo\nb\none\n");
    EXPECT_EQ(as_real_dos_reports(d, "a\nb\n"), "") << "mended: the entry must go";
}

}  // namespace
}  // namespace realdos
