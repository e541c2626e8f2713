// What the memory blocks of a machine hold and whose they are, as
// dosmachine show tells it and show --svg draws it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/chains.h"
#include "model/layout.h"
#include "model/machine.h"

namespace dosmachine {

enum class BlockUse {
    free,          // owner 0
    dos,           // owner 8: DOS's own data
    program,       // the PSP right after the header
    environment,   // a PSP's environment (the shell's, even where its owner is not a PSP)
    data,          // anything else its owner keeps
};

BlockUse block_use(const model::Machine& machine, const model::McbBlock& block);

// A program's name: its block's (4.0 on), else the file that its
// environment names, without the extension; "program" when neither says.
std::string program_name(const model::Machine& machine, uint16_t psp);

// How far apart the AUX and CON names lie from the first entry of the first
// SFT block on: the entry size of a table as boot leaves it (systab measures
// it so); 0 when either name is not found.
uint16_t boot_entry_distance(const model::Memory& memory, FarPtr first_block);

// Up to n bytes of memory as they are, by default up to a zero byte.
std::string memory_bytes(const model::Memory& memory, FarPtr p, uint16_t n, bool stop_at_nul = true);

// The same bytes as DOS text for a report (dos_text: code page 437, control
// bytes as "\xNN").
std::string memory_text(const model::Memory& memory, FarPtr p, uint16_t n, bool stop_at_nul = true);

// An FCB-form name (8 and 3 characters, blank-padded) as NAME.EXT, DOS text.
std::string fcb_text(const model::Memory& memory, FarPtr p);

// A handle of a process that is open, and the SFT index it holds.
struct OpenHandle {
    uint16_t handle;
    uint8_t sfn;
};

// The open handles of the process at psp, in handle order: its handle table
// where its PSP points from 3.0 on (at most 255 handles), 2.x's twenty in
// the PSP itself; a byte FFh is a handle not open.
std::vector<OpenHandle> open_handles(const model::Memory& memory, const model::Layout& layout, uint16_t psp);

// The names (NAME.EXT) of the entries a handle can name, SFT indexes 0 to
// FEh, in one walk of the system file table chain from the List of Lists;
// fewer when the table ends before.
std::vector<std::string> handle_entry_names(const model::Memory& memory, FarPtr lol, const model::Layout& layout);

// The most entries a system file table can number: its blocks' counts are
// words, and so are the indexes DOS gives them.
constexpr unsigned MAX_SFT_ENTRIES = 0xFFFF;

}  // namespace dosmachine
