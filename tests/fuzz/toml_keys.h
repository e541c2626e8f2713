// A damage every fuzzer deals TOML text (machine.toml, MACHINE.TOM): a key
// given bytes past 7Fh, which TOML's bare keys never hold (its readers must
// refuse it in one line, before the TOML parser meets it), or a line of such
// a key added.
#pragma once
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fuzz {

inline std::string non_ascii_key(std::mt19937_64& r, std::string& toml)
{
    auto pick = [&](uint64_t n) { return n ? std::uniform_int_distribution<uint64_t>(0, n - 1)(r) : uint64_t(0); };
    // UTF-8 letters, a C1 control, a byte of code page 437, bytes that are no UTF-8.
    static const char* const letters[] = {"\xC3\xA9", "\xC2\x9B", "\xE2\x94\x80", "\xF0\x9F\x98\x80", "\xED\xA0\x80",
                                          "\x82", "\xFF", "\xC3"};
    std::string letter = pick(3) ? letters[pick(std::size(letters))] : std::string(1, char(0x80 + pick(128)));
    std::string shown;
    for (unsigned char c : letter) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        shown += hex;
    }
    // Where a key stands: before the "=" of a line, inside a table's brackets.
    std::vector<size_t> places;
    for (size_t line = 0; line < toml.size(); line = toml.find('\n', line) + 1) {
        size_t end = toml.find('\n', line);
        std::string text = toml.substr(line, end == std::string::npos ? std::string::npos : end - line);
        size_t key_end = !text.empty() && text[0] == '[' ? text.find(']') : text.find('=');
        for (size_t at = 0; key_end != std::string::npos && at <= key_end; ++at) places.push_back(line + at);
        if (end == std::string::npos) break;
    }
    if (!places.empty() && pick(2)) {
        size_t at = places[pick(places.size())];
        toml.insert(at, letter);
        return "a key given " + shown;
    }
    static const char* const forms[] = {"x%s = 1", "%s = 1", "[t%s]", "k = { %s = 1 }", "a.%s = 1", "drives.%s = \"drive_c\""};
    const char* form = forms[pick(std::size(forms))];
    std::string line = form;
    line.replace(line.find("%s"), 2, letter);
    if (pick(2)) toml = line + "\n" + toml;
    else toml += (toml.empty() || toml.back() == '\n' ? "" : "\n") + line + "\n";
    return "a line of a key " + std::string(form).replace(std::string(form).find("%s"), 2, shown);
}

}  // namespace fuzz
