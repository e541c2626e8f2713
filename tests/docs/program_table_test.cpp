// The README says of the programs what the build's table says: its table of
// programs is the rows of programs/programs.txt, in their order, and its
// opening paragraph is packaging/intro.md, which the release's documents
// are filled in from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/docs/commands.h"

namespace docs {
namespace {

// "a, b" as "`a`, `b`".
std::string code_spans(const std::string& list)
{
    std::string out = "`" + list + "`";
    for (size_t at = 0; (at = out.find(", ", at)) != std::string::npos; at += 4) out.replace(at, 2, "`, `");
    return out;
}

// A row "NAMES | FILES | WHERE IT RUNS | WHAT" as the README writes it:
// where it runs is the build's, and the README's words say it.
std::string readme_row(const std::string& row)
{
    size_t first = row.find(" | "), second = row.find(" | ", first + 3), third = row.find(" | ", second + 3);
    if (second == std::string::npos || third == std::string::npos) return "not a row: " + row;
    return "| " + code_spans(row.substr(0, first)) + " | " + code_spans(row.substr(first + 3, second - first - 3)) +
           " | " + row.substr(third + 3) + " |";
}

TEST(ProgramTable, ReadmeTableIsTheBuildsRows)
{
    std::vector<std::string> expected;
    for (const std::string& line : lines_of(read_file(PROGRAM_ROWS)))
        if (!line.empty() && line[0] != '#') expected.push_back(readme_row(line));
    ASSERT_FALSE(expected.empty());

    std::vector<std::string> readme = lines_of(read_file(README_FILE)), found;
    size_t i = 0;
    while (i < readme.size() && readme[i] != "| program | DOS file | what it does |") ++i;
    ASSERT_LT(i, readme.size()) << "README.md has no table of programs";
    for (i += 2; i < readme.size() && readme[i].rfind("|", 0) == 0; ++i) found.push_back(readme[i]);
    EXPECT_EQ(found, expected);
}

TEST(ProgramTable, ReadmeOpensWithTheIntro)
{
    std::vector<std::string> readme = lines_of(read_file(README_FILE)), opening;
    size_t i = 0;
    while (i < readme.size() && readme[i].rfind("# ", 0) != 0) ++i;
    for (i += 2; i < readme.size() && !readme[i].empty(); ++i) opening.push_back(readme[i]);
    std::vector<std::string> intro = lines_of(read_file(INTRO_FILE));
    EXPECT_EQ(opening, intro);
}

}  // namespace
}  // namespace docs
