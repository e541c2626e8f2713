// dosmachine show --svg: labels that nothing crosses and a scale that keeps
// the first tens of KiB readable, read from the file's geometry, and the
// rendering showing nothing outside it.
#include <algorithm>
#include <cmath>

#include "tests/model/picture.h"

using namespace testing_model;

namespace {

std::string where(const Box& b)
{
    char text[96];
    std::snprintf(text, sizeof text, "(%.1f,%.1f)-(%.1f,%.1f)", b.left, b.top, b.right, b.bottom);
    return text;
}

class LabelsOf : public ::testing::TestWithParam<DrawnMachine> {
protected:
    void SetUp() override
    {
        Result drawn = dosmachine(t, "show --svg " + GetParam().show_options + " " + GetParam().make(t).string());
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        svg = drawn.out;
        picture = parse_svg(svg);
        ASSERT_FALSE(picture.blocks.empty());
    }

    TempDir t;
    std::string svg;
    Picture picture;
};

// No two texts share a pixel, none lies on the bar, a mark or a legend
// swatch, none runs off the page, and no leader passes through a text.
TEST_P(LabelsOf, NothingCrossesALabel)
{
    const auto& texts = picture.texts;
    ASSERT_FALSE(picture.leaders.empty());
    Box page{0, 0, picture.width, picture.height};
    for (size_t i = 0; i < texts.size(); ++i) {
        const Text& a = texts[i];
        SCOPED_TRACE("\"" + a.content + "\" at " + where(a.box));
        EXPECT_TRUE(a.box.left >= 0 && a.box.top >= 0 && a.box.right <= page.right && a.box.bottom <= page.bottom);
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE(a.box.overlaps(texts[j].box)) << "\"" << texts[j].content << "\" at " << where(texts[j].box);
        for (const auto* shapes : {&picture.blocks, &picture.marks})
            for (const Shape& s : *shapes)
                EXPECT_FALSE(a.box.overlaps(s.box())) << s.kind << " at " << where(s.box());
        for (const Box& swatch : picture.swatches) EXPECT_FALSE(a.box.overlaps(swatch)) << "swatch " << where(swatch);
        for (const Segment& l : picture.leaders)
            EXPECT_FALSE(l.crosses(a.box)) << "leader " << where({l.x1, l.y1, l.x2, l.y2});
    }
}

// Each mark has its label, in the mark's colour, joined to it by a leader
// that starts at the mark's edge beside the bar.
TEST_P(LabelsOf, EachMarkBesideTheBarJoinedToItsLabel)
{
    double bar_right = picture.blocks.front().x + picture.blocks.front().width;
    size_t labels = std::count_if(picture.texts.begin(), picture.texts.end(),
                                  [](const Text& text) { return text.cls == "mark-label"; });
    EXPECT_EQ(labels, picture.marks.size());
    for (const Shape& mark : picture.marks) {
        SCOPED_TRACE(mark.kind + " at " + where(mark.box()));
        EXPECT_GT(mark.x, bar_right) << "a mark on the bar";
        auto leader = std::find_if(picture.leaders.begin(), picture.leaders.end(), [&](const Segment& l) {
            return std::abs(l.x1 - (mark.x + mark.width)) < 0.06 && l.y1 >= mark.y - 0.01 && l.y1 <= mark.y + mark.height + 0.01;
        });
        ASSERT_NE(leader, picture.leaders.end()) << "no leader leaves the mark";
        // Its last segment ends at a label's left edge, on the label's line.
        auto next = leader;
        while (next + 1 != picture.leaders.end() && next[1].x1 == next->x2 && next[1].y1 == next->y2) ++next;
        auto label = std::find_if(picture.texts.begin(), picture.texts.end(), [&](const Text& text) {
            return text.cls == "mark-label" && next->x2 < text.box.left && text.box.left - next->x2 < 8 &&
                   next->y2 > text.box.top && next->y2 < text.box.bottom;
        });
        EXPECT_NE(label, picture.texts.end()) << "the leader ends at " << next->x2 << "," << next->y2 << ", at no label";
    }
}

// Everything the rendering shows lies inside a rectangle, a text's box or
// on a leader of the file: the boxes above hold what is drawn.
TEST_P(LabelsOf, TheRenderingDrawsNothingOutsideTheGeometry)
{
    Rendering r = render(t, svg);
    std::vector<Box> boxes = picture.swatches;
    for (const auto* shapes : {&picture.blocks, &picture.marks})
        for (const Shape& s : *shapes) boxes.push_back(s.box());
    for (const Text& text : picture.texts) boxes.push_back(text.box);
    size_t stray = 0;
    std::string first;
    for (unsigned y = 0; y < r.height; ++y)
        for (unsigned x = 0; x < r.width; ++x) {
            const uint8_t* p = &r.rgba[(size_t(y) * r.width + x) * 4];
            if (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) continue;
            double cx = x + 0.5, cy = y + 0.5;
            if (std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.holds(cx, cy, 1); })) continue;
            if (std::any_of(picture.leaders.begin(), picture.leaders.end(),
                            [&](const Segment& l) { return l.distance(cx, cy) < 1.5; }))
                continue;
            if (stray++ == 0) first = std::to_string(x) + "," + std::to_string(y) + " " + r.colour_at(x, y);
        }
    EXPECT_EQ(stray, 0u) << "drawn outside every shape and text, first at " << first;
    // And each text is drawn: ink inside its box.
    for (const Text& text : picture.texts) {
        bool ink = false;
        for (double y = text.box.top; y < text.box.bottom && !ink; ++y)
            for (double x = text.box.left; x < text.box.right && !ink; ++x) ink = r.colour_at(x, y) != "#ffffff";
        EXPECT_TRUE(ink) << "\"" << text.content << "\" not drawn at " << where(text.box);
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, LabelsOf, ::testing::ValuesIn(drawn_machines()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(ToScale, LabelsOf, ::testing::ValuesIn(linear_machines()),
                         [](const auto& info) { return info.param.name; });

// The scale the legend states: each piece of the bar between two places
// where a box or a marked table begins is 16 * log2(1 + bytes / 256) px
// high, and no lower than a line (15 px) for each label beginning there.
double documented_height(uint32_t bytes, unsigned labels)
{
    return std::max(15.0 * labels, 16 * std::log2(1 + bytes / 256.0));
}

class ScaleOf : public LabelsOf {};

TEST_P(ScaleOf, PiecesAsTheLegendSays)
{
    EXPECT_NE(svg.find("16 px higher for each doubling of its size (16 x log2(1 + bytes / 256))"), std::string::npos)
        << "the legend does not state the scale";
    // A box with no table marked in it is one piece with its label, of one
    // line or more (the vectors and files of a program's block under it).
    size_t unmarked = 0;
    for (const Shape& box : picture.blocks) {
        if (std::any_of(picture.marks.begin(), picture.marks.end(),
                        [&](const Shape& m) { return m.start >= box.start && m.start < box.end; }))
            continue;
        ++unmarked;
        unsigned lines = unsigned(std::count_if(picture.texts.begin(), picture.texts.end(), [&](const Text& text) {
            return (text.cls == "label" || text.cls == "detail") && text.box.top >= box.y &&
                   text.box.top < box.y + box.height;
        }));
        EXPECT_GE(lines, 1u) << box.kind << " at " << std::hex << box.start;
        EXPECT_NEAR(box.height, documented_height(box.end - box.start, lines), 0.02)
            << box.kind << " at " << std::hex << box.start;
    }
    EXPECT_GT(unmarked, 3u);
}

// The first tens of KiB, where DOS and the programs are, take more of the
// bar than the free memory and the upper area after them.
TEST_P(ScaleOf, TheDosAreaDrawnLargerThanFreeMemory)
{
    double used = 0, rest = 0;
    auto first_free = std::find_if(picture.blocks.begin(), picture.blocks.end(),
                                   [](const Shape& s) { return s.kind == "free"; });
    ASSERT_NE(first_free, picture.blocks.end());
    for (auto box = picture.blocks.begin(); box != picture.blocks.end(); ++box)
        (box < first_free ? used : rest) += box->height;
    EXPECT_GT(used, rest);
    EXPECT_LT(first_free->start, 0x20000u) << "the machine keeps more than 128 KiB below its free memory";
}

std::vector<DrawnMachine> builder_machines()
{
    std::vector<DrawnMachine> machines = drawn_machines();
    machines.erase(std::remove_if(machines.begin(), machines.end(), [](const DrawnMachine& m) { return m.chain != 0; }),
                   machines.end());
    return machines;
}

INSTANTIATE_TEST_SUITE_P(Machines, ScaleOf, ::testing::ValuesIn(builder_machines()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
