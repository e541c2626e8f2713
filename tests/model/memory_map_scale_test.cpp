// dosmachine show --svg --scale linear: a bar true to scale, 1 px for each
// 256 bytes, each block's label joined to its block by a leader; the default
// scale as it was; and the values --scale refuses.
#include <algorithm>
#include <cmath>

#include "tests/model/picture.h"

using namespace testing_model;

namespace {

class ToScale : public ::testing::TestWithParam<DrawnMachine> {};

TEST_P(ToScale, EveryByteTheSameHeightAndEachLabelJoinedToItsBlock)
{
    TempDir t;
    Result r = dosmachine(t, "show --svg --scale linear " + GetParam().make(t).string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 px of the bar for each 256 bytes"), std::string::npos) << "the legend does not state the scale";
    Picture picture = parse_svg(r.out);
    ASSERT_FALSE(picture.blocks.empty());
    const double top = picture.blocks.front().y;
    const Shape& last = picture.blocks.back();
    EXPECT_NEAR(last.y + last.height - top, 4096, 0.02) << "the first MiB is 4096 px";
    for (const Shape& box : picture.blocks) {
        SCOPED_TRACE(box.kind + " at " + std::to_string(box.start));
        EXPECT_NEAR(box.y - top, box.start / 256.0, 0.02);
        EXPECT_NEAR(box.height, (box.end - box.start) / 256.0, 0.02);
    }
    for (const Shape& mark : picture.marks) {
        SCOPED_TRACE(mark.kind + " at " + std::to_string(mark.start));
        EXPECT_NEAR(mark.y - top, mark.start / 256.0, 0.02);
    }

    // Each box's label begins with the box's address, and a leader from the
    // bar's right edge, level with the box, ends at it.
    const double bar_right = picture.blocks.front().x + picture.blocks.front().width;
    double previous = 0;
    for (const Shape& box : picture.blocks) {
        char address[16];
        std::snprintf(address, sizeof address, "%04X:%04X ", box.start >> 4, box.start & 15);
        SCOPED_TRACE(address);
        auto label = std::find_if(picture.texts.begin(), picture.texts.end(), [&](const Text& text) {
            return text.cls == "label" && text.content.rfind(address, 0) == 0;
        });
        ASSERT_NE(label, picture.texts.end()) << "no label";
        EXPECT_GE(label->box.top, box.y - 0.01) << "a label above its box";
        EXPECT_GT(label->y, previous) << "labels out of address order";
        previous = label->y;
        bool joined = false;
        for (auto at = picture.leaders.begin(); at != picture.leaders.end() && !joined; ++at) {
            if (std::abs(at->x1 - bar_right) >= 0.06 || at->y1 < box.y - 0.01 || at->y1 > box.y + box.height + 0.01)
                continue;
            auto end = at;
            while (end + 1 != picture.leaders.end() && end[1].x1 == end->x2 && end[1].y1 == end->y2) ++end;
            joined = end->x2 < label->box.left && label->box.left - end->x2 < 8 && end->y2 > label->box.top &&
                     end->y2 < label->box.bottom;
        }
        EXPECT_TRUE(joined) << "no leader from the box to its label";
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, ToScale, ::testing::ValuesIn(drawn_machines()),
                         [](const auto& info) { return info.param.name; });

// Without --scale, and with --scale log, the picture is the one it was.
TEST(PictureScale, TheDefaultIsTheLogScale)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    Result plain = dosmachine(t, "show --svg " + dir.string());
    Result log = dosmachine(t, "show --svg --scale log " + dir.string());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(log.out, plain.out);
    EXPECT_NE(plain.out.find("16 px higher for each doubling of its size"), std::string::npos);
}

// A scale that is none, or a scale without the picture, is refused in one
// line that names the option, with status 2 and nothing on standard output.
TEST(PictureScale, RefusedValuesNameTheOption)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    struct Case {
        const char* args;
        const char* line;
    } cases[] = {
        {"--svg --scale logarithmic", "--scale: \"logarithmic\" is not log or linear"},
        {"--svg --scale LINEAR", "--scale: \"LINEAR\" is not log or linear"},
        {"--svg --scale ''", "--scale: \"\" is not log or linear"},
        {"--scale linear", "--scale: scales the picture: give --svg with it"},
        {"--json --scale linear", "--scale: scales the picture: give --svg with it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = dosmachine(t, "show " + std::string(c.args) + " " + dir.string());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("dosmachine: ") + c.line + " (see --help)\n");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
