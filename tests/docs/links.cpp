/*
 * Reads Markdown line by line, with no full parser, for its link targets and for the anchors its
 * headings give. Both walks turn a flag over at each fence line and skip what lies between; the
 * link walk also removes code spans before it looks for a target.
 */
#include "tests/docs/links.h"

#include <cctype>
#include <map>

#include "tests/docs/commands.h"

namespace docs {
namespace {

// Takes blanks before the backticks and a language name after them, so "```sh" opens a block as
// "```" does.
bool fence(const std::string& line)
{
    size_t first = line.find_first_not_of(' ');
    return first != std::string::npos && line.compare(first, 3, "```") == 0;
}

// LINE without its code spans.
std::string without_code_spans(const std::string& line)
{
    std::string out;
    for (size_t i = 0; i < line.size();) {
        if (line[i] != '`') {
            out += line[i++];
            continue;
        }
        // A span closes at as many backticks as opened it: in ``[b](`code`.md)`` the single ones
        // inside do not end it.
        size_t after = line.find_first_not_of('`', i);
        size_t ticks = (after == std::string::npos ? line.size() : after) - i;
        size_t close = line.find(std::string(ticks, '`'), i + ticks);
        // Backticks that nothing closes are plain text, so the rest of the line stays and its
        // links still count.
        if (close == std::string::npos) {
            out += line.substr(i);
            break;
        }
        i = close + ticks;
    }
    return out;
}

}  // namespace

std::vector<Link> links_of(const std::string& markdown)
{
    std::vector<Link> links;
    bool in_code = false;
    std::vector<std::string> lines = lines_of(markdown);
    for (size_t n = 0; n < lines.size(); ++n) {
        if (fence(lines[n])) in_code = !in_code;
        // The closing fence has just cleared in_code, so it needs the second test to be skipped
        // too.
        if (in_code || fence(lines[n])) continue;
        std::string text = without_code_spans(lines[n]);
        // A target runs from after "](" to the first ')', and the search goes on from there, so
        // that one line can give several links.
        for (size_t at = 0; (at = text.find("](", at)) != std::string::npos;) {
            size_t end = text.find(')', at + 2);
            if (end == std::string::npos) break;
            links.push_back({static_cast<int>(n + 1), text.substr(at + 2, end - at - 2)});
            at = end;
        }
    }
    return links;
}

std::string heading_anchor(const std::string& heading)
{
    std::string anchor;
    // Unsigned, because isalnum and tolower are undefined for a negative char, which a byte of
    // UTF-8 can be.
    for (unsigned char c : heading) {
        if (std::isalnum(c) || c == '-' || c == '_') anchor += char(std::tolower(c));
        else if (c == ' ') anchor += '-';
        else if (c >= 0x80) anchor += char(c);   // letters beyond ASCII stay as they are
    }
    return anchor;
}

std::set<std::string> anchors_of(const std::string& markdown)
{
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    bool in_code = false;
    for (const std::string& line : lines_of(markdown)) {
        if (fence(line)) in_code = !in_code;
        if (in_code || line.empty() || line[0] != '#') continue;
        // The run of '#' must be followed by a blank: "#no" and a bare "##" give no anchor.
        size_t text = line.find_first_not_of('#');
        if (text == std::string::npos || line[text] != ' ') continue;
        std::string anchor = heading_anchor(line.substr(text + 1));
        // The count before this heading: 0 leaves the anchor plain, 1 makes the second "Keys" into
        // "keys-1".
        int times = seen[anchor]++;
        anchors.insert(times ? anchor + "-" + std::to_string(times) : anchor);
    }
    return anchors;
}

}  // namespace docs
