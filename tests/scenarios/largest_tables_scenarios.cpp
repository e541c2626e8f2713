// The largest tables DOS allows, listed whole in both ways of running: no
// bound meant for a chain that loops may cut a report over real tables. A
// system file table of 65,535 entries (its count is a word), cut into as many
// blocks as it can be after the boot blocks, and the shell's handle table of
// 32,767 handles (the most openlist lists: it compares the count as signed)
// or of 65,535 (the most INT 21h 67h gives).
#include <gtest/gtest.h>

#include <cstdio>

#include "model/chains.h"
#include "tests/scenarios/scenario.h"

namespace scenario {
namespace {

constexpr unsigned LARGEST_TABLE = 0xFFFF;
constexpr unsigned NAMED_ENTRIES = 0x80;   // as many as a handle byte can name
constexpr FarPtr HANDLE_TABLE = far_ptr(SPARE_SEGMENT, 0);

// The FCB-form name given to entry i past the boot entries AUX, CON and PRN.
std::string entry_name(unsigned i)
{
    static const char* const boot[3] = {"AUX        ", "CON        ", "PRN        "};
    if (i < 3)
        return boot[i];
    char text[16];
    std::snprintf(text, sizeof text, "E%03u    SFT", i);
    return text;
}

FarPtr linear_ptr(uint32_t linear) { return far_ptr(uint16_t(linear >> 4), uint16_t(linear & 15)); }

// A block owned by DOS cut from the top of the free memory at the end of the
// memory block chain: the segment of its first paragraph.
uint16_t dos_block_at_top(MachineState& m, uint32_t bytes)
{
    uint16_t seg = m.memory.peek(list_of_lists(m), ListOfLists::first_mcb_seg);
    while (m.memory.peek(segment_record(seg), Mcb::mcb_type) == Mcb::MORE)
        seg = uint16_t(seg + m.memory.peek(segment_record(seg), Mcb::mcb_size) + 1);
    uint16_t size = m.memory.peek(segment_record(seg), Mcb::mcb_size);
    uint16_t paragraphs = uint16_t((bytes + 15) / 16);
    uint16_t free_size = uint16_t(size - paragraphs - 1);
    uint16_t block = uint16_t(seg + 1 + free_size);
    m.memory.poke(segment_record(seg), Mcb::mcb_type, Mcb::MORE);
    m.memory.poke(segment_record(seg), Mcb::mcb_size, free_size);
    m.memory.poke(segment_record(block), Mcb::mcb_type, Mcb::LAST);
    m.memory.poke(segment_record(block), Mcb::mcb_owner, Mcb::OWNER_DOS);
    m.memory.poke(segment_record(block), Mcb::mcb_size, paragraphs);
    return uint16_t(block + 1);
}

// The boot blocks (their free entries named), then blocks of one entry each
// up to 65,535 entries: up to entry 127 whole ones, named; past it headers
// only, six bytes apart, each claiming the entry the next header overlaps
// (a table of real entries that size would not fit in 1 MiB).
void largest_system_file_table(MachineState& m)
{
    FarPtr last{0};
    unsigned present = 0;
    model::walk_sft_blocks(m.memory, first_sft_block(m), [&](FarPtr block, uint16_t count) {
        last = block;
        present += count;
        return true;
    });
    for (unsigned i = 3; i < present; ++i)
        poke_text(m.memory, field_at(sft_entry_at(m, uint16_t(i)), SftEntry::fcb_name), entry_name(i));
    uint32_t whole = SftBlock::entries + ::sft_entry_size(m.config.dos_major);
    uint32_t bytes = (NAMED_ENTRIES - present) * whole + (LARGEST_TABLE - NAMED_ENTRIES + 1) * SftBlock::entries;
    uint32_t at = uint32_t(dos_block_at_top(m, bytes)) * 16;
    for (unsigned i = present; i < LARGEST_TABLE; ++i) {
        FarPtr block = linear_ptr(at);
        m.memory.poke(last, SftBlock::next_block, block);
        if (i < NAMED_ENTRIES) {
            craft_sft_block(m, block, far_ptr(0xFFFF, 0xFFFF), {entry_name(i)});
            at += whole;
        } else {
            sft_block_header(m, block, far_ptr(0xFFFF, 0xFFFF), 1);
            at += SftBlock::entries;
        }
        last = block;
    }
}

// The shell's handle table: `count` handles, the first 32,767 of them naming
// the entries 0 to 127 in turn, or each the farthest, entry 127, found only
// at the end of a walk through every block before it.
void shell_handle_table(MachineState& m, uint16_t count, bool farthest = false)
{
    for (unsigned h = 0; h < 0x8000; ++h)
        m.memory.poke8(ptr_add(HANDLE_TABLE, uint16_t(h)), uint8_t(farthest ? NAMED_ENTRIES - 1 : h % NAMED_ENTRIES));
    FarPtr psp = segment_record(m.config.shell_psp);
    m.memory.poke(psp, Psp::handle_count, count);
    m.memory.poke(psp, Psp::handle_table, HANDLE_TABLE);
}

std::vector<Scenario> largest_tables_scenarios()
{
    std::vector<Scenario> all;

    Scenario files;
    files.name = "largest_system_file_table_is_counted_whole";
    files.program = "filecount";
    files.craft = largest_system_file_table;
    files.out = "FILES=-1\n";   // 65,535 through "%d" of a 16-bit int
    files.err = "";
    all.push_back(files);

    struct Handles {
        const char* name;
        uint16_t count;
        unsigned listed;
        bool farthest;   // every handle names entry 127
    } tables[] = {
        {"the_most_openlist_lists_are_listed_whole", 0x7FFF, 0x7FFF, false},
        {"the_most_dos_gives_are_a_count_openlist_takes_as_negative", 0xFFFF, 0, false},
        // The heaviest report these tables make: no bound may cut it.
        {"each_naming_the_farthest_entry_is_listed_whole", 0x7FFF, 0x7FFF, true},
    };
    for (const Handles& t : tables) {
        Scenario s;
        s.name = std::string("largest_handle_table_") + t.name;
        s.program = "openlist";
        uint16_t count = t.count;
        bool farthest = t.farthest;
        s.craft = [count, farthest](MachineState& m) {
            largest_system_file_table(m);
            shell_handle_table(m, count, farthest);
        };
        s.args_from = [](const MachineState& m) { return std::vector<std::string>{hex4(m.config.shell_psp)}; };
        s.out = "";
        unsigned listed = t.listed;
        s.check = [listed, farthest](const Result& r) {
            std::string expected = "Files for " + hex4(r.config.shell_psp) + "\n";
            char line[64];
            for (unsigned h = 0; h < listed; ++h) {
                std::snprintf(line, sizeof line, "%2u ==> %s\n", h,
                              entry_name(farthest ? NAMED_ENTRIES - 1 : h % NAMED_ENTRIES).c_str());
                expected += line;
            }
            EXPECT_EQ(lines(r.err).size(), listed + 1) << "lines of the report";
            EXPECT_TRUE(r.err == expected) << "the report is not the table's";
        };
        all.push_back(s);
    }
    return all;
}

const int registered = add(largest_tables_scenarios());

}  // namespace
}  // namespace scenario
