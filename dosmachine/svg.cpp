// The memory map drawn as SVG: one bar from 0000:0000 (top) to 1 MiB
// (bottom), each stretch of memory a box with its address on the left, the
// tables marked in lanes beside the bar where they lie, and one column of
// labels right of the lanes: each box's at the box's top, each mark's on a
// line of its own joined to the mark by a leader that stays left of the
// column, so that nothing crosses a label.
//
// By default the bar is cut at every box and every marked table; each piece
// is drawn SCALE_STEP pixels higher for each doubling of its size, and never
// lower than the lines of the labels that begin there. The interrupt vectors
// and a 160-byte environment stay readable beside 600 KiB of free memory, and
// the first tens of KiB, where DOS keeps its tables, take most of the bar.
// To scale (Scale::linear) every byte is as high as any other, and each
// box's label, on the first free line at or below the box, is joined to it
// by a leader as a mark's is.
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
constexpr double LINEAR_WIDTH = 1100;        // room for the address in front of each label
constexpr double LINE = 15, BASELINE = 11.5, MIN_MARK = 3;
constexpr double SCALE_STEP = 16, SCALE_BYTES = 256;
constexpr double LINEAR_BYTES_PER_PX = 256;   // the first MiB 4,096 px high
// What a line of a block's label beside the bar holds: a line of its own
// for the hooked vectors (at most HOOKS_PER_LINE) and for the files, of no
// more than LINE_BYTES bytes of text, so that a line stays on the page.
constexpr size_t HOOKS_PER_LINE = 12, LINE_BYTES = 40;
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

// As show gives sizes: bytes, in decimal; from 1 KiB on the KiB beside
// them, to a tenth, rounded ("2640 bytes (2.6 KiB)", "4096 bytes (4 KiB)").
std::string size_text(uint32_t bytes)
{
    std::string text = fmt("%u bytes", unsigned(bytes));
    if (bytes < 1024) return text;
    uint64_t tenths = (uint64_t(bytes) * 10 + 512) / 1024;
    if (tenths % 10 == 0) return text + fmt(" (%u KiB)", unsigned(tenths / 10));
    return text + fmt(" (%u.%u KiB)", unsigned(tenths / 10), unsigned(tenths % 10));
}

// The line begun, then the words, as lines of at most LINE_BYTES bytes; a
// word longer than a line is cut where a character ends.
std::vector<std::string> wrapped(std::string line, const std::vector<std::string>& words)
{
    std::vector<std::string> lines;
    for (std::string word : words) {
        for (;;) {
            size_t used = line.empty() ? 0 : line.size() + 1;
            if (used + word.size() <= LINE_BYTES) {
                line += (line.empty() ? "" : " ") + word;
                break;
            }
            size_t room = LINE_BYTES - std::min(used, LINE_BYTES);
            while (room > 0 && (uint8_t(word[room]) & 0xC0) == 0x80) --room;   // inside a UTF-8 character
            if (room == 0 && line.empty()) room = LINE_BYTES;
            if (word.size() <= LINE_BYTES || room == 0) {   // on a line of its own, or a new line to cut it on
                lines.push_back(line);
                line.clear();
                continue;
            }
            lines.push_back(line + (line.empty() ? "" : " ") + word.substr(0, room));
            line.clear();
            word = word.substr(room);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The lines of a block's label under its first: "hooks 08h 21h 2Fh",
// "open files: CON AUX PRN TSR.DAT".
std::vector<std::string> detail_lines(const MapBlock& block)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < block.hooks.size(); i += HOOKS_PER_LINE) {
        std::string line = "hooks";
        for (size_t n = i; n < std::min(block.hooks.size(), i + HOOKS_PER_LINE); ++n)
            line += fmt(" %02Xh", unsigned(block.hooks[n]));
        lines.push_back(line);
    }
    if (!block.files.empty()) {
        std::vector<std::string> files = wrapped("open files:", block.files);
        lines.insert(lines.end(), files.begin(), files.end());
    }
    return lines;
}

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
    Scale scale = Scale::log;
    double top = 0, bottom = 0, label_x = 0;
    std::map<uint32_t, double> stops;   // where the bar is cut: address, page position
    std::vector<Place> boxes;           // as the map's blocks
    std::vector<uint32_t> box_starts;   // their addresses
    std::vector<std::vector<std::string>> details;   // each block's label lines after its first
    std::vector<double> box_lines;      // the top of each block's first label line
    std::vector<MapMark> marks;         // in address order
    std::vector<Place> mark_places;
    std::vector<double> mark_lines;     // the top of each mark's label line
    double end_line = 0;                // the top of the label of the bar's end, 1 MiB
    double labels_bottom = 0;           // below the last label line

    // The page position of a linear address: to scale within its piece.
    double y_of(uint32_t linear) const
    {
        auto next = stops.upper_bound(linear);
        if (next == stops.end()) return bottom;
        auto at = std::prev(next);
        return at->second + (next->second - at->second) * double(linear - at->first) / double(next->first - at->first);
    }

    // To scale, each label's first line is the first free one at or below
    // where its box or mark begins, in address order (a box before the
    // marks that begin where it does), the bar's end last.
    void place_linear_labels()
    {
        double free_line = top;
        auto take = [&](double at, size_t lines) {
            double line = std::max(at, free_line);
            free_line = line + LINE * double(lines);
            return line;
        };
        size_t m = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            box_lines[i] = take(boxes[i].y, 1 + details[i].size());
            uint32_t end = i + 1 < boxes.size() ? box_starts[i + 1] : FIRST_MIB;
            for (; m < marks.size() && marks[m].start < end; ++m) mark_lines[m] = take(mark_places[m].y, 1);
        }
        for (; m < marks.size(); ++m) mark_lines[m] = take(mark_places[m].y, 1);
        end_line = take(bottom, 1);
        labels_bottom = free_line;
    }
};

Layout lay_out(const MemoryMap& map, double top, Scale scale)
{
    Layout layout;
    layout.scale = scale;
    layout.top = top;
    layout.marks = map.marks;
    std::stable_sort(layout.marks.begin(), layout.marks.end(),
                     [](const MapMark& a, const MapMark& b) { return a.start < b.start; });

    // The cuts, each with the label lines that begin there.
    std::map<uint32_t, unsigned> lines;
    for (const MapBlock& block : map.blocks) {
        layout.details.push_back(detail_lines(block));
        layout.box_starts.push_back(block.start);
        lines[block.start] += unsigned(1 + layout.details.back().size());
        lines[block.end];
    }
    for (const MapMark& mark : layout.marks) ++lines[mark.start];
    double y = top;
    for (auto at = lines.begin(); at != lines.end(); ++at) {
        layout.stops[at->first] = scale == Scale::linear ? top + at->first / LINEAR_BYTES_PER_PX : y;
        auto next = std::next(at);
        if (next != lines.end()) y += std::max(LINE * at->second, scaled(next->first - at->first));
    }
    layout.bottom = layout.stops.empty() ? top : layout.stops.rbegin()->second;
    for (const MapBlock& block : map.blocks) {
        double from = layout.stops[block.start];
        layout.boxes.push_back({BAR_X, from, layout.stops[block.end] - from});
        layout.box_lines.push_back(from);
    }

    // Marks whose extents meet stand side by side in lanes; each mark's
    // label takes the next free line where it begins, after the box's.
    std::map<uint32_t, size_t> used;
    for (size_t i = 0; i < map.blocks.size(); ++i) used[map.blocks[i].start] = 1 + layout.details[i].size();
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
        layout.mark_lines.push_back(from + LINE * double(used[mark.start]++));
    }
    layout.label_x = MARK_X + LANE * double(std::max<size_t>(lane_ends.size(), 1)) + GUTTER;
    layout.end_line = layout.bottom;
    layout.labels_bottom = layout.bottom + LINE;
    if (scale == Scale::linear) layout.place_linear_labels();
    return layout;
}

// A leader from the thing at place (its right edge, at x) to the label line
// at line: level where the line lies beside it, else bending down to the
// line in the gutter.
void write_leader(std::ostream& out, double x, const Place& place, double line, double label_x, const char* colour)
{
    double middle = line + LINE / 2;
    double from = std::clamp(middle, place.y, place.y + place.height);
    out << fmt("<polyline class=\"leader\" points=\"%.1f,%.2f %.1f,%.2f %.1f,%.2f\" stroke=\"%s\"/>\n", x, from,
               label_x - GUTTER / 2, middle, label_x - 4, middle, colour);
}

// A box, its label and the lines under it; by default its address left of
// the bar at its top, to scale in front of its label, which a leader joins
// to the box.
void write_box(std::ostream& out, const Layout& layout, const MapBlock& block, size_t i)
{
    const Place& box = layout.boxes[i];
    double line = layout.box_lines[i];
    Style s = style(block.kind);
    std::string fill = block.kind == Region::broken ? "url(#broken)" : s.fill;
    out << fmt("<rect class=\"block\" data-kind=\"%s\" data-start=\"0x%05X\" data-end=\"0x%05X\"", s.name,
               unsigned(block.start), unsigned(block.end));
    if (block.mcb) out << fmt(" data-mcb=\"%04X\"", unsigned(block.mcb));
    out << fmt(" x=\"%.1f\" y=\"%.2f\" width=\"%.1f\" height=\"%.2f\" fill=\"%s\" stroke=\"#404040\""
               " stroke-width=\"0.6\">",
               box.x, box.y, BAR_WIDTH, box.height, fill.c_str())
        << title(block.label) << "</rect>\n";
    std::string label = block.label;
    if (layout.scale == Scale::log) {
        write_text(out, BAR_X - 6, box.y + BASELINE, " class=\"address\"", address(block.start));
    } else {
        label = address(block.start) + "  " + label;
        write_leader(out, BAR_X + BAR_WIDTH, box, line, layout.label_x, "#404040");
    }
    write_text(out, layout.label_x, line + BASELINE, " class=\"label\"", label, size_text(block.size));
    for (size_t n = 0; n < layout.details[i].size(); ++n)
        write_text(out, layout.label_x, line + LINE * double(n + 1) + BASELINE, " class=\"detail\"",
                   layout.details[i][n]);
}

// Each mark in its lane, its label on its line in the column, and the
// leader between them.
void write_mark(std::ostream& out, const MapMark& mark, const Place& place, double line, double label_x)
{
    Style s = style(mark.kind);
    out << fmt("<rect class=\"mark\" data-kind=\"%s\" data-start=\"0x%05X\" data-end=\"0x%05X\" x=\"%.1f\""
               " y=\"%.2f\" width=\"%.1f\" height=\"%.2f\" fill=\"%s\">",
               s.name, unsigned(mark.start), unsigned(mark.end), place.x, place.y, MARK_WIDTH, place.height, s.fill)
        << title(mark.label) << "</rect>\n";
    write_leader(out, place.x + MARK_WIDTH, place, line, label_x, s.fill);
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
const char* const LOG_WORDS[] = {
    "Heights are not to scale: the bar is cut where a block or a marked table begins, and each piece is drawn",
    "16 px higher for each doubling of its size (16 x log2(1 + bytes / 256)), never lower than a line per label.",
    "Sizes are those show gives: a memory control block's own, without its 16-byte header.",
};
const char* const LINEAR_WORDS[] = {
    "Heights are to scale: 1 px of the bar for each 256 bytes, 4096 px for the first MiB; each block's label",
    "is joined to its block by a line, as a table's is to its mark.",
    "Sizes are those show gives: a memory control block's own, without its 16-byte header.",
};

}  // namespace

bool write_svg(const MemoryMap& map, ReportOut& report, Scale scale)
{
    double top = 58 + LINE * map.notes.size();
    Layout layout = lay_out(map, top, scale);
    const auto& scale_words = scale == Scale::linear ? LINEAR_WORDS : LOG_WORDS;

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
    double legend_top = std::max(layout.bottom + LINE, layout.labels_bottom) + 29;
    double scale_top = legend_top + LINE * legend_rows + 10;
    double width = scale == Scale::linear ? LINEAR_WIDTH : WIDTH;
    double height = scale_top + LINE * std::size(scale_words) + 10;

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
               width, height, width, height);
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
        write_box(out, layout, map.blocks[i], i);
        emit();
    }
    write_text(out, BAR_X - 6, layout.bottom + BASELINE, " class=\"address\"", "FFFF:0010");
    if (scale == Scale::linear) write_leader(out, BAR_X + BAR_WIDTH, {BAR_X, layout.bottom, 0}, layout.end_line, layout.label_x, "#404040");
    write_text(out, layout.label_x, layout.end_line + BASELINE, " class=\"label\"", "1 MiB");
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
    for (size_t i = 0; i < std::size(scale_words); ++i)
        write_text(out, 20, scale_top + LINE * double(i), " class=\"scale\"", scale_words[i]);
    emit();
    if (cut) write_text(out, 20, 48 + LINE * double(map.notes.size()), " class=\"note cut\" fill=\"#e31a1c\"", cut_words());
    out << "</svg>\n";
    report.put(out.str());
    return cut;
}

}  // namespace dosmachine
