// The machine directory's files: their names, machine.toml read and written,
// and the hexadecimal forms it uses. Shared by the files of the model.
#pragma once
#include <string>
#include <string_view>

#include "model/model.h"

namespace model {

constexpr const char* MEMORY_FILE = "memory.bin";
constexpr const char* CONFIG_FILE = "machine.toml";

// A configuration from machine.toml text, refused with one line naming file.
Config read_config(const std::string& text, const fs::path& file);

// Hexadecimal "SSSS" (one to four digits, either case).
bool read_hex16(std::string_view text, uint16_t* value);

// machine.toml text for a configuration (keys in the documented order).
std::string config_to_toml(const Config& config);

// "SSSS:OOOO" and "SSSS" in upper-case hexadecimal.
std::string hex_far(FarPtr p);
std::string hex16(uint16_t v);

}  // namespace model
