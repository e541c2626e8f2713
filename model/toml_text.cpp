// What TOML text holds outside its strings and comments: ASCII alone (bare
// keys are letters, digits, "-" and "_" of ASCII; values are numbers,
// booleans, dates, arrays and tables). A byte past 7Fh there is refused
// before the parser reads the text, which does not meet such a key well.
#include "model/machine_files.h"

namespace model {

namespace {

bool at(std::string_view text, size_t i, std::string_view what) { return text.substr(i, what.size()) == what; }

}  // namespace

unsigned line_of_bare_non_ascii(std::string_view text)
{
    unsigned line = 1;
    size_t i = 0;
    auto advance = [&] {
        if (text[i] == '\n') ++line;
        ++i;
    };
    while (i < text.size()) {
        char c = text[i];
        if (static_cast<unsigned char>(c) > 0x7F) return line;
        if (c == '#') {   // a comment runs to the end of its line
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (at(text, i, "\"\"\"") || at(text, i, "'''")) {
            // A multi-line string; a basic one's backslash escapes the byte
            // after it. Its end may follow one or two quotes of its text.
            std::string_view fence = text.substr(i, 3);
            bool basic = c == '"';
            i += 3;
            while (i < text.size() && !at(text, i, fence)) {
                if (basic && text[i] == '\\' && i + 1 < text.size()) advance();
                advance();
            }
            i += 3;
            for (int extra = 0; extra < 2 && i < text.size() && text[i] == c; ++extra) ++i;
        } else if (c == '"' || c == '\'') {
            // A string of one line.
            ++i;
            while (i < text.size() && text[i] != c && text[i] != '\n') {
                if (c == '"' && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ++i;
                ++i;
            }
            if (i < text.size() && text[i] == c) ++i;
        } else {
            advance();
        }
    }
    return 0;
}

}  // namespace model
