/*
 * Turns Markdown into blocks of commands with the output and exit status each should give, and
 * compares shown output with printed output. The parser makes one pass over the lines, remembering
 * the last line that was not blank, so that a mark is applied to the fence that follows it.
 * Console lines go through a function that callers with their own source of lines can also use.
 * The comparison builds a regular expression from each shown line, and handles "..." across lines
 * with a table.
 */
#include "tests/docs/readme_examples.h"

#include <cctype>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/docs/commands.h"

namespace docs {
namespace {

std::string trimmed(const std::string& s)
{
    auto first = s.find_first_not_of(" \t");
    // Text of blanks alone has to leave here, as substr throws when its start is npos.
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::runtime_error error_at(const std::string& document, int line, const std::string& what)
{
    return std::runtime_error(document + ":" + std::to_string(line) + ": " + what);
}

// The mark on the line before a fence: "<!-- readme-test: not run: REASON -->"
// or "<!-- readme-test: synopsis -->".
void read_mark(const std::string& line, int number, Block& block, const std::string& document)
{
    static const std::regex mark(R"(^<!--\s*readme-test:\s*(.*?)\s*-->$)");
    std::smatch m;
    if (!std::regex_match(line, m, mark)) return;
    std::string what = m[1];
    if (what == "synopsis") {
        block.mode = Block::Synopsis;
    } else if (what.rfind("not run:", 0) == 0 && !trimmed(what.substr(8)).empty()) {
        // A reason is required: "not run:" with nothing after its eight characters falls through
        // to the error.
        block.mode = Block::NotRun;
        block.reason = trimmed(what.substr(8));
    } else {
        throw error_at(document, number, "unknown mark \"" + what + "\" (synopsis, or not run: REASON)");
    }
}

}  // namespace

std::string without_comment(const std::string& command)
{
    // Holds the open quote character, or 0 outside quotes, so a # within quotes stays. A # inside
    // a word stays too: "echo a#b # status 2" gives "echo a#b".
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '#' && (i == 0 || command[i - 1] == ' ' || command[i - 1] == '\t')) {
            return trimmed(command.substr(0, i));
        }
    }
    return trimmed(command);
}

int expected_status(const std::string& command)
{
    // Only the comment is searched, so "false # status 1" gives 1, but "echo status 3" leaves
    // nothing to search and gives 0.
    std::string comment = command.substr(without_comment(command).size());
    static const std::regex status(R"(\bstatus ([0-9]+)\b)");
    std::smatch m;
    return std::regex_search(comment, m, status) ? std::stoi(m[1]) : 0;
}

void add_console_line(Block& block, const std::string& text, int number, const std::string& document)
{
    if (text.rfind("$ ", 0) == 0)
        block.examples.push_back({number, text.substr(2), {}, expected_status(text.substr(2))});
    else if (block.examples.empty()) {
        // Blank lines before the first command are dropped; after a command they count as expected
        // output.
        if (!trimmed(text).empty()) throw error_at(document, number, "output before the first \"$ \" command");
    } else
        block.examples.back().expected.push_back(text);
}

std::vector<Block> parse_examples(const std::string& markdown, const std::string& document)
{
    std::vector<Block> blocks;
    std::vector<std::string> lines = lines_of(markdown);
    std::string before;   // the last line that was not blank
    int before_number = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = trimmed(lines[i]);
        if (line.rfind("```", 0) != 0) {
            if (!line.empty()) {
                // A mark must be directly followed by its fence, blank lines aside; other text in
                // between is an error at the mark's own line.
                if (!before.empty() && before.find("readme-test") != std::string::npos)
                    throw error_at(document, before_number, "a mark that stands before no example");
                before = line;
                before_number = static_cast<int>(i + 1);
            }
            continue;
        }
        std::string info = trimmed(line.substr(3));
        info = info.substr(0, info.find(' '));
        Block block;
        block.line = static_cast<int>(i + 1);
        block.kind = info == "console" ? Block::Console : Block::Shell;
        bool examples = info == "console" || info == "sh";
        if (examples) read_mark(before, before_number, block, document);
        else if (before.find("readme-test") != std::string::npos)
            throw error_at(document, before_number, "a mark before a ```" + info + " block, which is no example");
        // Cleared so that one mark cannot carry over to the next fence.
        before.clear();
        // Advances the outer loop's index to the closing fence, so the contents of other kinds of
        // block are never taken for prose or marks. An unclosed block runs to the end of the text.
        for (++i; i < lines.size() && trimmed(lines[i]) != "```"; ++i) {
            if (!examples) continue;
            const std::string& text = lines[i];
            int number = static_cast<int>(i + 1);
            if (block.kind == Block::Console) {
                add_console_line(block, text, number, document);
            } else if (!trimmed(text).empty() && trimmed(text)[0] != '#') {
                block.examples.push_back({number, trimmed(text), {}, expected_status(text)});
            }
        }
        if (examples) blocks.push_back(block);
    }
    return blocks;
}

namespace {

// A shown line as a pattern: every character for itself, but for segments
// and times.
std::regex pattern_of(const std::string& shown)
{
    static const std::regex time(R"(^[0-9]+(\.[0-9]+)? ms)");
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::string pattern;
    for (size_t i = 0; i < shown.size();) {
        bool starts_word = i == 0 || !word(shown[i - 1]);
        std::smatch m;
        std::string rest = shown.substr(i);
        // Tried before the segment, since the digits of "0120 ms" would otherwise be taken for
        // one.
        if (starts_word && std::regex_search(rest, m, time)) {
            pattern += R"([0-9]+(\.[0-9]+)? ms)";
            i += m.length(0);
            continue;
        }
        if (starts_word && i + 4 <= shown.size() && (i + 4 == shown.size() || !word(shown[i + 4]))) {
            std::string w = shown.substr(i, 4);
            bool all_hex = hex(w[0]) && hex(w[1]) && hex(w[2]) && hex(w[3]);
            // Four digits with neither a leading 0 nor a letter stay literal: "0070" and "12AB"
            // stand for any segment, "1234" only for itself.
            if (all_hex && (w[0] == '0' || w.find_first_of("ABCDEF") != std::string::npos)) {
                pattern += "[0-9A-F]{4}";
                i += 4;
                continue;
            }
        }
        char c = shown[i++];
        if (std::string(R"(\^$.|?*+()[]{})").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return std::regex(pattern);
}

}  // namespace

bool line_matches(const std::string& shown, const std::string& printed)
{
    return std::regex_match(printed, pattern_of(shown));
}

bool lines_match(const std::vector<std::string>& shown, const std::vector<std::string>& printed)
{
    // matched[i][j]: shown lines from i on match printed lines from j on.
    size_t s = shown.size(), p = printed.size();
    std::vector<std::vector<char>> matched(s + 1, std::vector<char>(p + 1, 0));
    matched[s][p] = 1;
    // Filled from the end, as each cell reads the row below and, for "...", the cell to its right.
    // For shown a, ..., b and printed a, x, b, the "..." row is true from b back to the start, so
    // a matches at 0 and the result is true.
    for (size_t i = s; i-- > 0;) {
        bool any = trimmed(shown[i]) == "...";
        std::regex pattern = pattern_of(any ? "" : shown[i]);
        for (size_t j = p + 1; j-- > 0;) {
            // Either "..." ends here and stands for no further line, or it takes printed line j
            // and goes on.
            if (any)
                matched[i][j] = matched[i + 1][j] || (j < p && matched[i][j + 1]);
            else
                matched[i][j] = j < p && matched[i + 1][j + 1] && std::regex_match(printed[j], pattern);
        }
    }
    return matched[0][0];
}

}  // namespace docs
