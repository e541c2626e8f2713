#include "model/messages.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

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

std::string shortened(std::string_view text, size_t keep)
{
    if (text.size() <= keep) return std::string(text);
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return std::string(text.substr(0, keep)) + "...";
}

std::string message_line(std::string_view text) { return program_name() + ": " + printable(text) + "\n"; }

void say(std::string_view text) { write_all(2, message_line(text)); }

void out_of_memory(std::string_view what)
{
    // No string is made: the memory for it may be what is missing.
    const std::string& name = program_name();
    for (std::string_view part : {std::string_view(name), std::string_view(": "), what, std::string_view("\n")}) {
        while (!part.empty()) {
            ssize_t n = ::write(2, part.data(), part.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            part.remove_prefix(size_t(n));
        }
    }
    _exit(2);
}

void meet_host_limits()
{
    std::signal(SIGXFSZ, SIG_IGN);
    // Not a std::bad_alloc to unwind with: a destructor on the way (a JSON
    // document's, which allocates to take itself apart) would end the
    // program with the library's words and SIGABRT instead.
    std::set_new_handler([] { out_of_memory("not enough memory"); });
}

}  // namespace model
