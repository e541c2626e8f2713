// The machine's clock, which stands still: the date and time DOS stamps on
// what it makes (device entries of the system file table, the date 2.x keeps
// after its NUL device).
#pragma once
#include <cstdint>

namespace model {

// The version's release day, at noon.
uint16_t boot_date(uint8_t major, uint8_t minor);
constexpr uint16_t BOOT_TIME = 12 << 11;

}  // namespace model
