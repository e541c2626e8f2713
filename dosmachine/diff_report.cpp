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
    // Two tables may share a heading (sft_blocks and sft, processes and handles), so write_diff
    // compares headings, not table names.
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
    // A table not listed stands under its own name. The caller keeps this pointer between
    // differences, so the name must outlive the comparison, as a literal does.
    return table;
}

// The last byte of a run, from the same segment as its first where it can.
FarPtr last_byte(const ByteRun& r)
{
    // The end of a run is exclusive. Five bytes from 0040:006C are linear 46C to 471, so the last
    // is 470, which is 0040:0070.
    uint32_t last = r.end - 1;
    uint32_t base = uint32_t(ptr_seg(r.at)) * 16;
    // A run longer than 64 KiB can end out of its segment's reach; the last byte is then given
    // from its own paragraph, linear 12345 as 1234:0005.
    return last - base <= 0xFFFF ? far_ptr(ptr_seg(r.at), uint16_t(last - base)) : far_ptr(uint16_t(last >> 4), uint16_t(last & 0xF));
}

std::string bytes_count(uint64_t n) { return fmt("%llu byte%s", (unsigned long long)n, n == 1 ? "" : "s"); }

std::string ranges_count(uint64_t n) { return fmt("%llu range%s", (unsigned long long)n, n == 1 ? "" : "s"); }

}  // namespace

bool write_diff(DiffSide& a, DiffSide& b, std::ostream& out, bool bytes)
{
    // Null until the first difference, so a heading is printed only once there is a line to stand
    // under it.
    const char* last = nullptr;
    MachineDiff d = diff_machines(a, b, [&](const Difference& x) {
        const char* h = heading(x.table);
        if (!last || std::strcmp(h, last) != 0) out << h << "\n";
        last = h;
        out << "  " << x.key << "  " << x.change << ": " << x.details << "\n";
        // The text form wants every difference, so the comparison always goes on to the bytes.
        return true;
    });
    // Each run is counted under an area, even one past the listing limit, so no areas means no
    // unexplained bytes.
    if (d.areas.empty()) return d.tables_differ;
    out << "Bytes that no table explains\n";
    if (!bytes) {
        for (const ByteArea& r : d.areas)
            out << "  " << far(r.at) << "  " << r.in << ": " << bytes_count(r.bytes) << " in " << ranges_count(r.ranges) << "\n";
        return d.tables_differ;
    }
    for (const ByteRun& r : d.bytes) {
        // Both ends shown are inclusive; a run of one byte gets a single address.
        std::string where = r.end - r.begin == 1 ? far(r.at) : far(r.at) + "-" + far(last_byte(r));
        out << "  " << where << "  " << bytes_count(r.end - r.begin) << " in " << r.in << "\n";
    }
    // Runs past MAX_BYTE_RUNS: with 1,003 runs, 1,000 lines are followed by "and 3 more ranges"
    // and their total of bytes.
    if (d.more_runs)
        out << fmt("  and %zu more range%s, ", d.more_runs, d.more_runs == 1 ? "" : "s") << bytes_count(d.more_bytes) << "\n";
    return d.tables_differ;
}

bool write_diff_json(const std::string& a_dir, const std::string& b_dir, DiffSide& a, DiffSide& b,
                     JsonStream& out)
{
    // Asked ahead of the comparison because the field is written before the differences, which are
    // streamed as they are found, and because diff_machines lets go of SFT entries and handles
    // that the tables need.
    bool differ = tables_differ(a, b);
    out.begin_object();
    out.field("schema", DIFF_SCHEMA);
    out.field("a", json_name(a_dir));
    out.field("b", json_name(b_dir));
    out.field("tables_differ", differ);
    out.begin_array("differences");
    MachineDiff d = diff_machines(a, b, [&](const Difference& x) {
        out.item({{"table", x.table}, {"key", x.key}, {"change", x.change}, {"details", x.details}, {"a", x.a}, {"b", x.b}});
        // Once an item no longer fits, the comparison stops and no bytes are compared. The fields
        // and arrays below then write nothing, and finish() closes the document with its "cut"
        // field.
        return !out.cut();
    });
    out.end();
    out.begin_array("bytes");
    for (const ByteRun& r : d.bytes)
        out.item({{"start", far(r.at)}, {"end", far(last_byte(r))}, {"linear", r.begin}, {"length", r.end - r.begin},
                  {"in", r.in}});
    out.end();
    // The runs counted but not in "bytes" above; the areas below include them.
    out.field("more_ranges", d.more_runs);
    out.field("more_bytes", d.more_bytes);
    out.begin_array("areas");
    for (const ByteArea& r : d.areas)
        out.item({{"start", far(r.at)}, {"linear", r.begin}, {"in", r.in}, {"bytes", r.bytes}, {"ranges", r.ranges}});
    out.end();
    out.finish();
    return differ;
}

}  // namespace dosmachine
