// What the files of the model's DOS services share; not part of the
// model's interface.
#pragma once
#include <string>
#include <string_view>

#include "model/boot_state.h"
#include "model/machine_files.h"
#include "model/layout.h"
#include "model/model.h"
#include "model/chains.h"

namespace model {


std::string upper(std::string_view s);

// "NAME.EXT" -> the 11 bytes of an FCB name.
std::string fcb_form(std::string_view component);

// Bytes DOS refuses in a name: the FCB terminators and the control characters.
bool bad_name_char(unsigned char c);

// All of the bytes to a Linux file descriptor, as far as it takes them.
void write_all(int fd, std::string_view bytes);

// The largest size DOS keeps for a file: its entries hold 32 bits.
constexpr uint64_t DOS_FILE_SIZE_MAX = 0xFFFFFFFF;

// A regular file under dirfd (beneath it, or by a plain openat), for reading,
// and for writing when asked and the host lets us; *read_only says whether
// it does (no write permission set counts as refused, which a process of the
// superuser would otherwise not notice, and so does a second link).
// Anything but a regular file (a FIFO, a device) is never opened for real.
int open_regular(int dirfd, const std::string& name, bool for_writing, bool beneath, bool* read_only);

}  // namespace model
