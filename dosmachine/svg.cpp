// The memory map drawn as SVG: one bar from 0000:0000 (top) to 1 MiB
// (bottom), each stretch of memory a box with its address on the left and its
// owner on the right, the tables marked beside the bar where they lie.
//
// The bar keeps to scale, except that no box is drawn lower than one line of
// text: the interrupt vectors and a 160-byte environment must stay readable
// beside 600 KiB of free memory. Each box and mark carries its addresses
// (data-start, data-end) so that a reader of the file finds what it shows.
#include <algorithm>
#include <string>
#include <vector>

#include "dosmachine/memory_map.h"
#include "dosmachine/text.h"

namespace dosmachine {

namespace {

constexpr double BAR_X = 130, BAR_WIDTH = 200;
constexpr double MARK_X = BAR_X + BAR_WIDTH + 6, MARK_WIDTH = 12, LANE = MARK_WIDTH + 3;
constexpr size_t MAX_LANES = 8;
constexpr double MARK_LABEL_X = MARK_X + LANE * MAX_LANES + 280;
constexpr double WIDTH = 1060;
constexpr double PIXELS_PER_BYTE = 1000.0 / FIRST_MIB;
constexpr double MIN_BOX = 20, LINE = 15, MIN_MARK = 3;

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

std::string escaped(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) ? '.' : c;
        }
    }
    return out;
}

std::string address(uint32_t linear) { return fmt("%04X:%04X", unsigned(linear >> 4), unsigned(linear & 15)); }

std::string size_text(uint32_t bytes)
{
    if (bytes < 10240) return fmt("%u bytes", unsigned(bytes));
    return fmt("%u KiB", unsigned(bytes / 1024));
}

// Where each box and mark lies on the page. Marks whose drawn extents
// would overlap (tables a few bytes apart) stand side by side in lanes.
struct Place {
    double x, y, height;
};

struct Layout {
    double top = 0, bottom = 0, label_x = 0;
    std::vector<Place> boxes;
    std::vector<MapMark> marks;   // in address order
    std::vector<Place> mark_places;
};

// The page position of a linear address: inside its box, to the box's scale.
double y_of(const MemoryMap& map, const Layout& layout, uint32_t linear)
{
    for (size_t i = 0; i < map.blocks.size(); ++i) {
        const MapBlock& block = map.blocks[i];
        const Place& box = layout.boxes[i];
        if (linear >= block.start && linear < block.end)
            return box.y + box.height * double(linear - block.start) / double(block.end - block.start);
    }
    return layout.bottom;
}

Layout lay_out(const MemoryMap& map, double top)
{
    Layout layout;
    layout.top = top;
    double y = top;
    for (const MapBlock& block : map.blocks) {
        double h = std::max(MIN_BOX, (block.end - block.start) * PIXELS_PER_BYTE);
        layout.boxes.push_back({BAR_X, y, h});
        y += h;
    }
    layout.bottom = y;

    layout.marks = map.marks;
    std::stable_sort(layout.marks.begin(), layout.marks.end(),
                     [](const MapMark& a, const MapMark& b) { return a.start < b.start; });
    std::vector<double> lane_ends;   // the lowest point drawn in each lane
    for (const MapMark& mark : layout.marks) {
        double top_y = y_of(map, layout, mark.start);
        double h = std::max(MIN_MARK, y_of(map, layout, mark.end) - top_y);
        size_t lane = 0;
        while (lane < lane_ends.size() && lane_ends[lane] > top_y) ++lane;
        if (lane == MAX_LANES) lane = MAX_LANES - 1;   // beyond that, marks overlap
        if (lane == lane_ends.size()) lane_ends.push_back(0);
        lane_ends[lane] = top_y + h + 1;
        layout.mark_places.push_back({MARK_X + LANE * double(lane), top_y, h});
    }
    layout.label_x = MARK_X + LANE * double(std::max<size_t>(lane_ends.size(), 1)) + 8;
    return layout;
}

void write_box(std::ostream& out, const MapBlock& block, const Place& box)
{
    Style s = style(block.kind);
    std::string fill = block.kind == Region::broken ? "url(#broken)" : s.fill;
    out << fmt("<rect class=\"block\" data-kind=\"%s\" data-start=\"0x%05X\" data-end=\"0x%05X\"", s.name,
                   unsigned(block.start), unsigned(block.end));
    if (block.mcb) out << fmt(" data-mcb=\"%04X\"", unsigned(block.mcb));
    out << fmt(" x=\"%.1f\" y=\"%.2f\" width=\"%.1f\" height=\"%.2f\" fill=\"%s\" stroke=\"#404040\""
                   " stroke-width=\"0.6\"><title>%s</title></rect>\n",
                   box.x, box.y, BAR_WIDTH, box.height, fill.c_str(), escaped(block.label).c_str());
    out << fmt("<text x=\"%.1f\" y=\"%.2f\" class=\"address\">%s</text>\n", BAR_X - 6, box.y + 12,
                   address(block.start).c_str());
}

// Over the marks' lines, with a halo that keeps it readable where one passes.
void write_box_label(std::ostream& out, const MapBlock& block, const Place& box, double x)
{
    out << fmt("<text class=\"label\" x=\"%.1f\" y=\"%.2f\">%s <tspan class=\"size\">%s</tspan></text>\n",
                   x, box.y + 13, escaped(block.label).c_str(), size_text(block.end - block.start).c_str());
}

// The marks beside the bar, their labels in a column of their own, moved
// down where they would overlap, each joined to its mark by a line.
void write_marks(std::ostream& out, const Layout& layout)
{
    double next_label = layout.top + 12;
    for (size_t i = 0; i < layout.marks.size(); ++i) {
        const MapMark& mark = layout.marks[i];
        const Place& place = layout.mark_places[i];
        Style s = style(mark.kind);
        out << fmt("<rect class=\"mark\" data-kind=\"%s\" data-start=\"0x%05X\" data-end=\"0x%05X\" x=\"%.1f\""
                       " y=\"%.2f\" width=\"%.1f\" height=\"%.2f\" fill=\"%s\"><title>%s</title></rect>\n",
                       s.name, unsigned(mark.start), unsigned(mark.end), place.x, place.y, MARK_WIDTH, place.height,
                       s.fill, escaped(mark.label).c_str());
        double middle = place.y + place.height / 2;
        double label_y = std::max(next_label, middle + 4);
        next_label = label_y + LINE;
        out << fmt("<polyline class=\"leader\" points=\"%.1f,%.2f %.1f,%.2f %.1f,%.2f\" stroke=\"%s\"/>\n",
                       place.x + MARK_WIDTH, middle, MARK_LABEL_X - 16, label_y - 4, MARK_LABEL_X - 4, label_y - 4,
                       s.fill);
        out << fmt("<text x=\"%.1f\" y=\"%.2f\" fill=\"%s\">%s</text>\n", MARK_LABEL_X, label_y, s.fill,
                       escaped(mark.label).c_str());
    }
}

template <class Kind>
void write_legend_entry(std::ostream& out, Kind kind, double x, double y)
{
    Style s = style(kind);
    std::string fill = std::string(s.name) == "broken" ? "url(#broken)" : s.fill;
    out << fmt("<rect x=\"%.1f\" y=\"%.2f\" width=\"14\" height=\"10\" fill=\"%s\" stroke=\"#404040\""
                   " stroke-width=\"0.6\"/><text x=\"%.1f\" y=\"%.2f\">%s</text>\n",
                   x, y - 9, fill.c_str(), x + 20, y, s.legend);
}

}  // namespace

void write_svg(const MemoryMap& map, std::ostream& out)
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
    double legend_top = layout.bottom + 40;
    double height = legend_top + LINE * legend_rows + 20;

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\""
                   " font-family=\"sans-serif\" font-size=\"12\">\n",
                   WIDTH, height, WIDTH, height);
    out << "<defs><pattern id=\"broken\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
           "<rect width=\"8\" height=\"8\" fill=\"#fbb4b4\"/>"
           "<path d=\"M0,8 L8,0\" stroke=\"#e31a1c\" stroke-width=\"2\"/></pattern>\n"
           "<style>.address { font-family: monospace; font-size: 11px; text-anchor: end }"
           " .size { fill: #606060 } .leader { fill: none; stroke-width: 0.8 }"
           " .label { stroke: #ffffff; stroke-width: 4; stroke-linejoin: round; paint-order: stroke }</style></defs>\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out << fmt("<text x=\"20\" y=\"28\" font-size=\"16\" font-weight=\"bold\">%s</text>\n",
                   escaped(map.title).c_str());
    for (size_t i = 0; i < map.notes.size(); ++i)
        out << fmt("<text class=\"note\" x=\"20\" y=\"%.1f\" fill=\"#e31a1c\">%s</text>\n", 48 + LINE * i,
                       escaped(map.notes[i]).c_str());

    for (size_t i = 0; i < map.blocks.size(); ++i) write_box(out, map.blocks[i], layout.boxes[i]);
    out << fmt("<text x=\"%.1f\" y=\"%.2f\" class=\"address\">%s</text>\n", BAR_X - 6, layout.bottom + 4,
                   "FFFF:0010");
    out << fmt("<text x=\"%.1f\" y=\"%.2f\">1 MiB</text>\n", layout.label_x, layout.bottom + 4);
    write_marks(out, layout);
    for (size_t i = 0; i < map.blocks.size(); ++i)
        write_box_label(out, map.blocks[i], layout.boxes[i], layout.label_x);

    size_t n = 0;
    for (Region kind : regions) {
        write_legend_entry(out, kind, 20 + 330 * double(n % 3), legend_top + LINE * double(n / 3));
        ++n;
    }
    for (Table kind : tables) {
        write_legend_entry(out, kind, 20 + 330 * double(n % 3), legend_top + LINE * double(n / 3));
        ++n;
    }
    out << "</svg>\n";
}

}  // namespace dosmachine
