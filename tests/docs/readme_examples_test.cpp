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

namespace fs = std::filesystem;

namespace docs {
namespace {

struct Printed {
    int status = -1;
    std::vector<std::string> lines;
};

// Ends each command's output in the session: a byte no example prints.
constexpr char end_mark = '\x1e';

fs::path make_scratch()
{
    char name[] = "/tmp/readme-examples-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("cannot make a scratch directory");
    fs::path scratch = name;
    fs::create_directory_symlink(DOSINT_BUILD_DIR, scratch / "build");
    fs::create_directory(scratch / "home");
    return scratch;
}

// What each command of BLOCK printed, run one after another in one bash
// session in SCRATCH (so that an export holds for the commands after it):
// standard output and error as a terminal shows them together, CR LF as LF,
// the home directory as ~.
std::vector<Printed> run_block(const Block& block, const fs::path& scratch)
{
    fs::path script = scratch / "example.sh";
    {
        std::ofstream out(script);
        out << "exec 2>&1\ncd " << shell_quoted(scratch) << "\n";
        for (const Example& example : block.examples)
            out << example.command << "\nprintf '\\036%d\\n' $?\n";
    }
    std::string home = (scratch / "home").string();
    Ran ran = run_command("env -i PATH=\"$PATH\" HOME=" + shell_quoted(home) +
                          " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy bash " + shell_quoted(script));
    std::string text = ran.output;
    for (size_t at; (at = text.find(home)) != std::string::npos;) text.replace(at, home.size(), "~");
    std::vector<Printed> printed;
    size_t from = 0;
    for (size_t mark; (mark = text.find(end_mark, from)) != std::string::npos;) {
        Printed p;
        std::string chunk = text.substr(from, mark - from);
        for (size_t start = 0; start < chunk.size();) {
            size_t end = chunk.find('\n', start);
            if (end == std::string::npos) end = chunk.size();
            std::string line = chunk.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            p.lines.push_back(line);
            start = end + 1;
        }
        size_t eol = text.find('\n', mark);
        p.status = std::stoi(text.substr(mark + 1, eol - mark - 1));
        printed.push_back(p);
        from = eol + 1;
    }
    return printed;
}

// LINES as cat -A shows them: a tab as ^I, each end as $.
std::string visible(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& line : lines) {
        s += "    ";
        for (char c : line) s += c == '\t' ? std::string("^I") : std::string(1, c);
        s += "$\n";
    }
    return s;
}

bool have_dosbox()
{
    return run_command("command -v dosbox").status == 0;
}

TEST(Readme, ExamplesRunAsShown)
{
    // The snapshot's examples take DOSBox's snapshot first.
    if (!have_dosbox()) GTEST_SKIP() << "dosbox is not installed: the README's examples skipped";
    std::vector<Block> blocks = parse_examples(read_file(README_FILE));
    fs::path scratch = make_scratch();
    for (const Block& block : blocks) {
        if (block.mode != Block::Run) continue;
        std::vector<Printed> printed = run_block(block, scratch);
        ASSERT_EQ(printed.size(), block.examples.size())
            << "README.md:" << block.line << ": the block's session ended after " << printed.size()
            << " of its commands";
        for (size_t i = 0; i < printed.size(); ++i) {
            const Example& example = block.examples[i];
            SCOPED_TRACE("README.md:" + std::to_string(example.line) + ": " + example.command);
            EXPECT_EQ(printed[i].status, example.status) << "it printed:\n" << visible(printed[i].lines);
            if (block.kind == Block::Console)
                EXPECT_TRUE(lines_match(example.expected, printed[i].lines))
                    << "the README shows:\n" << visible(example.expected) << "it printed:\n"
                    << visible(printed[i].lines);
        }
    }
    if (!HasFailure()) fs::remove_all(scratch);
    else std::cout << "the examples' scratch directory is kept: " << scratch << "\n";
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
