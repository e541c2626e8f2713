// The memory map drawn as SVG: one bar from 0000:0000 (top) to 1 MiB
// (bottom), each stretch of memory a box with its address on the left, the
// tables marked in lanes beside the bar where they lie, and one column of
// labels right of the lanes: each box's at the box's top, each mark's on a
// line of its own joined to the mark by a leader that stays left of the
// column, so that nothing crosses a label.
//
// The bar is cut at every box and every marked table; each piece is drawn
// SCALE_STEP pixels higher for each doubling of its size, and never lower
// than the lines of the labels that begin there. The interrupt vectors and
// a 160-byte environment stay readable beside 600 KiB of free memory, and
// the first tens of KiB, where DOS keeps its tables, take most of the bar.
// Each box and mark carries its addresses (data-start, data-end) so that a
// reader of the file finds what it shows.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dosmachine/memory_map.h"
#include "dosmachine/text.h"

namespace dosmachine {

namespace {

constexpr double BAR_X = 130, BAR_WIDTH = 200;
constexpr double MARK_X = BAR_X + BAR_WIDTH + 6, MARK_WIDTH = 12, LANE = MARK_WIDTH + 3;
constexpr size_t MAX_LANES = 8;
constexpr double GUTTER = 28;                // between the lanes and the labels, where the leaders run
constexpr double WIDTH = 1000, LEGEND_COLUMN = 320;
constexpr double LINE = 15, BASELINE = 11.5, MIN_MARK = 3;
constexpr double SCALE_STEP = 16, SCALE_BYTES = 256;
// Room kept within the report's bound for the note of a cut picture and its end.
constexpr uint64_t CLOSING = 1024;

// The height of a piece of the bar: log2 keeps 1 KiB and 600 KiB on one page.
double scaled(uint32_t bytes) { return SCALE_STEP * std::log2(1 + double(bytes) / SCALE_BYTES); }

struct Style {
    const char* name;    // data-kind
    const char* fill;
    const char* legend;
};

Style style(Region kind)
{
    switch (kind) {
    case Region::vectors: return {"vectors", "#8da0cb", "interrupt vectors"};
    case Region::bios_data: return {"bios-data", "#a6cee3", "BIOS data"};
    case Region::dos: return {"dos", "#1f78b4", "DOS"};
    case Region::dos_data: return {"dos-data", "#6fa8dc", "DOS system data"};
    case Region::program: return {"program", "#33a02c", "program"};
    case Region::environment: return {"environment", "#b2df8a", "environment"};
    case Region::data: return {"data", "#fdbf6f", "data of a program"};
    case Region::free: return {"free", "#ffffff", "free"};
    case Region::not_a_block: return {"not-a-block", "#bdbdbd", "in no memory block"};
    case Region::broken: return {"broken", "#e31a1c", "past a broken chain"};
    case Region::upper: return {"upper", "#d9d9d9", "upper area: video, adapters, BIOS"};
    }
    return {"data", "#fdbf6f", "data"};
}

Style style(Table kind)
{
    switch (kind) {
    case Table::list_of_lists: return {"list-of-lists", "#000000", "List of Lists"};
    case Table::sft: return {"sft", "#ff7f00", "system file table block"};
    case Table::cds: return {"cds", "#6a3d9a", "current directory structures"};
    case Table::dpb: return {"dpb", "#b15928", "drive parameter block"};
    }
    return {"sft", "#ff7f00", "table"};
}

// Every text that enters the picture: names from memory and the machine
// directory's name can hold markup, control bytes and bytes that are not UTF-8.
std::string escaped(const std::string& s) { return xml_text(s); }

std::string address(uint32_t linear) { return fmt("%04X:%04X", unsigned(linear >> 4), unsigned(linear & 15)); }

// As show gives sizes: bytes, in decimal.
std::string size_text(uint32_t bytes) { return fmt("%u bytes", unsigned(bytes)); }

// Every text of the picture is written here, escaped: TEXT, then ASIDE in grey.
void write_text(std::ostream& out, double x, double y, const std::string& attributes, const std::string& text,
                const std::string& aside = "")
{
    out << fmt("<text%s x=\"%.1f\" y=\"%.2f\">", attributes.c_str(), x, y) << escaped(text);
    if (!aside.empty()) out << " <tspan class=\"size\">" << escaped(aside) << "</tspan>";
    out << "</text>\n";
}

// What a viewer shows when pointing at a box or mark.
std::string title(const std::string& text) { return "<title>" + escaped(text) + "</title>"; }

struct Place {
    double x, y, height;
};

struct Layout {
    double top = 0, bottom = 0, label_x = 0;
    std::map<uint32_t, double> stops;   // where the bar is cut: address, page position
    std::vector<Place> boxes;           // as the map's blocks
    std::vector<MapMark> marks;         // in address order
    std::vector<Place> mark_places;
    std::vector<double> mark_lines;     // the top of each mark's label line

    // The page position of a linear address: to scale within its piece.
    double y_of(uint32_t linear) const
    {
        auto next = stops.upper_bound(linear);
        if (next == stops.end()) return bottom;
        auto at = std::prev(next);
        return at->second + (next->second - at->second) * double(linear - at->first) / double(next->first - at->first);
    }
};

Layout lay_out(const MemoryMap& map, double top)
{
    Layout layout;
    layout.top = top;
    layout.marks = map.marks;
    std::stable_sort(layout.marks.begin(), layout.marks.end(),
                     [](const MapMark& a, const MapMark& b) { return a.start < b.start; });

    // The cuts, each with the label lines that begin there.
    std::map<uint32_t, unsigned> lines;
    for (const MapBlock& block : map.blocks) {
        ++lines[block.start];
        lines[block.end];
    }
    for (const MapMark& mark : layout.marks) ++lines[mark.start];
    double y = top;
    for (auto at = lines.begin(); at != lines.end(); ++at) {
        layout.stops[at->first] = y;
        auto next = std::next(at);
        if (next != lines.end()) y += std::max(LINE * at->second, scaled(next->first - at->first));
    }
    layout.bottom = y;
    for (const MapBlock& block : map.blocks) {
        double from = layout.stops[block.start];
        layout.boxes.push_back({BAR_X, from, layout.stops[block.end] - from});
    }

    // Marks whose extents meet stand side by side in lanes; each mark's
    // label takes the next free line where it begins, after the box's.
    std::map<uint32_t, unsigned> used;
    for (const MapBlock& block : map.blocks) used[block.start] = 1;
    std::vector<double> lane_ends;   // the lowest point drawn in each lane
    for (const MapMark& mark : layout.marks) {
        double from = layout.y_of(mark.start);
        double h = std::max(MIN_MARK, layout.y_of(mark.end) - from - 1);
        size_t lane = 0;
        while (lane < lane_ends.size() && lane_ends[lane] > from) ++lane;
        if (lane == MAX_LANES) lane = MAX_LANES - 1;   // beyond that, marks overlap
        if (lane == lane_ends.size()) lane_ends.push_back(0);
        lane_ends[lane] = from + h;
        layout.mark_places.push_back({MARK_X + LANE * double(lane), from, h});
        layout.mark_lines.push_back(from + LINE * used[mark.start]++);
    }
    layout.label_x = MARK_X + LANE * double(std::max<size_t>(lane_ends.size(), 1)) + GUTTER;
    return layout;
}

void write_box(std::ostream& out, const MapBlock& block, const Place& box, double label_x)
{
    Style s = style(block.kind);
    std::string fill = block.kind == Region::broken ? "url(#broken)" : s.fill;
    out << fmt("<rect class=\"block\" data-kind=\"%s\" data-start=\"0x%05X\" data-end=\"0x%05X\"", s.name,
               unsigned(block.start), unsigned(block.end));
    if (block.mcb) out << fmt(" data-mcb=\"%04X\"", unsigned(block.mcb));
    out << fmt(" x=\"%.1f\" y=\"%.2f\" width=\"%.1f\" height=\"%.2f\" fill=\"%s\" stroke=\"#404040\""
               " stroke-width=\"0.6\">",
               box.x, box.y, BAR_WIDTH, box.height, fill.c_str())
        << title(block.label) << "</rect>\n";
    write_text(out, BAR_X - 6, box.y + BASELINE, " class=\"address\"", address(block.start));
    write_text(out, label_x, box.y + BASELINE, " class=\"label\"", block.label, size_text(block.size));
}

// Each mark in its lane, its label on its line in the column, and the
// leader between them: level where the line lies beside the mark, else
// bending down to the line in the gutter.
void write_mark(std::ostream& out, const MapMark& mark, const Place& place, double line, double label_x)
{
    Style s = style(mark.kind);
    out << fmt("<rect class=\"mark\" data-kind=\"%s\" data-start=\"0x%05X\" data-end=\"0x%05X\" x=\"%.1f\""
               " y=\"%.2f\" width=\"%.1f\" height=\"%.2f\" fill=\"%s\">",
               s.name, unsigned(mark.start), unsigned(mark.end), place.x, place.y, MARK_WIDTH, place.height, s.fill)
        << title(mark.label) << "</rect>\n";
    double middle = line + LINE / 2;
    double from = std::clamp(middle, place.y, place.y + place.height);
    out << fmt("<polyline class=\"leader\" points=\"%.1f,%.2f %.1f,%.2f %.1f,%.2f\" stroke=\"%s\"/>\n",
               place.x + MARK_WIDTH, from, label_x - GUTTER / 2, middle, label_x - 4, middle, s.fill);
    write_text(out, label_x, line + BASELINE, fmt(" class=\"mark-label\" fill=\"%s\"", s.fill), mark.label);
}

template <class Kind>
void write_legend_entry(std::ostream& out, Kind kind, double x, double y)
{
    Style s = style(kind);
    std::string fill = std::string(s.name) == "broken" ? "url(#broken)" : s.fill;
    out << fmt("<rect x=\"%.1f\" y=\"%.2f\" width=\"14\" height=\"10\" fill=\"%s\" stroke=\"#404040\""
               " stroke-width=\"0.6\"/>",
               x, y - 9, fill.c_str());
    write_text(out, x + 20, y, "", s.legend);
}

// How the bar is drawn, under the legend's colours.
const char* const SCALE_WORDS[] = {
    "Heights are not to scale: the bar is cut where a block or a marked table begins, and each piece is drawn",
    "16 px higher for each doubling of its size (16 x log2(1 + bytes / 256)), never lower than a line per label.",
    "Sizes are those show gives: a memory control block's own, without its 16-byte header.",
};

}  // namespace

bool write_svg(const MemoryMap& map, ReportOut& report)
{
    double top = 58 + LINE * map.notes.size();
    Layout layout = lay_out(map, top);

    // The kinds on this map, for the legend.
    std::vector<Region> regions;
    for (const MapBlock& block : map.blocks)
        if (std::find(regions.begin(), regions.end(), block.kind) == regions.end()) regions.push_back(block.kind);
    std::sort(regions.begin(), regions.end());
    std::vector<Table> tables;
    for (const MapMark& mark : map.marks)
        if (std::find(tables.begin(), tables.end(), mark.kind) == tables.end()) tables.push_back(mark.kind);
    std::sort(tables.begin(), tables.end());
    size_t legend_rows = (regions.size() + tables.size() + 2) / 3;
    double legend_top = layout.bottom + 44;
    double scale_top = legend_top + LINE * legend_rows + 10;
    double height = scale_top + LINE * std::size(SCALE_WORDS) + 10;

    std::ostringstream out;
    // Each element is written whole or, past the report's bound, not at all:
    // then a note above the bar says the picture is cut, and it is closed.
    bool cut = false;
    auto emit = [&] {
        std::string piece = out.str();
        out.str("");
        if (cut || !report.fits(piece.size() + CLOSING)) {
            cut = true;
            return false;
        }
        report.put(piece);
        return true;
    };
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\""
               " font-family=\"sans-serif\" font-size=\"12\">\n",
               WIDTH, height, WIDTH, height);
    out << "<defs><pattern id=\"broken\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
           "<rect width=\"8\" height=\"8\" fill=\"#fbb4b4\"/>"
           "<path d=\"M0,8 L8,0\" stroke=\"#e31a1c\" stroke-width=\"2\"/></pattern>\n"
           "<style>.address { font-family: monospace; font-size: 11px; text-anchor: end }"
           " .size { fill: #606060 } .leader { fill: none; stroke-width: 0.8 }</style></defs>\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    write_text(out, 20, 28, " class=\"title\" font-size=\"16\" font-weight=\"bold\"", map.title);
    for (size_t i = 0; i < map.notes.size(); ++i)
        write_text(out, 20, 48 + LINE * double(i), " class=\"note\" fill=\"#e31a1c\"", map.notes[i]);

    emit();
    for (size_t i = 0; i < map.blocks.size() && !cut; ++i) {
        write_box(out, map.blocks[i], layout.boxes[i], layout.label_x);
        emit();
    }
    write_text(out, BAR_X - 6, layout.bottom + BASELINE, " class=\"address\"", "FFFF:0010");
    write_text(out, layout.label_x, layout.bottom + BASELINE, " class=\"label\"", "1 MiB");
    emit();
    for (size_t i = 0; i < layout.marks.size() && !cut; ++i) {
        write_mark(out, layout.marks[i], layout.mark_places[i], layout.mark_lines[i], layout.label_x);
        emit();
    }

    size_t n = 0;
    for (Region kind : regions) {
        write_legend_entry(out, kind, 20 + LEGEND_COLUMN * double(n % 3), legend_top + LINE * double(n / 3));
        ++n;
    }
    for (Table kind : tables) {
        write_legend_entry(out, kind, 20 + LEGEND_COLUMN * double(n % 3), legend_top + LINE * double(n / 3));
        ++n;
    }
    for (size_t i = 0; i < std::size(SCALE_WORDS); ++i)
        write_text(out, 20, scale_top + LINE * double(i), " class=\"scale\"", SCALE_WORDS[i]);
    emit();
    if (cut) write_text(out, 20, 48 + LINE * double(map.notes.size()), " class=\"note cut\" fill=\"#e31a1c\"", cut_words());
    out << "</svg>\n";
    report.put(out.str());
    return cut;
}

}  // namespace dosmachine
