// What the memory blocks of a machine hold and whose they are, as
// dosmachine show tells it and show --svg draws it.
#pragma once
#include <cstdint>
#include <string>

#include "model/chains.h"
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

// The most entries a system file table can number: its blocks' counts are
// words, and so are the indexes DOS gives them.
constexpr unsigned MAX_SFT_ENTRIES = 0xFFFF;

}  // namespace dosmachine
