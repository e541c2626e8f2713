// The state a machine boots into, shared by the builders and the DOS
// services that fill the same records (the device entries of the system file
// table, the clock).
#pragma once
#include <string>
#include <vector>

#include "model/model.h"

namespace model {

// Lays the machine out in memory as build_memory does, and names the
// directories ("X:\\DIR") that the drive options want on mounted drives.
Config build_memory(Memory& memory, const BuildOptions& options, std::vector<std::string>* directories);

// The machine's clock stands still: the version's release day, at noon.
uint16_t boot_date(uint8_t major, uint8_t minor);
constexpr uint16_t BOOT_TIME = 12 << 11;

// An SFT entry for a character device as DOS's open fills it: name, mode,
// device flags and pointer, date and owner. The reference count and the other
// bytes are the caller's.
void write_device_entry(Memory& m, const Layout& l, FarPtr e, uint16_t mode, uint16_t extra_flags, FarPtr device,
                        uint16_t date, uint16_t owner);

// Lays out the SUBST, JOIN, network and current-directory options in the
// current directory structures of a built machine; returns the local
// directories ("C:\\WORK") they need to exist.
std::vector<std::string> lay_out_drive_mappings(Memory& memory, const Config& config, const BuildOptions& options);

}  // namespace model
