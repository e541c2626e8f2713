// dosmachine's reports within one bound whatever the machine, in every form,
// and output that cannot be written taken as the failure it is.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include "model/machine.h"
#include "records/list_of_lists.h"
#include "records/mcb.h"
#include "records/psp.h"
#include "records/sft.h"
#include "tests/model/helpers.h"

using namespace testing_model;
using namespace model;

namespace {

constexpr uint64_t BOUND = 16 * 1024 * 1024;
constexpr unsigned PROCESSES = 1900;

// The builder's 5.00 with its free memory at the end made into a table of
// 255 handles (every one naming the entry `sfn`), an environment of eight
// long strings and PROCESSES processes that all use both: every report of
// it passes the bound, and a diff of two such machines with different
// entries differs in every handle.
fs::path crowded(const TempDir& t, const std::string& name, uint8_t sfn)
{
    fs::path dir = t / name;
    BuildOptions o;
    o.dos_major = 5;
    o.dos_minor = 0;
    build_machine(dir, o);
    auto m = Machine::open(dir);
    Memory& mem = m->memory;
    uint16_t seg = mem.peek(m->config.list_of_lists, ListOfLists::first_mcb_seg);
    while (mem.peek(segment_record(seg), Mcb::mcb_type) == Mcb::MORE)
        seg = uint16_t(seg + 1 + mem.peek(segment_record(seg), Mcb::mcb_size));
    uint32_t end = uint32_t(seg) + 1 + mem.peek(segment_record(seg), Mcb::mcb_size);
    auto block = [&](uint16_t at, uint16_t owner, uint16_t size, bool last) {
        mem.poke(segment_record(at), Mcb::mcb_type, last ? Mcb::LAST : Mcb::MORE);
        mem.poke(segment_record(at), Mcb::mcb_owner, owner);
        mem.poke(segment_record(at), Mcb::mcb_size, size);
    };
    // The table, in a block of the shell's.
    block(seg, m->config.shell_psp, 16, false);
    FarPtr table = far_ptr(uint16_t(seg + 1), 0);
    for (uint16_t h = 0; h < 255; ++h) mem.poke8(ptr_add(table, h), sfn);
    // The environment, in another.
    constexpr uint16_t ENV_PARAGRAPHS = 102;
    block(uint16_t(seg + 17), m->config.shell_psp, ENV_PARAGRAPHS, false);
    FarPtr env = far_ptr(uint16_t(seg + 18), 0);
    for (uint16_t i = 0; i < 8 * 201; ++i) mem.poke8(ptr_add(env, i), i % 201 == 200 ? 0 : i % 201 == 3 ? '=' : 'A');
    mem.poke8(ptr_add(env, 8 * 201), 0);
    uint16_t at = uint16_t(seg + 18 + ENV_PARAGRAPHS);
    for (unsigned n = 0; n < PROCESSES; ++n, at = uint16_t(at + 17)) {
        uint16_t psp = uint16_t(at + 1);
        block(at, psp, 16, false);
        FarPtr p = segment_record(psp);
        for (uint16_t i = 0; i < Psp::size; ++i) mem.poke8(ptr_add(p, i), 0);
        mem.poke(p, Psp::int20_opcode, Psp::INT20);
        mem.poke(p, Psp::end_segment, uint16_t(psp + 16));
        mem.poke(p, Psp::parent_psp, m->config.shell_psp);
        mem.poke(p, Psp::env_segment, ptr_seg(env));
        mem.poke(p, Psp::handle_count, 255);
        mem.poke(p, Psp::handle_table, table);
    }
    if (end <= uint32_t(at) + 1) throw std::runtime_error("no room for the processes");
    block(at, Mcb::OWNER_FREE, uint16_t(end - at - 1), true);
    m->save();
    return dir;
}

// The builder's 5.00 whose system file table goes on, past its two blocks,
// in `blocks` blocks of no entries laid one after another in free memory:
// each is a table the picture marks.
fs::path many_sft_blocks(const TempDir& t, unsigned blocks)
{
    return build_planted(t, [&](Machine& m) {
        FarPtr second = far_ptr(0x0B1F, 0);
        FarPtr at = far_ptr(0x2000, 0);
        m.memory.poke(second, SftBlock::next_block, at);
        for (unsigned n = 0; n < blocks; ++n) {
            FarPtr next = far_ptr(uint16_t(0x2000 + (n + 1) * 6 / 16), uint16_t((n + 1) * 6 % 16));
            m.memory.poke(at, SftBlock::next_block, n + 1 < blocks ? next : far_ptr(0xFFFF, 0xFFFF));
            m.memory.poke(at, SftBlock::entry_count, 0);
            at = next;
        }
    });
}

bool ends_with(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

class ReportBound : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        t_ = new TempDir;
        a_ = crowded(*t_, "a", 0);
        b_ = crowded(*t_, "b", 1);
        TempDir* picture = new TempDir;
        pictures_.reset(picture);
        c_ = many_sft_blocks(*picture, 60000);
    }
    static void TearDownTestSuite() { delete t_; pictures_.reset(); }

    static TempDir* t_;
    static std::unique_ptr<TempDir> pictures_;
    static fs::path a_, b_, c_;
};

TempDir* ReportBound::t_;
fs::path ReportBound::a_;
fs::path ReportBound::b_;
fs::path ReportBound::c_;
std::unique_ptr<TempDir> ReportBound::pictures_;

// Every form ends within the bound, whole lines or a document that parses,
// saying where it was cut, with status 2 and one line on standard error.
TEST_F(ReportBound, EveryFormOfAReportPastTheBoundIsCutAndSaysSo)
{
    const std::string a = "'" + a_.string() + "'", b = "'" + b_.string() + "'", c = "'" + c_.string() + "'";
    struct Case {
        std::string command;
        enum Form { text, json, svg } form;
    } cases[] = {
        {"show " + a, Case::text},
        {"show --json " + a, Case::json},
        {"diff " + a + " " + b, Case::text},
        {"diff --json " + a + " " + b, Case::json},
        {"show --svg " + c, Case::svg},
        {"show --svg --scale linear " + c, Case::svg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TempDir out;
        Result r = dosmachine(out, c.command);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("bound of 16777216 bytes"), std::string::npos) << r.err;
        EXPECT_LE(r.out.size(), BOUND + 4096);
        EXPECT_GT(r.out.size(), BOUND / 2) << "the report stops near the bound, not at its first table";
        if (c.form == Case::text) {
            EXPECT_TRUE(ends_with(r.out, "\nreport: more than 16777216 bytes: the report is cut here\n"))
                << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
            continue;
        }
        if (c.form == Case::svg) {
            write_file(out / "map.svg", r.out);
            EXPECT_EQ(sh(out, "xmllint --noout '" + (out / "map.svg").string() + "'").status, 0) << "well-formed";
            EXPECT_NE(r.out.find(">more than 16777216 bytes: the report is cut here</text>\n</svg>\n"), std::string::npos)
                << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
            continue;
        }
        nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
        EXPECT_EQ(doc.value("cut", ""), "more than 16777216 bytes: the report is cut here");
        if (doc.contains("processes")) {
            EXPECT_LT(doc["processes"].size(), PROCESSES);
            EXPECT_FALSE(doc.contains("vectors")) << "nothing after the cut";
        } else {
            EXPECT_TRUE(doc["tables_differ"].get<bool>());
            EXPECT_GT(doc["differences"].size(), 0u);
            EXPECT_FALSE(doc.contains("bytes")) << "nothing after the cut";
        }
    }
}

// A report within the bound has no "cut": the field means what it says.
TEST_F(ReportBound, AReportWithinTheBoundIsWhole)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    for (const char* command : {"show --json ", "diff --json "}) {
        SCOPED_TRACE(command);
        std::string args = std::string(command) + "'" + dir.string() + "'";
        if (std::string(command) == "diff --json ") args += " '" + dir.string() + "'";
        Result r = dosmachine(t, args);
        EXPECT_EQ(r.status, 0) << r.err;
        nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_FALSE(doc.contains("cut"));
    }
}

}  // namespace
