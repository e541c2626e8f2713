// A machine written by hand, with nothing but what the machine format names:
// a List of Lists with a system file table, a memory block chain with the
// command interpreter's PSP and free memory, and the keys of machine.toml.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/scenarios/scenario.h"

namespace scenario {
namespace {

constexpr FarPtr LOL = far_ptr(0x0070, 0x0026);
constexpr FarPtr SFT = far_ptr(0x0070, 0x0100);
// A block's header takes the one paragraph before it, so the PSP is at 0101. The next header
// follows the block's 0x20 paragraphs: 0x0101 + 0x20 = 0x0121.
constexpr uint16_t SHELL_MCB = 0x0100, SHELL = 0x0101, SHELL_PARAGRAPHS = 0x20;
constexpr uint16_t FREE_MCB = SHELL + SHELL_PARAGRAPHS;

// The directory must exist already, since opening a stream does not create one.
void write_hand_made_machine(const std::filesystem::path& dir)
{
    model::Memory m;
    m.poke(LOL, ListOfLists::first_mcb_seg, SHELL_MCB);
    m.poke(LOL, ListOfLists::first_sft_block, SFT);
    m.poke(SFT, SftBlock::next_block, far_ptr(0xFFFF, 0xFFFF));
    m.poke(SFT, SftBlock::entry_count, 8);
    // Eight characters of name and three of extension, padded with blanks and without a dot.
    const char* names[3] = {"AUX        ", "CON        ", "PRN        "};
    const uint16_t refs[3] = {2, 6, 2};
    for (int i = 0; i < 3; ++i) {
        // The entry size is that of DOS 5 and has to agree with dos_major in machine.toml, or
        // entries 1 and 2 would be looked for at the wrong place.
        FarPtr e = SftBlock::entry(SFT, uint16_t(i), sft_entry_size(5));
        m.poke(e, SftEntry::ref_count, refs[i]);
        poke_text(m, field_at(e, SftEntry::fcb_name), names[i]);
        m.poke(e, SftEntry::owner_psp, SHELL);
    }
    // The command interpreter: its own parent, handles 0-4 open.
    const FarPtr shell_mcb = segment_record(SHELL_MCB), shell = segment_record(SHELL);
    m.poke(shell_mcb, Mcb::mcb_type, Mcb::MORE);
    m.poke(shell_mcb, Mcb::mcb_owner, SHELL);
    m.poke(shell_mcb, Mcb::mcb_size, SHELL_PARAGRAPHS);
    m.poke(shell, Psp::int20_opcode, Psp::INT20);
    m.poke(shell, Psp::end_segment, 0xA000);
    m.poke(shell, Psp::parent_psp, SHELL);
    // Each byte is an index into the file table: handles 0 to 2 are entry 1 (CON), handle 3 is
    // entry 0 (AUX), handle 4 is entry 2 (PRN). 0xFF marks a closed handle.
    const uint8_t jft[20] = {1, 1, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 20; ++i)
        m.poke8(ptr_add(field_at(shell, Psp::default_handles), uint16_t(i)), jft[i]);
    m.poke(shell, Psp::handle_count, 20);
    m.poke(shell, Psp::handle_table, field_at(shell, Psp::default_handles));
    // Free memory up to the top of conventional memory.
    const FarPtr free_mcb = segment_record(FREE_MCB);
    m.poke(free_mcb, Mcb::mcb_type, Mcb::LAST);
    m.poke(free_mcb, Mcb::mcb_owner, Mcb::OWNER_FREE);
    // The header's own paragraph is not part of the size: 0xA000 - 0x0121 - 1 = 0x9EDE, and 0x0122
    // + 0x9EDE is 0xA000 again.
    m.poke(free_mcb, Mcb::mcb_size, uint16_t(0xA000 - FREE_MCB - 1));

    std::ofstream(dir / "memory.bin", std::ios::binary).write(reinterpret_cast<const char*>(m.bytes.data()),
                                                              std::streamsize(m.bytes.size()));
    std::ofstream(dir / "machine.toml") << "dos_major = 5\n"
                                           "dos_minor = 0\n"
                                           "list_of_lists = \"0070:0026\"\n"
                                           "shell_psp = \"0101\"\n"
                                           "current_drive = \"C\"\n";
}

std::vector<Scenario> hand_made_scenarios()
{
    Scenario files;
    files.name = "hand_made_machine_filecount";
    files.program = "filecount";
    files.hand_made = write_hand_made_machine;
    files.out = "FILES=8\n";
    files.err = "";
    files.check = expect_no_trace;

    Scenario handles;
    handles.name = "hand_made_machine_openlist";
    handles.program = "openlist";
    handles.hand_made = write_hand_made_machine;
    handles.out = "";
    handles.check = [](const Result& r) {
        std::vector<std::string> got = lines(r.err);
        // One line comes before the 20 handles, so handle h is in got[1 + h] and handle 19 in
        // got[20]. The assertion also keeps the indexing below within bounds.
        ASSERT_EQ(got.size(), 21u) << r.err;
        const char* expected[5] = {" 0 ==> CON        ", " 1 ==> CON        ", " 2 ==> CON        ",
                                   " 3 ==> AUX        ", " 4 ==> PRN        "};
        for (int h = 0; h < 5; ++h)
            EXPECT_EQ(got[1 + h], expected[h]);
        EXPECT_EQ(got[20], "19 ==> UNKNOWN");
        expect_no_trace(r);
    };
    return {files, handles};
}

const int registered = add(hand_made_scenarios());

}  // namespace
}  // namespace scenario
