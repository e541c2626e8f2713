#include "tests/realdos/masks.h"

#include <regex>
#include <sstream>
#include <vector>

namespace realdos {

namespace {

constexpr size_t COLUMNS = 80, TAB = 8;

struct Rule {
    const char* program;
    std::regex pattern;   // its first group is replaced
    const char* stands_for;
};

// The one list of what may differ.
const std::vector<Rule>& rules()
{
    static const std::vector<Rule> all = {
        // Segments where programs load: real DOS and the model give the
        // shell, its environment and the program blocks of other sizes (the
        // shell's code, the environment's strings, 639 KiB of memory under
        // QEMU's BIOS against the model's 640), so a PSP lands elsewhere.
        {"openlist", std::regex(R"(^Files for ([0-9A-F]{4})$)"), "{PSP}"},
        // The owner column of systab: the PSP of SYSINIT (at the top of
        // memory, which QEMU's BIOS makes 1 KiB lower) and of programs.
        {"systab", std::regex(R"(^.{12} +[0-9]+ +[0-9A-F]{4} +-?[0-9]+ +([0-9A-F]{4}))"), "{SEGMENT}"},
        // The resident program that holds an entry the shell owns: its PSP.
        {"systab", std::regex(R"(\[HELD BY ([0-9A-F]{4})\]$)"), "{PSP}"},
    };
    return all;
}

std::string mask_line(const Rule& r, const std::string& line)
{
    std::smatch m;
    if (!std::regex_search(line, m, r.pattern)) return line;
    return line.substr(0, size_t(m.position(1))) + r.stands_for + line.substr(size_t(m.position(1) + m.length(1)));
}

}  // namespace

std::string without_cr(std::string text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

std::string screen_form(const std::string& output)
{
    std::vector<std::string> rows(1);
    size_t column = 0;
    auto new_row = [&] {
        rows.emplace_back();
        column = 0;
    };
    // The BIOS moves the cursor to the next row as soon as a row is full.
    auto put = [&](char ch) {
        std::string& row = rows.back();
        if (row.size() <= column) row.resize(column + 1, ' ');
        row[column++] = ch;
        if (column == COLUMNS) new_row();
    };
    for (char ch : output) {
        if (ch == '\r') column = 0;
        else if (ch == '\n') new_row();
        else if (ch == '\t') do put(' '); while (column % TAB != 0);
        else put(ch);
    }
    if (rows.back().empty() && column == 0) rows.pop_back();
    std::string text;
    for (std::string& row : rows) {
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + "\n";
    }
    return text;
}

std::string masked(const std::string& program, const std::string& text)
{
    std::istringstream lines(text);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        for (const Rule& r : rules())
            if (program == r.program) line = mask_line(r, line);
        out += line + "\n";
    }
    return out;
}

}  // namespace realdos
