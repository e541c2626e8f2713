// dosmachine diff: what differs between two machines, table by table as a
// person reads it (two views of view.h side by side, record by record), then
// the bytes of memory that no table explains, as ranges.
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dosmachine/show_json.h"
#include "dosmachine/view.h"

namespace dosmachine {

constexpr const char* DIFF_SCHEMA = "dosint.diff/1";

// One machine as diff reads it: its view, its memory and the memory nobody
// reads (free blocks and free SFT entries, as a run's write-back takes it).
struct DiffSide {
    MachineView view;
    std::vector<uint8_t> memory;
    std::vector<model::LinearRange> free;
};

// Opens the machine, reads it and lets it go again: the lock is not held
// while the other is read, so a machine can be compared with itself.
DiffSide read_side(const model::fs::path& dir);

struct Difference {
    const char* table;     // the JSON name: "facts", "bios", "list_of_lists", "devices", ...
    std::string key;       // the record as the line begins: "+04 first SFT block", "SFN 5", "0B1D", "21h"
    std::string change;    // "new", "gone", "changed", "made", "freed", "given another owner",
                           // "opened", "closed", "points elsewhere"
    std::string details;
    Json a, b;             // the records, null on the side that has none
    std::vector<model::LinearRange> bytes;   // the records' bytes, on either side
};

// Bytes that differ and that no difference of the tables holds.
struct ByteRun {
    uint32_t begin, end;   // linear, [begin, end)
    FarPtr at;             // the first byte, from the segment of what it lies in
    std::string in;        // "the BIOS data area", "block 0B1D of DOS", ...
};

// Runs listed at most; the rest are counted.
constexpr size_t MAX_BYTE_RUNS = 1000;

// The bytes no table explains in one area (the smallest stretch of memory
// that holds records: the BIOS data area, DOS's data, a block, the text
// screen; else the record a run lies in), every run counted, listed or not.
struct ByteArea {
    uint32_t begin;        // linear, the area's first byte
    FarPtr at;             // the same, from the area's segment
    std::string in;
    uint64_t bytes = 0;
    size_t ranges = 0;
};

// What a comparison found besides the differences of the tables, which go
// to the caller as they are found (so that no report is held whole).
struct MachineDiff {
    bool tables_differ = false;
    std::vector<bool> told;   // by linear address: bytes of the differences found
    std::vector<ByteRun> bytes;
    std::vector<ByteArea> areas;   // in the order of their first bytes
    size_t more_runs = 0;
    uint64_t more_bytes = 0;
};

// Takes each difference as it is found; false: no more are wanted.
using DifferenceSink = std::function<bool(const Difference&)>;

// The tables compared in the order of the report, each difference to the
// sink; then, unless the sink stopped it, the bytes no table explains, for
// which the sides' SFT entries and handles are let go first.
MachineDiff diff_machines(DiffSide& a, DiffSide& b, const DifferenceSink& sink);

// Whether any table differs, found without a report.
bool tables_differ(const DiffSide& a, const DiffSide& b);

// The runs of bytes that differ outside the memory free on both sides and
// outside the bytes of the differences found (diff_machines calls it).
void diff_bytes(const DiffSide& a, const DiffSide& b, MachineDiff& diff);

// Whether each SFT block's entries run over the header of a memory control
// block, where DOS never lays its files. DOSBox's two blocks claim 100
// entries each and keep its files elsewhere: their entries run over the
// memory chain, and what lies there is other memory, compared as bytes.
std::vector<bool> sft_blocks_over_chain(const MachineView& v);

// The text form: a heading per table with a difference, one line each
// ("  KEY  CHANGE: DETAILS"), then the bytes no table explains, a line per
// area ("  SSSS:OOOO  AREA: N bytes in R ranges") or with bytes, a line
// per range; nothing when nothing differs. Returns whether the tables differ.
bool write_diff(DiffSide& a, DiffSide& b, std::ostream& out, bool bytes = false);

// The JSON form, schema dosint.diff/1; the same.
bool write_diff_json(const std::string& a_dir, const std::string& b_dir, DiffSide& a, DiffSide& b,
                     JsonStream& out);

}  // namespace dosmachine
