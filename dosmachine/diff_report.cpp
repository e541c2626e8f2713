// diff's two forms: the text, table by table under show's headings, and
// the JSON document of the schema dosint.diff/1.
#include <cstring>

#include "dosmachine/diff.h"
#include "dosmachine/text.h"

namespace dosmachine {

namespace {

// The heading a table's differences stand under, as show heads its tables.
const char* heading(const char* table)
{
    // sft_blocks and sft share a heading, as do processes and handles. A table that is not listed
    // here stands under its own JSON name.
    static const struct {
        const char* table;
        const char* heading;
    } headings[] = {
        {"facts", "Machine"},
        {"bios", "BIOS"},
        {"list_of_lists", "List of Lists"},
        {"devices", "Device drivers"},
        {"dpbs", "Drive parameter blocks"},
        {"cds", "Current directory structures"},
        {"sft_blocks", "System file table"},
        {"sft", "System file table"},
        {"mcbs", "Memory control blocks"},
        {"processes", "Processes"},
        {"handles", "Processes"},
        {"vectors", "Interrupt vectors"},
    };
    for (auto& h : headings)
        if (std::strcmp(h.table, table) == 0) return h.heading;
    return table;
}

// The last byte of a run, from the same segment as its first where it can.
FarPtr last_byte(const ByteRun& r)
{
    // end is exclusive, and a run is never empty, so this is its last byte. For a run from
    // A000:FFF0 to linear B000Fh the offset would be 1000Fh, so the address becomes B000:000F.
    uint32_t last = r.end - 1;
    uint32_t base = uint32_t(ptr_seg(r.at)) * 16;
    return last - base <= 0xFFFF ? far_ptr(ptr_seg(r.at), uint16_t(last - base)) : far_ptr(uint16_t(last >> 4), uint16_t(last & 0xF));
}

// Takes 64 bits for the sake of more_bytes; the cast matches %llu whatever type uint64_t is.
std::string bytes_count(uint64_t n) { return fmt("%llu byte%s", (unsigned long long)n, n == 1 ? "" : "s"); }

}  // namespace

void write_diff(const MachineDiff& d, std::ostream& out)
{
    const char* last = nullptr;
    for (const Difference& x : d.tables) {
        const char* h = heading(x.table);
        // Headings are compared by text, not by table, so handle lines mixed in with process lines
        // do not start a new one.
        if (!last || std::strcmp(h, last) != 0) out << h << "\n";
        last = h;
        out << "  " << x.key << "  " << x.change << ": " << x.details << "\n";
    }
    // Returning here loses no count of further runs: more_runs grows only once bytes is full.
    if (d.bytes.empty()) return;
    out << "Bytes that no table explains\n";
    for (const ByteRun& r : d.bytes) {
        // A run of one byte is written as a single address, a longer one as first and last byte,
        // both included.
        std::string where = r.end - r.begin == 1 ? far(r.at) : far(r.at) + "-" + far(last_byte(r));
        out << "  " << where << "  " << bytes_count(r.end - r.begin) << " in " << r.in << "\n";
    }
    if (d.more_runs)
        out << fmt("  and %zu more range%s, ", d.more_runs, d.more_runs == 1 ? "" : "s") << bytes_count(d.more_bytes) << "\n";
}

Json diff_json(const std::string& a_dir, const std::string& b_dir, const MachineDiff& d)
{
    // tables_differ speaks of the tables alone; it can be false while "bytes" has entries.
    Json doc = {{"schema", DIFF_SCHEMA}, {"a", json_name(a_dir)}, {"b", json_name(b_dir)}, {"tables_differ", d.tables_differ()}};
    Json tables = Json::array();
    for (const Difference& x : d.tables)
        tables.push_back({{"table", x.table}, {"key", x.key}, {"change", x.change}, {"details", x.details}, {"a", x.a}, {"b", x.b}});
    doc["differences"] = tables;
    Json bytes = Json::array();
    // "end" is the address of the last byte, not the one after it: a run of 4 bytes at 0040:0010
    // ends at 0040:0013 with length 4. With no runs the array is still there, empty.
    for (const ByteRun& r : d.bytes)
        bytes.push_back({{"start", far(r.at)}, {"end", far(last_byte(r))}, {"linear", r.begin}, {"length", r.end - r.begin},
                         {"in", r.in}});
    doc["bytes"] = bytes;
    doc["more_ranges"] = d.more_runs;
    doc["more_bytes"] = d.more_bytes;
    return doc;
}

}  // namespace dosmachine
