// openlist: the names behind a process's handles, for its own PSP on every
// builder version, for the shell's PSP named by argument, and for crafted
// PSPs and tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

std::string handle_line(int h, const std::string& name)
{
    char text[64];
    std::snprintf(text, sizeof text, "%2d ==> %s\n", h, name.c_str());
    return text;
}

// What DOS opens at boot and the command interpreter passes on: handles 0 to 2
// on CON (SFT 1), 3 on AUX (SFT 0), 4 on PRN (SFT 2); the rest not open.
std::string inherited_handles()
{
    const char* boot[5] = {"CON        ", "CON        ", "CON        ", "AUX        ", "PRN        "};
    std::string text;
    for (int h = 0; h < 20; ++h)
        text += handle_line(h, h < 5 ? boot[h] : "UNKNOWN");
    return text;
}

constexpr uint16_t CRAFTED_PSP = SPARE_SEGMENT + 0x200;
constexpr FarPtr CRAFTED_TABLE = far_ptr(SPARE_SEGMENT + 0x300, 0x0010);
constexpr FarPtr BLOCK_A = far_ptr(SPARE_SEGMENT, 0x0000), BLOCK_B = far_ptr(SPARE_SEGMENT + 0x100, 0x0000);

// A PSP of our own with the given handle bytes, over a crafted table of two
// blocks: entries 0 to 2 in the first, 3 and 4 in the second. Under DOS 2 the
// bytes lie in the PSP itself, and the table at PSP:0034's pointer, which DOS
// 2 does not keep, names entry 0 for every handle.
void craft_process(MachineState& m, const std::vector<uint8_t>& handles, uint16_t count)
{
    const FarPtr psp = segment_record(CRAFTED_PSP);
    const bool dos2 = m.config.dos_major < 3;
    m.memory.poke(psp, Psp::int20_opcode, Psp::INT20);
    m.memory.poke(psp, Psp::handle_count, count);
    m.memory.poke(psp, Psp::handle_table, CRAFTED_TABLE);
    const FarPtr table = dos2 ? field_at(psp, Psp::default_handles) : CRAFTED_TABLE;
    if (dos2)
        for (uint16_t i = 0; i < 20; ++i)
            m.memory.poke8(ptr_add(CRAFTED_TABLE, i), 0);
    for (size_t i = 0; i < handles.size(); ++i)
        m.memory.poke8(ptr_add(table, uint16_t(i)), handles[i]);
    set_first_sft_block(m, BLOCK_A);
    craft_sft_block(m, BLOCK_A, BLOCK_B, {"FIRST   TXT", "SECOND  DAT", "THIRD   \0\0\0"});
    craft_sft_block(m, BLOCK_B, far_ptr(0xFFFF, 0xFFFF), {"FOURTH  BIN", "CON        "});
}

// A version's machine: the builder's, or for 7 and 8 (FreeDOS, the DOS of
// Windows 9x and ME) 6.22's tables reporting that version.
void set_version(Scenario& s, uint8_t major, uint8_t minor)
{
    s.build.dos_major = std::min<uint8_t>(major, 6);
    s.build.dos_minor = major > 6 ? 22 : minor;
    s.craft = [major, minor](MachineState& m) {
        m.config.dos_major = major;
        m.config.dos_minor = minor;
    };
}

Scenario crafted(const std::string& name, uint8_t major, const std::vector<uint8_t>& handles, uint16_t count,
                 const std::string& expected_lines)
{
    Scenario s;
    s.name = "openlist_" + name;
    s.program = "openlist";
    s.args = {hex4(CRAFTED_PSP)};
    uint8_t minor = major == 2 ? 11 : major == 3 ? 30 : major == 6 ? 22 : major == 7 ? 10 : 0;
    set_version(s, major, minor);
    s.craft = [major, minor, handles, count](MachineState& m) {
        m.config.dos_major = major;
        m.config.dos_minor = minor;
        craft_process(m, handles, count);
        // From DOS 4 on an entry is 59 bytes, its name at 20h: the second
        // entry's name lies 6 + 59 + 32 bytes into the block.
        if (major >= 4)
            EXPECT_EQ(m.memory.peek8(ptr_add(BLOCK_A, 6 + 59 + 0x20)), 'S');
    };
    s.out = "";
    s.err = "Files for " + hex4(CRAFTED_PSP) + "\n" + expected_lines;
    return s;
}

std::vector<Scenario> openlist_scenarios()
{
    std::vector<Scenario> all;
    // Every builder version, and 6.22's tables reporting 7.10, as FreeDOS and
    // the DOS of Windows 9x do. DOS 2 keeps the handles in the PSP itself.
    std::vector<Version> versions = builder_versions();
    versions.push_back({"7_10", 7, 10});
    for (const Version& v : versions) {
        Scenario own;
        own.name = std::string("openlist_own_handles_") + v.name;
        own.program = "openlist";
        set_version(own, v.major, v.minor);
        own.out = "";
        own.check = [](const Result& r) {
            uint16_t psp = program_psp(r);
            ASSERT_NE(psp, 0) << "no program PSP found";
            EXPECT_EQ(r.err, "Files for " + hex4(psp) + "\n" + inherited_handles());
            expect_no_trace(r);
        };
        all.push_back(own);

        Scenario shell = own;
        shell.name = std::string("openlist_shell_by_argument_") + v.name;
        shell.check = [](const Result& r) {
            EXPECT_EQ(r.err, "Files for " + hex4(r.config.shell_psp) + "\n" + inherited_handles());
        };
        shell.args_from = [](const MachineState& m) { return std::vector<std::string>{hex4(m.config.shell_psp)}; };
        all.push_back(shell);
    }

    // Handle bytes: SFT indexes 0 to 4 across both blocks, not-open markers and
    // an index one past the last entry (the total is 5).
    std::string mixed = handle_line(0, "FIRST   TXT") + handle_line(1, "FOURTH  BIN") + handle_line(2, "UNKNOWN") +
                        handle_line(3, "UNKNOWN") + handle_line(4, "UNKNOWN") + handle_line(5, "CON        ") +
                        handle_line(6, "THIRD   ") + handle_line(7, "SECOND  DAT") + handle_line(8, "UNKNOWN");
    for (uint8_t major : {3, 4, 5, 6, 7, 8})
        all.push_back(crafted("crafted_table_dos_" + std::to_string(major), major,
                              {0, 3, 0xFF, 0x80, 5, 4, 2, 1, 0xC7}, 9, mixed));

    // DOS 2: always the 20 handles in the PSP, whatever its words at 32h and
    // 34h hold.
    std::string dos2;
    std::vector<uint8_t> dos2_handles(20, 0xFF);
    dos2_handles[0] = 1;
    dos2_handles[19] = 4;
    for (int h = 0; h < 20; ++h)
        dos2 += handle_line(h, h == 0 ? "SECOND  DAT" : h == 19 ? "CON        " : "UNKNOWN");
    all.push_back(crafted("dos_2_has_twenty_handles", 2, dos2_handles, 3, dos2));

    for (uint16_t count : {0x0000, 0x8000, 0xFFFF})
        all.push_back(crafted("handle_count_" + hex4(count) + "_lists_none", 5, {0, 1}, count, ""));

    // Three-digit handle numbers are printed whole.
    std::vector<uint8_t> many(120, 0xFF);
    many[105] = 0;
    std::string many_lines;
    for (int h = 0; h < 120; ++h)
        many_lines += handle_line(h, h == 105 ? "FIRST   TXT" : "UNKNOWN");
    all.push_back(crafted("one_hundred_and_twenty_handles", 4, many, 120, many_lines));

    // A block at offset FF00: entry 10 lies at offset 0154 of the same segment.
    Scenario wrapped = crafted("entries_wrap_inside_the_segment", 5, {10, 9}, 2,
                               handle_line(0, "WRAPPED TXT") + handle_line(1, "BEFORE  TXT"));
    wrapped.craft = [](MachineState& m) {
        craft_process(m, {10, 9}, 2);
        FarPtr block = far_ptr(SPARE_SEGMENT + 0x500, 0xFF00);
        std::vector<std::string> names(12, "FILLER     ");
        names[9] = "BEFORE  TXT";
        names[10] = "WRAPPED TXT";
        set_first_sft_block(m, block);
        craft_sft_block(m, block, far_ptr(0xFFFF, 0xFFFF), names);
        // The wrapped entry is where offset arithmetic puts it, not 64 KiB on.
        EXPECT_EQ(m.memory.peek8(far_ptr(SPARE_SEGMENT + 0x500, 0x0154 + 0x20)), 'W');
    };
    all.push_back(wrapped);

    // Segment arguments: case, prefix and more than four digits.
    for (const std::string& arg : {hex4(CRAFTED_PSP), std::string("0x") + hex4(CRAFTED_PSP), std::string("c200"),
                                   std::string("0XC200"), std::string("7") + hex4(CRAFTED_PSP)}) {
        Scenario s = crafted("argument_" + arg, 5, {0}, 1, handle_line(0, "FIRST   TXT"));
        s.args = {arg, "ignored"};
        all.push_back(s);
    }

    Scenario not_hex;
    not_hex.name = "openlist_argument_not_hexadecimal";
    not_hex.program = "openlist";
    not_hex.args = {"zz"};
    not_hex.out = "";
    not_hex.err = "invalid segment: zz\n";
    not_hex.status = 1;
    all.push_back(not_hex);
    return all;
}

const int registered = add(openlist_scenarios());

}  // namespace
}  // namespace scenario
