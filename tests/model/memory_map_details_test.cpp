// dosmachine show --svg: what a block's label says beyond its owner, read
// from machines made to show it: sizes from 1 KiB on with their KiB, the
// interrupt vectors that point into a program's blocks, and the files a
// program's handles hold.
#include <algorithm>
#include <cmath>
#include <regex>

#include "records/ownership.h"
#include "tests/model/picture.h"

using namespace model;
using namespace testing_model;

namespace {

// The lines of the label of the box whose memory control block is at mcb:
// its first (at the box's top) and the lines under it.
std::vector<std::string> label_of(const Picture& picture, uint16_t mcb)
{
    char seg[8];
    std::snprintf(seg, sizeof seg, "%04X", mcb);
    auto box = std::find_if(picture.blocks.begin(), picture.blocks.end(), [&](const Shape& s) { return s.mcb == seg; });
    if (box == picture.blocks.end()) {
        ADD_FAILURE() << "no box for " << seg;
        return {""};
    }
    std::vector<Text> column;
    for (const Text& text : picture.texts)
        if (text.cls == "label" || text.cls == "detail") column.push_back(text);
    std::stable_sort(column.begin(), column.end(), [](const Text& a, const Text& b) { return a.y < b.y; });
    auto first = std::find_if(column.begin(), column.end(), [&](const Text& text) {
        return text.cls == "label" && text.box.top >= box->y && text.box.bottom <= box->y + 15;
    });
    if (first == column.end()) {
        ADD_FAILURE() << "no label at the top of " << seg;
        return {""};
    }
    std::vector<std::string> lines{first->content};
    for (auto next = first + 1; next != column.end() && next->cls == "detail"; ++next) lines.push_back(next->content);
    return lines;
}

std::vector<std::string> under(std::vector<std::string> lines)
{
    lines.erase(lines.begin());
    return lines;
}

Picture drawn(const TempDir& t, const fs::path& dir, const std::string& options = "")
{
    Result r = dosmachine(t, "show --svg " + options + " " + dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    write_file(t / "map.svg", r.out);
    Result lint = sh(t, "xmllint --noout " + (t / "map.svg").string());
    EXPECT_EQ(lint.status, 0) << "not well-formed: " << lint.err;
    return parse_svg(r.out);
}

// The program that stays resident holding C:\TSR.DAT, its block and its
// environment's, found in the chain.
struct Resident {
    uint16_t psp = 0, paragraphs = 0, environment = 0;
};

Resident resident_of(const Machine& m)
{
    Resident r;
    walk_mcbs(m.memory, m.memory.peek(m.config.list_of_lists, ListOfLists::first_mcb_seg), [&](const McbBlock& b) {
        if (b.owner == b.data() && b.owner != m.config.shell_psp && is_psp(m.memory, b.owner)) {
            r.psp = b.owner;
            r.paragraphs = b.size;
            r.environment = m.memory.peek(segment_record(b.owner), Psp::env_segment);
        }
        return true;
    });
    return r;
}

fs::path resident_machine(const TempDir& t, Version v)
{
    BuildOptions o;
    o.leftovers = {{Leftover::resident, "C:\\TSR.DAT"}};
    return build(t, v, o);
}

// From 1 KiB on a size is given in KiB too, to a tenth, rounded, a whole
// number without ".0"; below 1 KiB in bytes alone.
TEST(PictureDetails, SizesFromOneKibOnWithTheirKib)
{
    struct Case {
        uint16_t paragraphs;
        const char* size;
    } cases[] = {
        {63, "1008 bytes"},
        {64, "1024 bytes (1 KiB)"},
        {65, "1040 bytes (1 KiB)"},          // 1.016
        {68, "1088 bytes (1.1 KiB)"},        // 1.0625
        {96, "1536 bytes (1.5 KiB)"},
        {165, "2640 bytes (2.6 KiB)"},       // 2.578
        {639, "10224 bytes (10 KiB)"},       // 9.984
        {4000, "64000 bytes (62.5 KiB)"},
    };
    TempDir t;
    fs::path dir = build(t, {5, 0});
    std::vector<uint16_t> segments;
    {
        auto m = Machine::open(dir);
        std::vector<Carved> blocks;
        for (const Case& c : cases) blocks.push_back({m->config.shell_psp, c.paragraphs});
        segments = carve_free_memory(*m, blocks);
        m->save();
    }
    Picture picture = drawn(t, dir);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].size);
        std::string label = label_of(picture, segments[i]).front();
        std::string size = std::string(" ") + cases[i].size;
        ASSERT_GE(label.size(), size.size()) << label;
        EXPECT_EQ(label.substr(label.size() - size.size()), size) << label;
    }
    // The areas every PC has: 256 vectors of 4 bytes, the BIOS's 256 bytes,
    // and 384 KiB from A000:0000 to 1 MiB.
    for (const auto& [starts, size] : {std::pair{"interrupt vectors", " 1024 bytes (1 KiB)"},
                                       {"BIOS data area", " 256 bytes"},
                                       {"upper area", " 393216 bytes (384 KiB)"}}) {
        auto text = std::find_if(picture.texts.begin(), picture.texts.end(), [&](const Text& x) {
            return x.cls == "label" && x.content.rfind(starts, 0) == 0;
        });
        ASSERT_NE(text, picture.texts.end()) << starts;
        EXPECT_EQ(text->content.substr(text->content.size() - std::strlen(size)), size) << text->content;
    }
}

// A vector that points into a block a program owns, past its header, is
// listed on that block in number order, twelve to a line; one that points
// at a header, past the block, into free memory or DOS's is not.
TEST(PictureDetails, TheVectorsThatPointIntoAProgramsBlocks)
{
    TempDir t;
    fs::path dir = resident_machine(t, {5, 0});
    Resident tsr;
    uint16_t dos_data = 0, shell = 0;
    {
        auto m = Machine::open(dir);
        tsr = resident_of(*m);
        ASSERT_NE(tsr.psp, 0);
        shell = m->config.shell_psp;
        walk_mcbs(m->memory, m->memory.peek(m->config.list_of_lists, ListOfLists::first_mcb_seg), [&](const McbBlock& b) {
            if (b.owner == Mcb::OWNER_DOS) dos_data = b.data();
            return true;
        });
        auto set = [&](uint8_t n, uint16_t seg, uint16_t off) { m->memory.poke_far(LowMemory::vector(n), far_ptr(seg, off)); };
        uint16_t end = uint16_t(tsr.psp + tsr.paragraphs);   // the paragraph after the block: the free block's header
        set(0x21, tsr.psp, 0x0100);
        set(0x08, uint16_t(tsr.psp + 2), 0);
        set(0x2F, uint16_t(tsr.psp - 1), 0x0010);       // the PSP's first byte, by another segment
        set(0x0B, uint16_t(end - 1), 0x000F);           // the block's last byte
        for (uint8_t n = 0xC0; n <= 0xC9; ++n) set(n, tsr.psp, uint16_t(0x200 + n));
        set(0x09, uint16_t(tsr.psp - 1), 0);            // its header
        set(0x0A, end, 0);                              // just past it
        set(0x61, uint16_t(end + 1), 0x40);             // into the free block
        set(0x62, dos_data, 0x10);                      // into DOS's data
        set(0x60, tsr.environment, 0x0004);             // into the program's environment
        m->save();
    }
    Picture picture = drawn(t, dir);
    EXPECT_EQ(under(label_of(picture, uint16_t(tsr.psp - 1))),
              (std::vector<std::string>{"hooks 08h 0Bh 21h 2Fh C0h C1h C2h C3h C4h C5h C6h C7h", "hooks C8h C9h",
                                        "open files: CON AUX PRN TSR.DAT"}));
    EXPECT_EQ(under(label_of(picture, uint16_t(tsr.environment - 1))), std::vector<std::string>{"hooks 60h"});
    // COMMAND.COM's resident part holds the handlers of INT 22h, 23h, 24h and 2Eh.
    EXPECT_EQ(under(label_of(picture, uint16_t(shell - 1))),
              (std::vector<std::string>{"hooks 22h 23h 24h 2Eh", "open files: CON AUX PRN"}));
    EXPECT_EQ(under(label_of(picture, uint16_t(tsr.psp + tsr.paragraphs))), std::vector<std::string>{});
    EXPECT_EQ(under(label_of(picture, uint16_t(dos_data - 1))), std::vector<std::string>{});
}

// A .COM run under the emulator that opens a file, points INT 60h at its
// own code (INT 21h AH=25h) and stays resident (AH=31h): its block says so.
TEST(PictureDetails, WhatAProgramKeepsWhenItStaysResident)
{
    const unsigned char code[] = {
        0xB4, 0x3C, 0x31, 0xC9,          // mov ah, 3Ch / xor cx, cx
        0xBA, 0x19, 0x01, 0xCD, 0x21,    // mov dx, name / int 21h: create C:\KEPT.TXT
        0xB8, 0x60, 0x25,                // mov ax, 2560h
        0xBA, 0x00, 0x01, 0xCD, 0x21,    // mov dx, 100h / int 21h: INT 60h at its start
        0xB8, 0x00, 0x31,                // mov ax, 3100h
        0xBA, 0x20, 0x00, 0xCD, 0x21,    // mov dx, 20h / int 21h: keep 32 paragraphs
    };
    static_assert(sizeof code == 0x19);
    TempDir t;
    fs::path dir = build(t, {5, 0});
    Result run = run_com(t, dir, std::string(reinterpret_cast<const char*>(code), sizeof code) + "C:\\KEPT.TXT" +
                                     std::string(1, '\0'));
    ASSERT_EQ(run.status, 0) << run.err;
    Picture picture = drawn(t, dir);
    std::smatch m;
    auto label = std::find_if(picture.texts.begin(), picture.texts.end(), [&](const Text& x) {
        return std::regex_match(x.content, m, std::regex("program: PSP ([0-9A-F]{4}), RUN 512 bytes"));
    });
    ASSERT_NE(label, picture.texts.end()) << "no label of the kept program's 32 paragraphs";
    uint16_t psp = uint16_t(hex(m[1]));
    EXPECT_EQ(under(label_of(picture, uint16_t(psp - 1))),
              (std::vector<std::string>{"hooks 60h", "open files: CON AUX PRN KEPT.TXT"}));
}

// Each program's open files, by its handles in order, each entry once: the
// shell's console, AUX and PRN (SFT entries 1, 0 and 2 on handles 0 to 4 in
// every version), and the resident program's file after them.
class OpenFilesOf : public ::testing::TestWithParam<Version> {};

TEST_P(OpenFilesOf, EachProgramsFilesByItsHandles)
{
    TempDir t;
    Version v = GetParam();
    fs::path dir = v.major >= 3 ? resident_machine(t, v) : build(t, v);
    Picture picture = drawn(t, dir);
    auto m = Machine::open(dir);
    EXPECT_EQ(under(label_of(picture, uint16_t(m->config.shell_psp - 1))).back(), "open files: CON AUX PRN");
    if (v.major < 3) return;
    Resident tsr = resident_of(*m);
    EXPECT_EQ(under(label_of(picture, uint16_t(tsr.psp - 1))), std::vector<std::string>{"open files: CON AUX PRN TSR.DAT"});
}

INSTANTIATE_TEST_SUITE_P(Versions, OpenFilesOf, ::testing::ValuesIn(ALL_VERSIONS),
                         [](const auto& info) { return "DOS_" + info.param.name(); });

// A handle that names an entry again lists it once; one past the table is
// said to be; a name with markup and a control byte stays text; many names
// go on over lines of at most 40 bytes.
TEST(PictureDetails, OpenFilesOnceEachEscapedAndOverLines)
{
    TempDir t;
    fs::path dir = resident_machine(t, {5, 0});
    Resident tsr;
    {
        auto m = Machine::open(dir);
        tsr = resident_of(*m);
        Layout layout = layout_for(5, 0);
        FarPtr handles = far_ptr(tsr.psp, 0x18);
        uint8_t kept = m->memory.peek8(ptr_add(handles, 5));
        FarPtr entry = sft_entry(*m, kept, layout.sft_entry_size);
        for (uint16_t i = 0; i < 11; ++i)
            m->memory.poke8(ptr_add(field_at(entry, layout.sft_name), i), uint8_t("A&B<\x07   T>\""[i]));
        m->memory.poke8(ptr_add(handles, 6), kept);   // the same entry again
        m->memory.poke8(ptr_add(handles, 7), 0xFE);   // past a table of 30
        m->save();
    }
    EXPECT_EQ(under(label_of(drawn(t, dir), uint16_t(tsr.psp - 1))),
              (std::vector<std::string>{"open files: CON AUX PRN A&B<\\x07.T>\"", "entry 254, beyond the table"}));

    // Thirteen handles more, each to an entry of its own named FILEnn.TXT.
    std::vector<std::string> names = {"CON", "AUX", "PRN", "A&B<\\x07.T>\""};
    {
        auto m = Machine::open(dir);
        Layout layout = layout_for(5, 0);
        for (uint8_t h = 7; h < 20; ++h) {
            uint8_t sfn = uint8_t(h + 3);
            m->memory.poke8(far_ptr(tsr.psp, uint16_t(0x18 + h)), sfn);
            char name[16];
            std::snprintf(name, sizeof name, "FILE%02u  TXT", unsigned(sfn));
            FarPtr entry = sft_entry(*m, sfn, layout.sft_entry_size);
            for (uint16_t i = 0; i < 11; ++i) m->memory.poke8(ptr_add(field_at(entry, layout.sft_name), i), uint8_t(name[i]));
            names.push_back(std::string(name, 6) + ".TXT");
        }
        m->save();
    }
    std::vector<std::string> lines = under(label_of(drawn(t, dir), uint16_t(tsr.psp - 1)));
    ASSERT_GT(lines.size(), 2u);
    std::string all;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_LE(lines[i].size(), 40u);
        EXPECT_EQ(lines[i].rfind("open files: ", 0) == 0, i == 0);
        all += (i ? " " : "") + lines[i];
    }
    std::string expected = "open files:";
    for (const std::string& name : names) expected += " " + name;
    EXPECT_EQ(all, expected);
}

}  // namespace
