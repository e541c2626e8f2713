// The examples of the README and of every page of docs/ run against the
// build, in a scratch directory where build/ is the build tree and the home
// directory is empty: every command of a console block prints the lines
// shown below it, and every command ends with status 0 unless its comment
// names another (tests/docs/README.md). The pages may also name the build's
// commands bare (dosmachine), as a user of an install types them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/docs/commands.h"
#include "tests/docs/readme_examples.h"
#include "tests/docs/session.h"

namespace fs = std::filesystem;

namespace docs {
namespace {

bool have_dosbox()
{
    return run_command("command -v dosbox").status == 0;
}

bool runs_dosbox(const Block& block)
{
    for (const Example& example : block.examples)
        if (example.command.rfind("dosbox ", 0) == 0) return true;
    return false;
}

// The examples of DOCUMENT run as it shows them, one block after another in
// one scratch directory, each block's session begun with PRELUDE. The
// snapshot's examples take DOSBox's snapshot first: without DOSBox the
// examples stop before it.
void expect_examples_as_shown(const std::string& document, const std::string& prelude)
{
    bool dosbox = have_dosbox();
    int stopped_at = 0;
    fs::path scratch = make_scratch();
    for (const Block& block : parse_examples(read_file(source_path(document)), document)) {
        if (block.mode != Block::Run) continue;
        if (!dosbox && runs_dosbox(block)) {
            stopped_at = block.line;
            break;
        }
        expect_block_as_shown(block, scratch, document, prelude);
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(scratch);
    else std::cout << "the examples' scratch directory is kept: " << scratch << "\n";
    if (stopped_at && !::testing::Test::HasFailure())
        GTEST_SKIP() << "dosbox is not installed: the examples of " << document << " from line " << stopped_at
                     << " on skipped";
}

// A synopsis of DOCUMENT is not run, but every option it names is one that
// its command's --help lists.
void expect_synopses_name_the_options_of_the_help(const std::string& document)
{
    static const std::regex option(R"(--[a-z][a-z-]*)");
    for (const Block& block : parse_examples(read_file(source_path(document)), document)) {
        if (block.mode != Block::Synopsis) continue;
        for (const Example& example : block.examples) {
            SCOPED_TRACE(document + ":" + std::to_string(example.line) + ": " + example.command);
            std::string command = without_comment(example.command);
            std::istringstream words(command);
            std::string program, subcommand;
            words >> program >> subcommand;
            ASSERT_EQ(program.rfind("build/", 0), 0u) << "a synopsis of no program of the build";
            std::string help = (fs::path(DOSINT_BUILD_DIR) / program.substr(6)).string();
            if (!subcommand.empty() && std::isalpha(static_cast<unsigned char>(subcommand[0])))
                help += " " + subcommand;
            Ran ran = run_command(help + " --help");
            ASSERT_EQ(ran.status, 0) << help << " --help:\n" << ran.output;
            for (std::sregex_iterator it(command.begin(), command.end(), option), end; it != end; ++it) {
                std::regex named("(^|[^a-z-])" + it->str() + "([^a-z-]|$)");
                EXPECT_TRUE(std::regex_search(ran.output, named))
                    << it->str() << " is not an option of " << help << " --help:\n" << ran.output;
            }
        }
    }
}

TEST(Readme, ExamplesRunAsShown)
{
    expect_examples_as_shown("README.md", "");
}

TEST(Readme, SynopsesNameTheOptionsOfTheHelp)
{
    expect_synopses_name_the_options_of_the_help("README.md");
}

class DocsPage : public ::testing::TestWithParam<std::string> {};

TEST_P(DocsPage, ExamplesRunAsShown)
{
    expect_examples_as_shown(GetParam(), "export PATH=" + shell_quoted(std::string(DOSINT_BUILD_DIR) + "/bin") +
                                             ":\"$PATH\"\n");
}

TEST_P(DocsPage, SynopsesNameTheOptionsOfTheHelp)
{
    expect_synopses_name_the_options_of_the_help(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Pages, DocsPage, ::testing::ValuesIn(doc_pages()), [](const auto& info) {
    std::string name = fs::path(info.param).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace docs
