/*
 * Puts the program's name before an escaped text and sends the result to file descriptor 2 as one
 * line.
 */
#include "model/messages.h"

#include <cstdio>

#include "model/host_files.h"

namespace model {

namespace {

std::string& program_name()
{
    static std::string name = "dosint";
    return name;
}

}  // namespace

void set_program_name(std::string_view name) { program_name() = name; }

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, or bytes from 80h up could compare as negative and be escaped; UTF-8 text
    // passes through unchanged.
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += char(c);
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", c);
        out += escape;
    }
    return out;
}

std::string message_line(std::string_view text) { return program_name() + ": " + printable(text) + "\n"; }

void say(std::string_view text) { write_all(2, message_line(text)); }

}  // namespace model
