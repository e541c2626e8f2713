// The machine directory's files: their names, machine.toml read and written,
// and the hexadecimal forms it uses. Shared by the files of the model.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "model/machine.h"

namespace model {

constexpr const char* MEMORY_FILE = "memory.bin";
constexpr const char* CONFIG_FILE = "machine.toml";

// A configuration from machine.toml text, refused with one line naming file.
Config read_config(const std::string& text, const fs::path& file);

// 0, or the line of the first byte past 7Fh that stands outside a string and
// a comment, where TOML holds only ASCII (a bare key, a value): such text is
// refused before the TOML parser sees it.
unsigned line_of_bare_non_ascii(std::string_view text);

// Hexadecimal "SSSS" (one to four digits, either case).
bool read_hex16(std::string_view text, uint16_t* value);

// machine.toml text for a configuration (keys in the documented order).
std::string config_to_toml(const Config& config);

// A file of the machine refused: one line naming it (line breaks in the
// problem become blanks).
[[noreturn]] void refuse_file(const fs::path& file, const std::string& problem);

// "SSSS:OOOO" and "SSSS" in upper-case hexadecimal.
std::string hex_far(FarPtr p);
std::string hex16(uint16_t v);

// Makes the machine directory (new, or an empty directory; trailing slashes
// are taken off its name) under its lock: what a new or an import of it that
// was killed half-way left beside it is removed first, fill writes the
// machine into a temporary directory beside it, and that directory replaces
// it in one rename. A fill that throws leaves nothing behind (an empty
// directory given stays as it was).
void place_machine(const fs::path& dir, const std::function<void(const fs::path& tmp)>& fill);

}  // namespace model
