// The marks of the README's examples: what a shown line stands for, and
// how blocks and comments are read.
#include <gtest/gtest.h>

#include "tests/docs/readme_examples.h"

namespace docs {
namespace {

// One row of the table below: a shown output, a printed one, and whether lines_match accepts the
// pair.
struct LineCase {
    const char* name;
    std::vector<std::string> shown, printed;
    bool match;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of its
// raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LinesMatch : public ::testing::TestWithParam<LineCase> {};

TEST_P(LinesMatch, AsTheMarksSay)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(lines_match(c.shown, c.printed), c.match);
}

// Rows that must fail matter as much as those that must match, since a pattern too loose would
// hide a wrong README. For example, 9AA0 holds a letter and so accepts 1234, but 1007 starts with
// 1 and has no letter, so it is compared literally and 1000 is refused. In 0EA9F a fifth word
// character follows the first four, so no part of it becomes a segment.
const LineCase line_cases[] = {
    {"same_line", {"FILES=30"}, {"FILES=30"}, true},
    {"trailing_blank_kept", {"PHYSICAL "}, {"PHYSICAL"}, false},
    {"tab_is_no_blank", {"A\tA:\\"}, {"A A:\\"}, false},
    {"dot_is_a_dot", {"C:\\FOO.TXT"}, {"C:\\FOOXTXT"}, false},
    {"brackets_are_brackets", {"9AA0\t[NOT PSP]"}, {"9AA0\tN"}, false},
    {"segment_for_a_segment", {"Files for 0EA9"}, {"Files for 0DEE"}, true},
    {"segment_with_letter", {"3\t9AA0\t[NOT PSP]"}, {"3\t1234\t[NOT PSP]"}, true},
    {"address_both_halves", {"0080:0048  device"}, {"0116:0A1B  device"}, true},
    {"segment_in_lower_case", {"Files for 0EA9"}, {"Files for 0ea9"}, false},
    {"segment_never_more_digits", {"Files for 0EA9"}, {"Files for 0EA9F"}, false},
    {"five_digits_no_segment", {"at 0EA9F"}, {"at 0EA9E"}, false},
    {"count_is_no_segment", {"stats: 1007 blocks"}, {"stats: 1000 blocks"}, false},
    {"time_for_a_time", {"stats: 983 blocks, 3.912 ms"}, {"stats: 983 blocks, 12.5 ms"}, true},
    {"time_is_a_number", {"3.912 ms"}, {"soon ms"}, false},
    {"more_lines_than_shown", {"FILES=30"}, {"FILES=30", "FILES=30"}, false},
    {"fewer_lines_than_shown", {"a", "b"}, {"a"}, false},
    {"dots_for_no_line", {"a", "...", "b"}, {"a", "b"}, true},
    {"dots_for_lines", {"a", " ...", "z"}, {"a", "b", "c", "z"}, true},
    {"dots_then_a_line_that_must_be_there", {"a", "...", "z"}, {"a", "b", "y"}, false},
    {"dots_at_the_end", {"Machine snapped", "..."}, {"Machine snapped", "x", "y"}, true},
    {"dots_keep_the_order", {"a", "...", "b", "...", "c"}, {"a", "c", "b"}, false},
    {"no_line_for_no_output", {}, {}, true},
    {"output_where_none_is_shown", {}, {"Files for 0DEE"}, false},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LinesMatch, ::testing::ValuesIn(line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadmeBlocks, ConsoleCommandsTakeTheLinesBelowThem)
{
    std::vector<Block> blocks = parse_examples(
        "text\n\n```console\n$ build/bin/filecount\nFILES=30\n$ export X=1\n"
        "$ build/bin/qualify x   # status 1, \"invalid\"\ninvalid filename\n```\n");
    // Fatal on purpose: the lines below index into the vector.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].kind, Block::Console);
    EXPECT_EQ(blocks[0].mode, Block::Run);
    ASSERT_EQ(blocks[0].examples.size(), 3u);
    // Counted from 1 in the whole document: text, a blank line and the fence come before the first
    // command.
    EXPECT_EQ(blocks[0].examples[0].line, 4);
    EXPECT_EQ(blocks[0].examples[0].expected, std::vector<std::string>{"FILES=30"});
    // Another command follows at once, so nothing is expected, which lines_match takes to mean
    // that nothing may be printed.
    EXPECT_TRUE(blocks[0].examples[1].expected.empty());
    // The comma ends the number, so the words after it in the comment do no harm.
    EXPECT_EQ(blocks[0].examples[2].status, 1);
    EXPECT_EQ(blocks[0].examples[2].expected, std::vector<std::string>{"invalid filename"});
}

TEST(ReadmeBlocks, MarksBeforeTheFence)
{
    std::vector<Block> blocks = parse_examples(
        "<!-- readme-test: not run: builds everything -->\n```sh\nscripts/test.sh\n```\n"
        "<!-- readme-test: synopsis -->\n\n```sh\n# a comment line\nbuild/bin/dosmachine show DIR\n```\n"
        "```toml\nkey = 1\n```\n```sh\nbuild/bin/filecount\n```\n");
    // Four fences give three blocks, because the toml one is no example and is dropped.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].mode, Block::NotRun);
    EXPECT_EQ(blocks[0].reason, "builds everything");
    // A blank line between this mark and its fence does not part them.
    EXPECT_EQ(blocks[1].mode, Block::Synopsis);
    // The "# a comment line" row is skipped and makes no example.
    ASSERT_EQ(blocks[1].examples.size(), 1u);
    EXPECT_EQ(blocks[1].examples[0].command, "build/bin/dosmachine show DIR");
    // With no mark of its own the last block is run, which also shows that the synopsis mark did
    // not carry over.
    EXPECT_EQ(blocks[2].mode, Block::Run);
}

TEST(ReadmeBlocks, MarksThatMeanNothingAreRefused)
{
    EXPECT_THROW(parse_examples("<!-- readme-test: skip -->\n```sh\nx\n```\n"), std::runtime_error);
    // Nothing is left after "not run:" once trimmed, so the mark falls through to the unknown
    // ones: a reason is required.
    EXPECT_THROW(parse_examples("<!-- readme-test: not run: -->\n```sh\nx\n```\n"), std::runtime_error);
    // Refused at the line "text", before the fence is reached.
    EXPECT_THROW(parse_examples("<!-- readme-test: synopsis -->\ntext\n```sh\nx\n```\n"), std::runtime_error);
    // Here parse_examples itself refuses the mark, as read_mark is called only for console and sh
    // blocks.
    EXPECT_THROW(parse_examples("<!-- readme-test: synopsis -->\n```toml\nx = 1\n```\n"), std::runtime_error);
    EXPECT_THROW(parse_examples("```console\nFILES=30\n$ build/bin/filecount\n```\n"), std::runtime_error);
}

// A command as typed, with the status its comment names and the part that remains once the comment
// is cut.
struct StatusCase {
    const char* name;
    const char* command;
    int status;
    const char* runs;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class CommandComments : public ::testing::TestWithParam<StatusCase> {};

// Both functions are checked on the same input because expected_status finds the comment through
// without_comment.
TEST_P(CommandComments, NameTheStatus)
{
    EXPECT_EQ(expected_status(GetParam().command), GetParam().status);
    EXPECT_EQ(without_comment(GetParam().command), GetParam().runs);
}

// In the quoted row the # lies inside single quotes, so nothing is cut, no comment is left to
// search and the status is 0. The apostrophe in "DOSBox's" opens no quote, as the scan has already
// stopped at the # before it.
const StatusCase status_cases[] = {
    {"no_comment", "build/bin/filecount", 0, "build/bin/filecount"},
    {"comment_without_status", "build/bin/unitkill b   # B: is switched off", 0, "build/bin/unitkill b"},
    {"status_named", "build/bin/dosmachine check snapped   # status 1: DOSBox's departures", 1,
     "build/bin/dosmachine check snapped"},
    {"status_in_quotes_is_an_argument", "build/bin/qualify 'a # status 3'", 0, "build/bin/qualify 'a # status 3'"},
    {"hash_inside_a_word", "build/bin/qualify a#b", 0, "build/bin/qualify a#b"},
};

// The prefix Cases can serve twice, since the fixture's name is also part of the full test name.
INSTANTIATE_TEST_SUITE_P(Cases, CommandComments, ::testing::ValuesIn(status_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace docs
