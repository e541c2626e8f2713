// The examples of the manual pages and of the installed README run as they
// show them, as the user of an install types them: the programs and
// dosmachine found on the PATH, the .COM files where the install puts them
// (/usr/share/dosint, here the build's bin/), in a scratch directory with an
// empty home directory. The marks are the README's (tests/docs/README.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "tests/docs/commands.h"
#include "tests/docs/man_page.h"
#include "tests/docs/readme_examples.h"
#include "tests/docs/session.h"

namespace fs = std::filesystem;

namespace docs {
namespace {

const std::string bin_dir = std::string(DOSINT_BUILD_DIR) + "/bin/";

// LINES, from line FIRST of DOCUMENT, as a console block run on the build.
Block console_block(const std::vector<std::string>& lines, int first, const std::string& document)
{
    static const std::string installed_com_dir = "/usr/share/dosint/";
    Block block;
    block.kind = Block::Console;
    block.line = first;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        for (size_t at; (at = line.find(installed_com_dir)) != std::string::npos;)
            line.replace(at, installed_com_dir.size(), bin_dir);
        add_console_line(block, line, first + static_cast<int>(i), document);
    }
    return block;
}

void expect_blocks_as_shown(const std::vector<Block>& blocks, const std::string& document)
{
    ASSERT_FALSE(blocks.empty()) << document << " has no example";
    fs::path scratch = make_scratch();
    std::string prelude = "export PATH=" + shell_quoted(bin_dir) + ":\"$PATH\"\n";
    for (const Block& block : blocks) expect_block_as_shown(block, scratch, document, prelude);
    if (!::testing::Test::HasFailure()) fs::remove_all(scratch);
    else std::cout << "the examples' scratch directory is kept: " << scratch << "\n";
}

struct PageCase {
    const char* name;
    const char* path;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class ManPageExamples : public ::testing::TestWithParam<PageCase> {};

TEST_P(ManPageExamples, RunAsShown)
{
    std::vector<Block> blocks;
    std::string page = fs::path(GetParam().path).filename().string();
    for (const ManExample& example : parse_man(read_file(GetParam().path)).examples)
        blocks.push_back(console_block(example.lines, example.line + 1, page));
    expect_blocks_as_shown(blocks, page);
}

const PageCase pages[] = {
    {"dosmachine_1", DOSMACHINE_MAN_PAGE},
    {"dosint_1", PROGRAMS_MAN_PAGE},
};

INSTANTIATE_TEST_SUITE_P(Pages, ManPageExamples, ::testing::ValuesIn(pages),
                         [](const auto& info) { return std::string(info.param.name); });

// The installed README's examples: runs of lines indented by four blanks
// whose first is a "$ " command.
TEST(InstalledReadme, ExamplesRunAsShown)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(INSTALLED_README));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<Block> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("    $ ", 0) != 0 || (i > 0 && lines[i - 1].rfind("    ", 0) == 0)) continue;
        size_t end = i;
        std::vector<std::string> block;
        for (; end < lines.size() && lines[end].rfind("    ", 0) == 0; ++end) block.push_back(lines[end].substr(4));
        blocks.push_back(console_block(block, static_cast<int>(i + 1), "the installed README"));
        i = end;
    }
    expect_blocks_as_shown(blocks, "the installed README");
}

}  // namespace
}  // namespace docs
