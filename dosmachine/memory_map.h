// dosmachine show --svg: the first MiB of a machine as a picture. The map is
// gathered from the machine's tables, then drawn.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dosmachine/report_out.h"
#include "model/machine.h"

namespace dosmachine {

// What fills a stretch of memory; each kind has its colour.
enum class Region { vectors, bios_data, dos, dos_data, program, environment, data, free, not_a_block, broken, upper };

// A stretch of memory, in linear addresses: [start, end).
struct MapBlock {
    uint32_t start = 0, end = 0;
    Region kind = Region::data;
    std::string label;       // what and whose: "program COMMAND, PSP 0A1C"
    uint32_t mcb = 0;        // the memory control block's segment, 0 for none
    uint32_t size = 0;       // bytes as show gives them: a memory control block's
                             // own, without its 16-byte header
    // A block a program owns: the interrupt vectors that point into it
    // (past its header), in number order.
    std::vector<uint8_t> hooks;
    // A program's own block: the names of the files its handles hold, each
    // entry once, in handle order.
    std::vector<std::string> files;
};

// A table marked where it lies: a system file table block, the current
// directory structures, a drive parameter block.
enum class Table { list_of_lists, sft, cds, dpb };

struct MapMark {
    uint32_t start = 0, end = 0;
    Table kind = Table::sft;
    std::string label;       // "SFT block 0255:00CC, 5 entries"
};

struct MemoryMap {
    std::string title;                 // the machine and its version
    std::vector<MapBlock> blocks;      // in address order, from 0 to 1 MiB, no gaps
    std::vector<MapMark> marks;
    std::vector<std::string> notes;    // what could not be drawn: a broken chain
};

constexpr uint32_t FIRST_MIB = 0x100000;

// The map of a machine's first MiB as its tables describe it.
MemoryMap memory_map(const model::Machine& machine);

// How the bar is drawn: log, each piece higher by a step for each doubling
// of its size and at least a line for each label that begins there; linear,
// every byte the same height, the labels joined to their boxes by leaders.
enum class Scale { log, linear };

// The map as one SVG document, within the report's bound: past it, the
// boxes and marks that fit, a note above the bar that says it is cut, and
// the document's end.
bool write_svg(const MemoryMap& map, ReportOut& out, Scale scale = Scale::log);   // true: cut

}  // namespace dosmachine
