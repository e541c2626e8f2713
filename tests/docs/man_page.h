// Manual pages and --help texts, read for what they name: commands, options
// and arguments.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace docs {

// A tagged paragraph (.TP or .TQ) of a manual page: its section, how many
// .RS it lies in, and its tag as plain text.
struct ManTag {
    std::string section;
    int depth = 0;
    std::string text;
};

// An example block (.EX to .EE): the line of its .EX, from 1, and its lines
// as plain text.
struct ManExample {
    int line = 0;
    std::vector<std::string> lines;
};

struct ManPage {
    std::string name;                    // the NAME section, plain
    std::vector<std::string> synopsis;   // its lines, each up to a .br
    std::vector<ManTag> tags;
    std::vector<ManExample> examples;
};

ManPage parse_man(const std::string& roff);

// One line of roff as it reads: macros' arguments joined as they print,
// fonts gone, \- as -, \e as a backslash.
std::string roff_plain(const std::string& line);

// The options (-h, --json) that TEXT names.
std::set<std::string> options_in(const std::string& text);

struct Positional {
    std::string name;
    bool required = false;
};

// A --help text as CLI11 writes it.
struct Help {
    std::set<std::string> options;
    std::vector<Positional> positionals;
    std::vector<std::string> subcommands;
};

Help parse_help(const std::string& text);

}  // namespace docs
