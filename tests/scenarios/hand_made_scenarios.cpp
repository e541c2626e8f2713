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
constexpr uint16_t SHELL_MCB = 0x0100, SHELL = 0x0101, SHELL_PARAGRAPHS = 0x20;
constexpr uint16_t FREE_MCB = SHELL + SHELL_PARAGRAPHS;

void write_hand_made_machine(const std::filesystem::path& dir)
{
    model::Memory m;
    m.poke16(ptr_add(LOL, uint16_t(-2)), SHELL_MCB);
    m.poke_far(ptr_add(LOL, 4), SFT);
    m.poke_far(SFT, far_ptr(0xFFFF, 0xFFFF));
    m.poke16(ptr_add(SFT, 4), 8);
    const char* names[3] = {"AUX        ", "CON        ", "PRN        "};
    const uint16_t refs[3] = {2, 6, 2};
    for (int i = 0; i < 3; ++i) {
        FarPtr e = ptr_add(SFT, uint16_t(6 + i * 59));
        m.poke16(e, refs[i]);
        poke_text(m, ptr_add(e, 0x20), names[i]);
        m.poke16(ptr_add(e, 0x31), SHELL);
    }
    // The command interpreter: its own parent, handles 0-4 open.
    m.poke8(far_ptr(SHELL_MCB, 0), 'M');
    m.poke16(far_ptr(SHELL_MCB, 1), SHELL);
    m.poke16(far_ptr(SHELL_MCB, 3), SHELL_PARAGRAPHS);
    m.poke16(far_ptr(SHELL, 0), 0x20CD);
    m.poke16(far_ptr(SHELL, 2), 0xA000);
    m.poke16(far_ptr(SHELL, 0x16), SHELL);
    const uint8_t jft[20] = {1, 1, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 20; ++i)
        m.poke8(far_ptr(SHELL, uint16_t(0x18 + i)), jft[i]);
    m.poke16(far_ptr(SHELL, 0x32), 20);
    m.poke_far(far_ptr(SHELL, 0x34), far_ptr(SHELL, 0x18));
    // Free memory up to the top of conventional memory.
    m.poke8(far_ptr(FREE_MCB, 0), 'Z');
    m.poke16(far_ptr(FREE_MCB, 1), 0);
    m.poke16(far_ptr(FREE_MCB, 3), uint16_t(0xA000 - FREE_MCB - 1));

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
