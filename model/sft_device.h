// The system file table entry of a character device, shared by the builder
// (the boot entries) and the DOS services (an open of a device name).
#pragma once
#include <cstdint>

#include "records/far_ptr.h"
#include "model/layout.h"
#include "model/memory.h"

namespace model {

// An SFT entry for a character device as DOS's open fills it: name, mode,
// device flags and pointer, date and owner. The reference count and the other
// bytes are the caller's.
void write_device_entry(Memory& m, const Layout& l, FarPtr e, uint16_t mode, uint16_t extra_flags, FarPtr device,
                        uint16_t date, uint16_t owner);

}  // namespace model
