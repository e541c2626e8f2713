// The README's examples run against the build, in a scratch directory where
// build/ is the build tree and the home directory is empty: every command of
// a console block prints the lines shown below it, and every command ends
// with status 0 unless its comment names another (tests/docs/README.md).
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

TEST(Readme, ExamplesRunAsShown)
{
    // The snapshot's examples take DOSBox's snapshot first: without DOSBox
    // the examples stop before it.
    bool dosbox = have_dosbox();
    int stopped_at = 0;
    fs::path scratch = make_scratch();
    for (const Block& block : parse_examples(read_file(README_FILE))) {
        if (block.mode != Block::Run) continue;
        if (!dosbox && runs_dosbox(block)) {
            stopped_at = block.line;
            break;
        }
        expect_block_as_shown(block, scratch, "README.md");
    }
    if (!HasFailure()) fs::remove_all(scratch);
    else std::cout << "the examples' scratch directory is kept: " << scratch << "\n";
    if (stopped_at && !HasFailure())
        GTEST_SKIP() << "dosbox is not installed: the README's examples from line " << stopped_at << " on skipped";
}

// A synopsis is not run, but every option it names is one that its command's
// --help lists.
TEST(Readme, SynopsesNameTheOptionsOfTheHelp)
{
    static const std::regex option(R"(--[a-z][a-z-]*)");
    for (const Block& block : parse_examples(read_file(README_FILE))) {
        if (block.mode != Block::Synopsis) continue;
        for (const Example& example : block.examples) {
            SCOPED_TRACE("README.md:" + std::to_string(example.line) + ": " + example.command);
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

}  // namespace
}  // namespace docs
