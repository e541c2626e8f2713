// Helpers shared by the files of the model; not part of its interface.
#pragma once
#include <string>
#include <string_view>

#include "model/model.h"

namespace model {

constexpr const char* MEMORY_FILE = "memory.bin";
constexpr const char* CONFIG_FILE = "machine.toml";
constexpr const char* LOCK_FILE = "machine.lock";

// machine.toml text for a configuration (keys in the documented order).
std::string config_to_toml(const Config& config);

// Writes a file atomically: a temporary file beside it, fsync, rename, and
// an fsync of the directory so the rename itself survives a crash.
void write_file_atomically(const fs::path& path, const void* data, size_t size);

// The machine's clock stands still: the version's release day, at noon.
uint16_t boot_date(uint8_t major, uint8_t minor);
constexpr uint16_t BOOT_TIME = 12 << 11;

// "SSSS:OOOO" and "SSSS" in upper-case hexadecimal.
std::string hex_far(FarPtr p);
std::string hex16(uint16_t v);

}  // namespace model
