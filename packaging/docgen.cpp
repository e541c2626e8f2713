// docgen: the release's documents from the build's table of programs. The
// rows of programs/programs.txt (each name with its arguments, its DOS file,
// what the program does) and the paragraph of packaging/intro.md fill the
// templates of README.TXT, FILE_ID.DIZ, the installed README and the
// programs' manual page, so that a program added to the table is documented
// in every release document without touching them.
//
//   docgen -o OUT dos TEMPLATE TABLE INTRO VERSION WIDTH FILE...   DOS text, CR LF
//   docgen -o OUT text TEMPLATE TABLE INTRO VERSION WIDTH LINUX_PROGRAM...
//                                                    text for Linux, the programs by their Linux names
//   docgen -o OUT man TEMPLATE TABLE INTRO VERSION LINUX_PROGRAM...  a manual page
//   docgen -o OUT dos-text INPUT                                     INPUT as DOS text
//
// Placeholders: @VERSION@, @INTRO@, @PROGRAMS@, @FILES@ (the FILE names,
// wrapped at WIDTH) and, in a manual page, @NAMES@ (the programs' names).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/text_file.h"

namespace {

struct ProgramRow {
    std::vector<std::string> synopses;   // each name with its arguments
    std::vector<std::string> dos_files;  // the DOS file of each name
    std::string description;             // plain words, `code` in backquotes
};

struct Table {
    std::string intro;                   // one paragraph, `code` in backquotes
    std::vector<ProgramRow> programs;
};

using text_file::lines_of;
using text_file::read_file;

std::string trim(const std::string& s)
{
    auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// "a, b" as {"a", "b"}.
std::vector<std::string> split(const std::string& s, const std::string& separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = s.find(separator, from)) != std::string::npos; from = at + separator.size())
        parts.push_back(trim(s.substr(from, at - from)));
    parts.push_back(trim(s.substr(from)));
    return parts;
}

// The table's rows, "NAMES | DOS FILES | WHERE IT RUNS | DESCRIPTION" (lines
// that begin with # and blank lines are none; where it runs is the build's),
// and the intro's lines as one.
Table read_table(const std::string& table_path, const std::string& intro_path)
{
    Table table;
    int number = 0;
    for (const std::string& line : lines_of(read_file(table_path))) {
        ++number;
        if (trim(line).empty() || line[0] == '#') continue;
        std::vector<std::string> cells = split(line, " | ");
        ProgramRow program;
        if (cells.size() == 4) {
            program.synopses = split(cells[0], ", ");
            program.dos_files = split(cells[1], ", ");
            program.description = cells[3];
        }
        if (program.synopses.size() != program.dos_files.size() || program.description.empty())
            throw std::runtime_error(table_path + ":" + std::to_string(number) +
                                     ": not NAME ARGS, ... | FILE.COM, ... | WHERE IT RUNS | WHAT IT DOES");
        table.programs.push_back(program);
    }
    for (const std::string& line : lines_of(read_file(intro_path)))
        if (!trim(line).empty()) table.intro += (table.intro.empty() ? "" : " ") + trim(line);
    return table;
}

std::string first_word(const std::string& s) { return s.substr(0, s.find(' ')); }

std::string after_first_word(const std::string& s)
{
    auto blank = s.find(' ');
    return blank == std::string::npos ? "" : s.substr(blank + 1);
}

// The characters of the documents that DOS's code pages lack, spelt in ASCII.
std::string ascii(const std::string& s)
{
    static const std::pair<const char*, const char*> spellings[] = {
        {"\u2212", "-"}, {"\u2013", "-"}, {"\u2014", " - "}, {"\u2026", "..."}, {"\u2018", "'"},
        {"\u2019", "'"}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u00D7", "x"},  {"\u00A0", " "},
        {"\u2192", "->"}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out += s[i++];
            continue;
        }
        bool spelt = false;
        for (auto [utf8, spelling] : spellings) {
            std::string_view u(utf8);
            if (s.compare(i, u.size(), u) == 0) {
                out += spelling;
                i += u.size();
                spelt = true;
                break;
            }
        }
        if (spelt) continue;
        out += '?';
        for (++i; i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++i) {}
    }
    return out;
}

// The table's text as plain text: code spans lose their marks.
std::string plain(const std::string& text)
{
    std::string s = text;
    s.erase(std::remove(s.begin(), s.end(), '`'), s.end());
    return ascii(s);
}

// Words of TEXT in lines of at most WIDTH columns, each line after the first
// starting with INDENT (a longer word stands alone).
std::vector<std::string> wrap(const std::string& text, size_t width, const std::string& first_indent,
                              const std::string& indent)
{
    std::vector<std::string> lines;
    std::string line = first_indent;
    bool empty = true;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        if (!empty && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line = indent;
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    if (!empty) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& line : lines) s += line + "\n";
    return s;
}

// The command line a DOS user types: the DOS file's name, then the arguments.
std::string dos_synopsis(const ProgramRow& program, size_t index)
{
    std::string file = index < program.dos_files.size() ? program.dos_files[index] : "";
    std::string name = file.substr(0, file.find('.'));
    std::string args = index < program.synopses.size() ? after_first_word(program.synopses[index]) : "";
    return args.empty() ? name : name + " " + args;
}

// A program in plain text: the command line of each of its names, then what
// it does, indented.
std::string text_entry(const std::vector<std::string>& synopses, const ProgramRow& row, size_t width)
{
    return joined(synopses) + joined(wrap(plain(row.description), width, "    ", "    ")) + "\n";
}

// Each program once, at the first of its files: the command line of each of
// its names, then what it does.
std::string dos_programs(const Table& table, const std::vector<std::string>& files, size_t width)
{
    std::string out;
    std::vector<const ProgramRow*> done;
    for (const std::string& file : files) {
        if (file.size() < 4 || file.compare(file.size() - 4, 4, ".COM") != 0) continue;
        const ProgramRow* row = nullptr;
        for (const auto& program : table.programs)
            if (std::find(program.dos_files.begin(), program.dos_files.end(), file) != program.dos_files.end())
                row = &program;
        if (!row) {
            std::fprintf(stderr, "docgen: programs/programs.txt has no row for %s\n", file.c_str());
            out += file.substr(0, file.size() - 4) + "\n\n";
            continue;
        }
        if (std::find(done.begin(), done.end(), row) != done.end()) continue;
        done.push_back(row);
        std::vector<std::string> synopses;
        for (size_t i = 0; i < row->dos_files.size(); ++i) synopses.push_back(dos_synopsis(*row, i));
        out += text_entry(synopses, *row, width);
    }
    if (!out.empty()) out.pop_back();
    return out;
}

bool is_linux_program(const std::vector<std::string>& linux_programs, const std::string& name)
{
    return std::find(linux_programs.begin(), linux_programs.end(), name) != linux_programs.end();
}

// The command lines of a program's names that are Linux programs.
std::vector<std::string> linux_synopses(const ProgramRow& program, const std::vector<std::string>& linux_programs)
{
    std::vector<std::string> on_linux;
    for (const auto& synopsis : program.synopses)
        if (is_linux_program(linux_programs, first_word(synopsis))) on_linux.push_back(synopsis);
    return on_linux;
}

// Each program that runs on Linux, by its Linux names.
std::string text_programs(const Table& table, const std::vector<std::string>& linux_programs, size_t width)
{
    std::string out;
    for (const auto& program : table.programs) {
        std::vector<std::string> on_linux = linux_synopses(program, linux_programs);
        if (!on_linux.empty()) out += text_entry(on_linux, program, width);
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Roff: a backslash printed as such, and no line taken for a request.
std::string roff_escaped(const std::string& s)
{
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

// The table's text as roff: code spans in bold, minus signs as such.
std::string roff(const std::string& text)
{
    std::string s = ascii(text), out;
    bool code = false;
    for (char c : s) {
        if (c == '`') {
            out += code ? "\\fR" : "\\fB";
            code = !code;
        } else if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && code) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (code) out += "\\fR";
    return out;
}

// "openlist [segment]": the name in bold, each word of the arguments in
// italics.
std::string roff_synopsis(const std::string& synopsis)
{
    std::string out = "\\fB" + roff_escaped(first_word(synopsis)) + "\\fR";
    std::string args = roff_escaped(after_first_word(synopsis));
    if (args.empty()) return out;
    out += " ";
    auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto in_word = [&](char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.'; };
    for (size_t i = 0; i < args.size();) {
        if (!is_letter(args[i])) {
            out += args[i++];
            continue;
        }
        size_t end = i;
        while (end < args.size() && in_word(args[end])) ++end;
        out += "\\fI" + args.substr(i, end - i) + "\\fR";
        i = end;
    }
    return out;
}

std::string man_programs(const Table& table, const std::vector<std::string>& linux_programs)
{
    std::string out;
    for (const auto& program : table.programs) {
        std::vector<std::string> on_linux = linux_synopses(program, linux_programs);
        std::string files;
        for (const auto& file : program.dos_files) files += (files.empty() ? "" : ", ") + file;
        out += ".TP\n";
        if (on_linux.empty()) {
            out += roff_synopsis(dos_synopsis(program, 0)) + "\n";
        } else {
            for (size_t i = 0; i < on_linux.size(); ++i)
                out += (i ? ".TQ\n" : "") + roff_synopsis(on_linux[i]) + "\n";
        }
        std::string line = roff(program.description);
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
        out += line + "\n";
        if (!files.empty()) out += ".br\nDOS: " + files + "\n";
    }
    for (const auto& name : linux_programs) {
        bool described = false;
        for (const auto& program : table.programs)
            for (const auto& synopsis : program.synopses) described = described || first_word(synopsis) == name;
        if (!described) {
            std::fprintf(stderr, "docgen: programs/programs.txt has no row for %s\n", name.c_str());
            out += ".TP\n\\fB" + name + "\\fR\n";
        }
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value)
{
    for (size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, placeholder.size(), value);
    return text;
}

// DOS text: ASCII, every line ending in CR LF.
std::string dos_text(const std::string& text)
{
    std::string out;
    for (const std::string& line : lines_of(ascii(text))) out += line + "\r\n";
    return out;
}

// A plain-text template filled in: FILES are the DOS files of @FILES@; the
// programs of @PROGRAMS@ are listed by their DOS names, or by their Linux
// names when LINUX_PROGRAMS are given.
std::string fill_text(const std::string& tmpl, const Table& table, const std::string& version, size_t width,
                      const std::vector<std::string>& files, const std::vector<std::string>& linux_programs)
{
    std::string names;
    for (const auto& file : files) names += (names.empty() ? "" : " ") + file;
    std::string out;
    for (const std::string& line : lines_of(tmpl)) {
        if (line.find("@FILES@") != std::string::npos) {
            std::string prefix = line.substr(0, line.find("@FILES@"));
            out += joined(wrap(replaced(line, "@FILES@", names), width, "", std::string(prefix.size(), ' ')));
        } else if (line == "@INTRO@") {
            out += joined(wrap(plain(table.intro), width, "", ""));
        } else if (line == "@PROGRAMS@") {
            out += linux_programs.empty() ? dos_programs(table, files, width)
                                          : text_programs(table, linux_programs, width);
        } else {
            out += replaced(line, "@VERSION@", version) + "\n";
        }
    }
    return ascii(out);
}

std::string fill_man(const std::string& tmpl, const Table& table, const std::string& version,
                     const std::vector<std::string>& linux_programs)
{
    std::string names;
    for (const auto& name : linux_programs) names += (names.empty() ? "" : ", ") + name;
    std::string out = replaced(tmpl, "@VERSION@", version);
    out = replaced(out, "@NAMES@", names);
    out = replaced(out, "@INTRO@", roff(table.intro));
    return replaced(out, "@PROGRAMS@", man_programs(table, linux_programs));
}

// The document in full, or nothing: written beside OUT and renamed.
void write_file(const std::string& path, const std::string& text)
{
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() < 3 || args[0] != "-o") throw std::invalid_argument("usage");
        const std::string& out = args[1];
        const std::string& mode = args[2];
        std::vector<std::string> rest(args.begin() + 3, args.end());
        if (mode == "dos-text" && rest.size() == 1) {
            write_file(out, dos_text(read_file(rest[0])));
        } else if (mode == "dos" && rest.size() >= 5) {
            std::vector<std::string> files(rest.begin() + 5, rest.end());
            write_file(out, dos_text(fill_text(read_file(rest[0]), read_table(rest[1], rest[2]), rest[3],
                                               std::stoul(rest[4]), files, {})));
        } else if (mode == "text" && rest.size() >= 6) {
            std::vector<std::string> programs(rest.begin() + 5, rest.end());
            write_file(out, fill_text(read_file(rest[0]), read_table(rest[1], rest[2]), rest[3],
                                      std::stoul(rest[4]), {}, programs));
        } else if (mode == "man" && rest.size() >= 4) {
            std::vector<std::string> programs(rest.begin() + 4, rest.end());
            write_file(out, fill_man(read_file(rest[0]), read_table(rest[1], rest[2]), rest[3], programs));
        } else {
            throw std::invalid_argument("usage");
        }
    } catch (const std::invalid_argument&) {
        std::fprintf(stderr, "usage: docgen -o OUT dos TEMPLATE TABLE INTRO VERSION WIDTH FILE...\n"
                             "       docgen -o OUT text TEMPLATE TABLE INTRO VERSION WIDTH PROGRAM...\n"
                             "       docgen -o OUT man TEMPLATE TABLE INTRO VERSION PROGRAM...\n"
                             "       docgen -o OUT dos-text INPUT\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "docgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
