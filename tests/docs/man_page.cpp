/*
 * Turns roff source and --help output into plain records, scanning line by line. parse_man keeps
 * the current section, the nesting depth and whether a tag or an example is open, and passes text
 * through roff_plain, which splits a font macro's arguments, joins them and then resolves escapes.
 * parse_help follows section headings in the same way. options_in expects plain text, so escapes
 * such as \- must be resolved before it sees a line.
 */
#include "tests/docs/man_page.h"

#include <regex>
#include <sstream>

namespace docs {
namespace {

std::string trimmed(const std::string& s)
{
    auto first = s.find_first_not_of(" \t");
    // On a blank string, substr would throw for a start of npos.
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A macro's arguments: words, or text in double quotes.
std::vector<std::string> arguments(const std::string& s)
{
    std::vector<std::string> args;
    for (size_t i = 0; i < s.size();) {
        if (s[i] == ' ') {
            ++i;
        } else if (s[i] == '"') {
            size_t end = s.find('"', i + 1);
            // An unclosed quote runs to the end of the line; i then passes the size and the loop
            // ends.
            if (end == std::string::npos) end = s.size();
            args.push_back(s.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t end = s.find(' ', i);
            if (end == std::string::npos) end = s.size();
            args.push_back(s.substr(i, end - i));
            i = end;
        }
    }
    return args;
}

std::string unescaped(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
        } else if (s[i + 1] == 'f') {
            // Stops on the font letter, which the loop's own step then passes: \fBnew\fR gives
            // new.
            i += 2;   // a font: \fB, \fR, ...
        } else if (s[i + 1] == '(') {
            std::string name = s.substr(i + 2, 2);
            out += name == "aq" ? "'" : name == "dq" ? "\"" : "?";
            i += 3;
        } else {
            char c = s[i + 1];
            if (c == 'e') out += '\\';
            else if (c != '&' && c != '|') out += c;   // \- \. \(space); \& and \| are no width
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string roff_plain(const std::string& line)
{
    static const std::regex font_macro(R"(^\.(B|I|BI|IB|BR|RB|IR|RI|SM|SB)( (.*))?$)");
    std::smatch m;
    if (!std::regex_match(line, m, font_macro)) return unescaped(line);
    std::vector<std::string> args = arguments(m[3]);
    // Macros that alternate two fonts print their arguments without a space: .BR check (1) gives
    // check(1), while .B check it gives check it.
    bool alternating = m[1].length() == 2 && m[1] != "SM" && m[1] != "SB";
    std::string text;
    for (size_t i = 0; i < args.size(); ++i) text += (i == 0 || alternating ? "" : " ") + args[i];
    // Escapes are resolved last, so that a \(dq is not taken for a delimiter when the arguments
    // are split.
    return unescaped(text);
}

ManPage parse_man(const std::string& roff)
{
    ManPage page;
    std::istringstream in(roff);
    std::string section, line, synopsis_line;
    int depth = 0;
    bool tag_next = false, example = false;
    for (int number = 1; std::getline(in, line); ++number) {
        // Tested before the other macros, so that a line such as .SH within an example is kept as
        // its text and opens no section.
        if (line == ".EX" || line == ".EE") {
            example = line == ".EX";
            if (example) page.examples.push_back({number, {}});
            continue;
        }
        if (example) {
            page.examples.back().lines.push_back(roff_plain(line));
            continue;
        }
        if (line.rfind(".SH ", 0) == 0) {
            // The last synopsis line has no .br after it; the next heading stores it.
            if (!trimmed(synopsis_line).empty()) page.synopsis.push_back(trimmed(synopsis_line));
            synopsis_line.clear();
            section = trimmed(unescaped(line.substr(4)));
            if (!section.empty() && section.front() == '"') section = section.substr(1, section.size() - 2);
            depth = 0;
            continue;
        }
        if (line == ".RS" || line.rfind(".RS ", 0) == 0) { ++depth; continue; }
        if (line == ".RE") { --depth; continue; }
        if (line == ".TP" || line == ".TQ") { tag_next = true; continue; }
        if (section == "SYNOPSIS") {
            if (line == ".br") {
                page.synopsis.push_back(trimmed(synopsis_line));
                synopsis_line.clear();
            } else {
                synopsis_line += " " + roff_plain(line);
            }
            continue;
        }
        if (section == "NAME") page.name += roff_plain(line) + " ";
        if (tag_next) {
            // The depth tells a command's tag (0) from those of the options nested under it by
            // .RS.
            page.tags.push_back({section, depth, trimmed(roff_plain(line))});
            tag_next = false;
        }
    }
    return page;
}

std::set<std::string> options_in(const std::string& text)
{
    // The character before the dash must not be a letter, digit or dash, so read-only names no
    // option; group 2 leaves that character out.
    static const std::regex option(R"((^|[^A-Za-z0-9-])(--?[a-z][a-z-]*))");
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        found.insert((*it)[2]);
    return found;
}

Help parse_help(const std::string& text)
{
    Help help;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ') {
            section = line;
            continue;
        }
        // An entry begins two columns in; its description follows a gap.
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
        // The head ends at the first double blank: "  --files N  text" gives "--files N", and
        // first is then "--files". Without a gap the count is huge and substr takes the rest of
        // the line.
        std::string head = line.substr(2, line.find("  ", 2) - 2);
        std::string first = head.substr(0, head.find(' '));
        if (section == "Options:") {
            // Short and long forms share one word: -h,--help gives two options.
            std::istringstream names(first);
            for (std::string name; std::getline(names, name, ',');)
                if (name.rfind("-", 0) == 0) help.options.insert(name);
        } else if (section == "Positionals:") {
            help.positionals.push_back({first, head.find(" REQUIRED") != std::string::npos});
        } else if (section == "Subcommands:") {
            help.subcommands.push_back(first);
        }
    }
    return help;
}

}  // namespace docs
