#include "tests/docs/session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

#include "tests/docs/commands.h"

namespace fs = std::filesystem;

namespace docs {
namespace {

struct Printed {
    int status = -1;
    std::vector<std::string> lines;
};

// Ends each command's output in the session: a byte no example prints.
constexpr char end_mark = '\x1e';

}  // namespace

fs::path make_scratch()
{
    char name[] = "/tmp/readme-examples-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("cannot make a scratch directory");
    fs::path scratch = name;
    fs::create_directory_symlink(DOSINT_BUILD_DIR, scratch / "build");
    fs::create_directory(scratch / "home");
    return scratch;
}

namespace {

// What each command of BLOCK printed, run one after another in one bash
// session in SCRATCH (so that an export holds for the commands after it):
// standard output and error as a terminal shows them together, CR LF as LF,
// the home directory as ~.
std::vector<Printed> run_block(const Block& block, const fs::path& scratch, const std::string& prelude)
{
    fs::path script = scratch / "example.sh";
    {
        std::ofstream out(script);
        out << "exec 2>&1\ncd " << shell_quoted(scratch) << "\n" << prelude;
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

}  // namespace

void expect_block_as_shown(const Block& block, const fs::path& scratch, const std::string& document,
                           const std::string& prelude)
{
    std::vector<Printed> printed = run_block(block, scratch, prelude);
    ASSERT_EQ(printed.size(), block.examples.size())
        << document << ":" << block.line << ": the block's session ended after " << printed.size()
        << " of its commands";
    for (size_t i = 0; i < printed.size(); ++i) {
        const Example& example = block.examples[i];
        SCOPED_TRACE(document + ":" + std::to_string(example.line) + ": " + example.command);
        EXPECT_EQ(printed[i].status, example.status) << "it printed:\n" << visible(printed[i].lines);
        if (block.kind == Block::Console)
            EXPECT_TRUE(lines_match(example.expected, printed[i].lines))
                << document << " shows:\n" << visible(example.expected) << "it printed:\n"
                << visible(printed[i].lines);
    }
}

}  // namespace docs
