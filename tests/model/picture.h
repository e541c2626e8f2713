// The picture of dosmachine show --svg as its tests read it: the file's
// shapes, texts and leaders parsed, the rendering by Debian's rsvg-convert,
// and the machines it is drawn from.
#pragma once
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "model/chains.h"
#include "tests/model/helpers.h"

namespace testing_model {

inline uint32_t hex(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); }

struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool overlaps(const Box& o) const
    {
        constexpr double E = 0.01;
        return left < o.right - E && o.left < right - E && top < o.bottom - E && o.top < bottom - E;
    }
    bool holds(double x, double y, double margin) const
    {
        return x >= left - margin && x <= right + margin && y >= top - margin && y <= bottom + margin;
    }
};

// A box or mark of the picture, with the addresses it says it shows.
struct Shape {
    std::string kind, mcb, fill;
    uint32_t start = 0, end = 0;
    double x = 0, y = 0, width = 0, height = 0;
    Box box() const { return {x, y, x + width, y + height}; }
};

// A text and the box its glyphs stay within. The widths are upper bounds
// for DejaVu Sans, the sans-serif of a Debian system (M and W, m and w the
// widest), so that boxes that do not overlap are texts that do not.
struct Text {
    std::string cls, content;   // the content unescaped, without markup
    double x = 0, y = 0;
    Box box;
};

struct Segment {
    double x1, y1, x2, y2;
    // Whether the segment passes through the box (Liang-Barsky clipping).
    bool crosses(const Box& b) const
    {
        double t0 = 0, t1 = 1, dx = x2 - x1, dy = y2 - y1;
        double p[] = {-dx, dx, -dy, dy}, q[] = {x1 - b.left, b.right - x1, y1 - b.top, b.bottom - y1};
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0) {
                if (q[i] <= 0) return false;
                continue;
            }
            double t = q[i] / p[i];
            if (p[i] < 0) t0 = std::max(t0, t);
            else t1 = std::min(t1, t);
        }
        return t0 < t1;
    }
    double distance(double x, double y) const
    {
        double dx = x2 - x1, dy = y2 - y1, len = dx * dx + dy * dy;
        double t = len == 0 ? 0 : std::clamp(((x - x1) * dx + (y - y1) * dy) / len, 0.0, 1.0);
        return std::hypot(x - (x1 + t * dx), y - (y1 + t * dy));
    }
};

struct Picture {
    double width = 0, height = 0;
    std::vector<Shape> blocks, marks;
    std::vector<Box> swatches;        // the legend's
    std::vector<Text> texts;
    std::vector<Segment> leaders;
    std::vector<std::string> notes;
};

inline std::string attribute(const std::string& element, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(element, m, std::regex(" " + name + "=\"([^\"]*)\""))) return "";
    return m[1];
}

inline std::string unescaped(std::string s)
{
    s = std::regex_replace(s, std::regex("<[^>]*>"), "");
    for (auto [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
        s = std::regex_replace(s, std::regex(entity), c);
    return s;
}

// The box of a text at (x, y) on its baseline; the address column is
// monospace, 11 px, its texts ending at x (the picture's style sheet).
inline Box text_box(const Text& t, const std::string& element)
{
    bool mono = t.cls == "address";
    std::string size = attribute(element, "font-size");
    double em = mono ? 11 : size.empty() ? 12 : std::stod(size);
    double bold = attribute(element, "font-weight") == "bold" ? 1.2 : 1;
    double width = 0;
    for (char c : t.content) {
        if (mono) width += 0.61;
        else if (std::strchr("MWmw%@&+=<>~#", c)) width += 1.0 * bold;
        else if (std::isupper(uint8_t(c)) || std::isdigit(uint8_t(c)) || c == '?') width += 0.8 * bold;
        else if (std::islower(uint8_t(c))) width += 0.66 * bold;
        else width += 0.5 * bold;
    }
    width *= em;
    double left = mono ? t.x - width : t.x;
    return {left, t.y - 0.8 * em, left + width, t.y + 0.25 * em};
}

inline Picture parse_svg(const std::string& svg)
{
    Picture picture;
    std::smatch m;
    if (std::regex_search(svg, m, std::regex("<svg [^>]*width=\"([0-9.]+)\" height=\"([0-9.]+)\""))) {
        picture.width = std::stod(m[1]);
        picture.height = std::stod(m[2]);
    }
    static const std::regex rect("<rect [^>]*>");
    for (std::sregex_iterator it(svg.begin(), svg.end(), rect), end; it != end; ++it) {
        std::string element = (*it)[0];
        if (attribute(element, "x").empty()) continue;   // the background, a pattern's tile
        Shape s;
        s.kind = attribute(element, "data-kind");
        s.mcb = attribute(element, "data-mcb");
        s.fill = attribute(element, "fill");
        s.x = std::stod(attribute(element, "x"));
        s.y = std::stod(attribute(element, "y"));
        s.width = std::stod(attribute(element, "width"));
        s.height = std::stod(attribute(element, "height"));
        std::string cls = attribute(element, "class");
        if (cls.empty()) {
            picture.swatches.push_back(s.box());
            continue;
        }
        s.start = hex(attribute(element, "data-start"));
        s.end = hex(attribute(element, "data-end"));
        (cls == "block" ? picture.blocks : picture.marks).push_back(s);
    }
    static const std::regex text("<text([^>]*)>(.*?)</text>");
    for (std::sregex_iterator it(svg.begin(), svg.end(), text), end; it != end; ++it) {
        std::string element = (*it)[1];
        Text t;
        t.cls = attribute(element, "class");
        t.content = unescaped((*it)[2]);
        t.x = std::stod(attribute(element, "x"));
        t.y = std::stod(attribute(element, "y"));
        t.box = text_box(t, element);
        picture.texts.push_back(t);
        if (t.cls == "note") picture.notes.push_back(t.content);
    }
    static const std::regex leader("<polyline class=\"leader\" points=\"([^\"]*)\"");
    static const std::regex point("([0-9.]+),([0-9.]+)");
    for (std::sregex_iterator it(svg.begin(), svg.end(), leader), end; it != end; ++it) {
        std::string points = (*it)[1];
        std::vector<std::pair<double, double>> p;
        for (std::sregex_iterator q(points.begin(), points.end(), point); q != std::sregex_iterator(); ++q)
            p.push_back({std::stod((*q)[1]), std::stod((*q)[2])});
        for (size_t i = 1; i < p.size(); ++i)
            picture.leaders.push_back({p[i - 1].first, p[i - 1].second, p[i].first, p[i].second});
    }
    return picture;
}

// The picture as rsvg-convert renders it, in RGBA.
struct Rendering {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgba;

    std::string colour_at(double x, double y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return "outside the picture";
        size_t i = (size_t(y) * width + size_t(x)) * 4;
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", rgba[i], rgba[i + 1], rgba[i + 2]);
        return text;
    }
};

inline Rendering render(const TempDir& t, const std::string& svg)
{
    write_file(t / "map.svg", svg);
    std::string command = "rsvg-convert " + (t / "map.svg").string() + " -o " + (t / "map.png").string() + " 2>" +
                          (t / "rsvg.err").string();
    int status = std::system(command.c_str());
    if (status != 0) throw std::runtime_error("rsvg-convert failed: " + read_file(t / "rsvg.err"));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, (t / "map.png").c_str()))
        throw std::runtime_error(std::string("not a PNG: ") + image.message);
    image.format = PNG_FORMAT_RGBA;
    Rendering r;
    r.width = image.width;
    r.height = image.height;
    r.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, r.rgba.data(), 0, nullptr))
        throw std::runtime_error(std::string("unreadable PNG: ") + image.message);
    return r;
}

// A block carved out of free memory: its owner and size in paragraphs.
struct Carved {
    uint16_t owner, paragraphs;
};

// The blocks given, in order, carved out of the free memory a builder
// machine's chain ends with (after the shell), the rest left free as the
// last block; their segments.
inline std::vector<uint16_t> carve_free_memory(model::Machine& m, const std::vector<Carved>& blocks)
{
    using namespace model;
    Memory& memory = m.memory;
    McbBlock last{};
    walk_mcbs(memory, memory.peek(m.config.list_of_lists, ListOfLists::first_mcb_seg), [&](const McbBlock& b) {
        last = b;
        return true;
    });
    uint16_t seg = last.seg, end = uint16_t(last.seg + 1 + last.size);
    auto block = [&](uint8_t type, uint16_t owner, uint16_t size) {
        memory.poke(segment_record(seg), Mcb::mcb_type, type);
        memory.poke(segment_record(seg), Mcb::mcb_owner, owner);
        memory.poke(segment_record(seg), Mcb::mcb_size, size);
    };
    std::vector<uint16_t> segments;
    for (const Carved& c : blocks) {
        block(Mcb::MORE, c.owner, c.paragraphs);
        segments.push_back(seg);
        seg = uint16_t(seg + 1 + c.paragraphs);
    }
    block(Mcb::LAST, Mcb::OWNER_FREE, uint16_t(end - seg - 1));
    return segments;
}

// A builder machine whose free memory after the shell is cut into COUNT
// small blocks, by turns the shell's data, free and DOS's, then the rest
// free; the middle one holds a system file table block of three entries
// that the last block of the chain leads to.
inline fs::path long_chain_machine(const TempDir& t, Version version, const model::BuildOptions& options, unsigned count)
{
    using namespace model;
    fs::path dir = build(t, version, options);
    auto m = Machine::open(dir);
    Memory& memory = m->memory;
    const uint16_t owners[] = {m->config.shell_psp, Mcb::OWNER_FREE, Mcb::OWNER_DOS};
    std::vector<Carved> blocks;
    for (unsigned i = 0; i < count; ++i)
        blocks.push_back(i == count / 2 ? Carved{m->config.shell_psp, 12}   // 6 + 3 * 59 bytes
                                        : Carved{owners[i % 3], uint16_t(1 + i % 3)});
    std::vector<uint16_t> segments = carve_free_memory(*m, blocks);
    if (count) {
        FarPtr sft = far_ptr(uint16_t(segments[count / 2] + 1), 0);
        FarPtr at = memory.peek(m->config.list_of_lists, ListOfLists::first_sft_block);
        for (FarPtr next; ptr_off(next = memory.peek(at, SftBlock::next_block)) != 0xFFFF;) at = next;
        memory.poke(at, SftBlock::next_block, sft);
        memory.poke(sft, SftBlock::next_block, far_ptr(0xFFFF, 0xFFFF));
        memory.poke(sft, SftBlock::entry_count, uint16_t(3));
    }
    m->save();
    return dir;
}

// A machine the picture is drawn of, by a name that says what it shows.
struct DrawnMachine {
    std::string name;
    Version version;
    model::BuildOptions options;
    unsigned chain = 0;   // blocks cut from the free memory after the shell
    std::string show_options;   // of show --svg

    fs::path make(const TempDir& t) const
    {
        return chain ? long_chain_machine(t, version, options, chain) : build(t, version, options);
    }
};

inline void PrintTo(const DrawnMachine& m, std::ostream* out) { *out << m.name; }

// Every version with files left open where it can, then the most tables
// DOS keeps close together (a drive parameter block for each of 26 drives,
// FILES=255) and a long chain of blocks.
inline std::vector<DrawnMachine> drawn_machines()
{
    std::vector<DrawnMachine> machines;
    for (Version v : ALL_VERSIONS) {
        model::BuildOptions o;
        if (v.major >= 3)
            o.leftovers = {{model::Leftover::resident, "C:\\TSR.DAT"}, {model::Leftover::leaked, "C:\\LEAKED.TMP"}};
        machines.push_back({"DOS_" + v.name(), v, o});
    }
    model::BuildOptions all_drives;
    all_drives.files = 255;
    all_drives.drives.clear();
    for (char c = 'A'; c <= 'Z'; ++c) all_drives.drives.push_back(c);
    machines.push_back({"DOS_6_22_with_26_drives_and_FILES_255", {6, 22}, all_drives});
    machines.push_back({"DOS_2_11_with_26_drives", {2, 11}, all_drives});
    machines.push_back({"DOS_5_00_with_a_chain_of_300_blocks", {5, 0}, {}, 300});
    return machines;
}

// The same machines drawn to scale.
inline std::vector<DrawnMachine> linear_machines()
{
    std::vector<DrawnMachine> machines = drawn_machines();
    for (DrawnMachine& m : machines) {
        m.name += "_to_scale";
        m.show_options = "--scale linear";
    }
    return machines;
}

}  // namespace testing_model
