// The examples of a Markdown document (the README, a page of docs/) as the
// documents tests read them: its ```console blocks (a "$ command" line, then
// the lines it prints) and its ```sh blocks (one command a line), with the
// marks of tests/docs/README.md.
#pragma once

#include <string>
#include <vector>

namespace docs {

struct Example {
    int line = 0;                        // in its document, from 1
    std::string command;                 // as typed, comment included
    std::vector<std::string> expected;   // console blocks: the lines shown below it
    int status = 0;                      // the exit status its comment names, else 0
};

struct Block {
    enum Kind { Console, Shell };
    enum Mode { Run, NotRun, Synopsis };
    int line = 0;                        // of the opening fence
    Kind kind = Shell;
    Mode mode = Run;
    std::string reason;                  // of a block not run
    std::vector<Example> examples;
};

// The console and sh blocks of MARKDOWN in order. A mark that is not one of
// tests/docs/README.md's, or a console block with output before its first
// command, is a std::runtime_error naming the line, as "DOCUMENT:LINE".
std::vector<Block> parse_examples(const std::string& markdown, const std::string& document = "README.md");

// One line of a console block, at line NUMBER of DOCUMENT: a "$ command"
// begins an example, any other line is what the last one prints.
void add_console_line(Block& block, const std::string& text, int number, const std::string& document);

// The status "# ... status N" in COMMAND's comment names, else 0.
int expected_status(const std::string& command);

// COMMAND without its comment: what it runs.
std::string without_comment(const std::string& command);

// Whether one printed line is what the document shows: equal, but for a
// segment (four hexadecimal digits in capitals, beginning with 0 or holding
// a letter) and a time in milliseconds, which stand for any.
bool line_matches(const std::string& shown, const std::string& printed);

// Whether the printed lines are those shown, a line "..." standing for any
// number of lines, none included.
bool lines_match(const std::vector<std::string>& shown, const std::vector<std::string>& printed);

}  // namespace docs
