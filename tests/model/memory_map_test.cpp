// dosmachine show --svg: the picture renders with Debian's rsvg-convert, and
// every box and mark lies where the machine's tables put it, as
// dosmachine show reports them: in the file's geometry and in the rendered
// pixels.
#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "tests/model/picture.h"

using namespace model;
using namespace testing_model;

namespace {

uint32_t linear(const std::string& seg, const std::string& off) { return hex(seg) * 16 + hex(off); }

// What dosmachine show reports: the memory control blocks with what they
// hold, and the tables with where they lie.
struct Tables {
    struct Block {
        uint32_t start, end;
        std::string kind, bytes;   // as the report gives the size
    };
    std::map<std::string, Block> blocks;           // by MCB segment
    std::optional<uint32_t> broken_at;
    std::vector<std::pair<std::string, uint32_t>> tables;   // kind, start
};

std::string kind_of(const std::string& holds)
{
    if (holds == "free memory") return "free";
    if (holds == "DOS system data") return "dos-data";
    if (holds.rfind("program, PSP", 0) == 0) return "program";
    if (holds.rfind("environment of", 0) == 0) return "environment";
    return "data";
}

Tables read_report(const std::string& report)
{
    Tables t;
    std::smatch m;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, std::regex("  ([0-9A-F]{4})  [MZ]     .{13}  ([0-9A-F]{4}) +([0-9]+)  .{8}  (.*)")))
            t.blocks[m[1]] = {hex(m[1]) * 16, std::min((hex(m[1]) + 1 + hex(m[2])) * 16, 0x100000u), kind_of(m[4]), m[3]};
        else if (std::regex_match(line, m, std::regex("  ([0-9A-F]{4})  chain broken: .*")))
            t.broken_at = hex(m[1]) * 16;
        else if (std::regex_match(line, m, std::regex("List of Lists at ([0-9A-F]{4}):([0-9A-F]{4})")))
            t.tables.push_back({"list-of-lists", linear(m[1], m[2])});
        else if (std::regex_match(line, m, std::regex("  block at ([0-9A-F]{4}):([0-9A-F]{4}): [0-9]+ entries")))
            t.tables.push_back({"sft", linear(m[1], m[2])});
        else if (std::regex_match(line, m, std::regex("Current directory structures: ([1-9][0-9]*) .* at "
                                                      "([0-9A-F]{4}):([0-9A-F]{4})")))
            t.tables.push_back({"cds", linear(m[2], m[3])});
        else if (std::regex_match(line, m, std::regex("  [A-Z]: ([0-9A-F]{4}):([0-9A-F]{4}) unit .*")))
            t.tables.push_back({"dpb", linear(m[1], m[2])});
    }
    return t;
}

// A label ends with the size the report gives, " 160 bytes", and from 1 KiB
// on with the KiB to a tenth: " 2624 bytes (2.6 KiB)", " 4096 bytes (4 KiB)".
void expect_size_ends(const std::string& label, const std::string& bytes)
{
    std::smatch m;
    ASSERT_TRUE(std::regex_search(label, m, std::regex(" ([0-9]+) bytes(?: \\(([0-9]+)(\\.[1-9])? KiB\\))?$"))) << label;
    EXPECT_EQ(m[1], bytes) << label;
    double size = std::stod(bytes);
    if (size < 1024) {
        EXPECT_FALSE(m[2].matched) << "KiB given below 1 KiB: " << label;
        return;
    }
    ASSERT_TRUE(m[2].matched) << "no KiB from 1 KiB on: " << label;
    double kib = std::stod(m[2].str() + m[3].str());
    EXPECT_LE(std::abs(kib - size / 1024), 0.05) << label;
}

// The picture of DIR against the report of DIR.
void expect_map_of(const fs::path& dir)
{
    TempDir t;
    Result shown = dosmachine(t, "show " + dir.string());
    ASSERT_EQ(shown.status, 0) << shown.err;
    Tables tables = read_report(shown.out);
    Result drawn = dosmachine(t, "show --svg " + dir.string());
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    Picture picture = parse_svg(drawn.out);
    Rendering rendering = render(t, drawn.out);
    ASSERT_EQ(rendering.width, unsigned(picture.width));
    ASSERT_EQ(rendering.height, unsigned(picture.height));

    // One bar from 0 to 1 MiB, in address order, the boxes one below the other.
    ASSERT_FALSE(picture.blocks.empty());
    EXPECT_EQ(picture.blocks.front().start, 0u);
    EXPECT_EQ(picture.blocks.back().end, 0x100000u);
    for (size_t i = 1; i < picture.blocks.size(); ++i) {
        EXPECT_EQ(picture.blocks[i].start, picture.blocks[i - 1].end) << "box " << i;
        EXPECT_NEAR(picture.blocks[i].y, picture.blocks[i - 1].y + picture.blocks[i - 1].height, 0.02) << "box " << i;
    }

    // Each memory control block the report lists, and no other, is a box,
    // labelled at its top with the size the report gives.
    size_t mcb_boxes = 0;
    for (const Shape& box : picture.blocks) {
        if (box.mcb.empty()) continue;
        ++mcb_boxes;
        auto it = tables.blocks.find(box.mcb);
        ASSERT_NE(it, tables.blocks.end()) << "a box for a block the report lacks: " << box.mcb;
        EXPECT_EQ(box.start, it->second.start) << box.mcb;
        EXPECT_EQ(box.end, it->second.end) << box.mcb;
        EXPECT_EQ(box.kind, it->second.kind) << box.mcb;
        auto label = std::find_if(picture.texts.begin(), picture.texts.end(), [&](const Text& text) {
            return text.cls == "label" && text.box.top >= box.y && text.box.bottom <= box.y + 15;
        });
        ASSERT_NE(label, picture.texts.end()) << "no label at the top of " << box.mcb;
        expect_size_ends(label->content, it->second.bytes);
    }
    EXPECT_EQ(mcb_boxes, tables.blocks.size());
    if (tables.broken_at) {
        auto broken = std::find_if(picture.blocks.begin(), picture.blocks.end(),
                                   [](const Shape& s) { return s.kind == "broken"; });
        ASSERT_NE(broken, picture.blocks.end()) << "no box for the broken chain";
        EXPECT_EQ(broken->start, *tables.broken_at);
    }

    // Each table is marked where it begins, inside the box that holds it.
    for (const auto& [kind, start] : tables.tables) {
        auto mark = std::find_if(picture.marks.begin(), picture.marks.end(),
                                 [&](const Shape& s) { return s.kind == kind && s.start == start; });
        ASSERT_NE(mark, picture.marks.end()) << "no mark of " << kind << " at " << std::hex << start;
        auto box = std::find_if(picture.blocks.begin(), picture.blocks.end(),
                                [&](const Shape& s) { return s.start <= start && start < s.end; });
        ASSERT_NE(box, picture.blocks.end());
        EXPECT_GE(mark->y, box->y - 0.01) << kind << " at " << std::hex << start;
        EXPECT_LE(mark->y, box->y + box->height) << kind << " at " << std::hex << start;
    }

    // Down the page in address order.
    std::vector<Shape> marks = picture.marks;
    std::stable_sort(marks.begin(), marks.end(), [](const Shape& a, const Shape& b) { return a.start < b.start; });
    for (size_t i = 1; i < marks.size(); ++i)
        EXPECT_GE(marks[i].y, marks[i - 1].y) << marks[i].kind << " at " << std::hex << marks[i].start;

    // The rendering shows each box and mark in its colour where the file
    // puts it.
    for (const auto* shapes : {&picture.blocks, &picture.marks})
        for (const Shape& s : *shapes) {
            if (s.fill.rfind("#", 0) != 0) continue;   // a pattern
            EXPECT_EQ(rendering.colour_at(s.x + s.width / 2, s.y + s.height / 2), s.fill)
                << s.kind << " at " << std::hex << s.start;
        }
}

class MapOf : public ::testing::TestWithParam<DrawnMachine> {};

TEST_P(MapOf, BlocksAndTablesWhereTheReportPutsThem)
{
    TempDir t;
    expect_map_of(GetParam().make(t));
}

INSTANTIATE_TEST_SUITE_P(Machines, MapOf, ::testing::ValuesIn(drawn_machines()),
                         [](const auto& info) { return info.param.name; });

// Damages the machine in DIR; gives the segment of the memory block after
// the shell's, which the damage is given too.
uint16_t damage_machine(const fs::path& dir, void (*damage)(Machine& m, uint16_t after_shell))
{
    auto machine = Machine::open(dir);
    uint16_t shell = machine->config.shell_psp;
    uint16_t after = uint16_t(shell + machine->memory.peek(Mcb::of_block(shell), Mcb::mcb_size));
    damage(*machine, after);
    machine->save();
    return after;
}

// Chains that do not end well: each drawn up to where it stops, the picture
// saying so in one note.
TEST(MemoryMap, ChainsThatDoNotEndAreDrawnUpToWhereTheyStop)
{
    struct Damage {
        const char* name;
        void (*apply)(Machine& m, uint16_t after_shell);
        const char* note;   // with %04X for the block after the shell's
    } damages[] = {
        {"a memory block's type byte 00",
         [](Machine& m, uint16_t after) { m.memory.poke(segment_record(after), Mcb::mcb_type, uint8_t(0)); },
         "memory control block chain broken at %04X:0000"},
        {"a memory block that runs past FFFF:0000",
         [](Machine& m, uint16_t after) {
             m.memory.poke(segment_record(after), Mcb::mcb_type, Mcb::MORE);
             m.memory.poke(segment_record(after), Mcb::mcb_size, uint16_t(0xFFFF));
         },
         "memory control block chain runs past memory after %04X:0000"},
        {"a system file table whose last block leads back to the first",
         [](Machine& m, uint16_t) {
             FarPtr first = m.memory.peek(m.config.list_of_lists, ListOfLists::first_sft_block);
             FarPtr last = first;
             for (FarPtr next; ptr_off(next = m.memory.peek(last, SftBlock::next_block)) != 0xFFFF;) last = next;
             m.memory.poke(last, SftBlock::next_block, first);
         },
         "system file table chain loops"},
        {"a drive parameter block that leads to itself",
         [](Machine& m, uint16_t) {
             FarPtr first = m.memory.peek(m.config.list_of_lists, ListOfLists::first_dpb);
             m.memory.poke(first, Dpb::next_dpb(m.config.dos_major), first);
         },
         "drive parameter block chain loops"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        TempDir t;
        fs::path dir = build(t, {5, 0});
        uint16_t after = damage_machine(dir, damage.apply);
        expect_map_of(dir);
        Result drawn = dosmachine(t, "show --svg " + dir.string());
        Picture picture = parse_svg(drawn.out);
        char note[128];
        std::snprintf(note, sizeof note, damage.note, after);
        ASSERT_EQ(picture.notes.size(), 1u);
        EXPECT_NE(picture.notes[0].find(note), std::string::npos) << picture.notes[0];
    }
}

// A broken memory block chain: after the last sound block, the rest of
// conventional memory is drawn as past the break.
TEST(MemoryMap, PastABrokenBlockChainUpToTheEndOfConventionalMemory)
{
    TempDir t;
    fs::path dir = build(t, {3, 30});
    uint16_t after = damage_machine(dir, [](Machine& m, uint16_t after) {
        m.memory.poke(segment_record(after), Mcb::mcb_type, uint8_t('x'));
    });
    Result drawn = dosmachine(t, "show --svg " + dir.string());
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    Picture picture = parse_svg(drawn.out);
    auto broken = std::find_if(picture.blocks.begin(), picture.blocks.end(),
                               [](const Shape& s) { return s.kind == "broken"; });
    ASSERT_NE(broken, picture.blocks.end());
    EXPECT_EQ(broken->start, uint32_t(after) * 16);
    EXPECT_EQ(broken->end, 0xA0000u);
    EXPECT_EQ(broken[-1].end, uint32_t(after) * 16) << "the last sound block ends where the break is";
}

}  // namespace
