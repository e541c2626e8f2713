// Machines on which the two ways of running once disagreed or did not end:
// a shell that is not its own parent, an environment without strings, a
// program block whose near heap ends within a few bytes of a request or too
// small for the stack, a 2.11 file table block its own next, and a drive
// directory of many files.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/scenarios/scenario.h"

namespace scenario {
namespace {

// The free block at the end of the memory control block chain.
uint16_t last_block(const MachineState& m)
{
    uint16_t seg = m.memory.peek(list_of_lists(m), ListOfLists::first_mcb_seg);
    while (m.memory.peek(far_ptr(seg, 0), Mcb::mcb_type) == Mcb::MORE)
        seg = uint16_t(seg + m.memory.peek(far_ptr(seg, 0), Mcb::mcb_size) + 1);
    return seg;
}

void block(model::Memory& m, uint16_t seg, uint8_t type, uint16_t owner, uint16_t paragraphs)
{
    FarPtr h = far_ptr(seg, 0);
    m.poke(h, Mcb::mcb_type, type);
    m.poke(h, Mcb::mcb_owner, owner);
    m.poke(h, Mcb::mcb_size, paragraphs);
}

// The free memory cut into: a small free block that takes the environment,
// a used paragraph, a free block of program_paragraphs for the program, and
// the rest used by another program.
void program_block_of(MachineState& m, uint16_t program_paragraphs)
{
    constexpr uint16_t ENVIRONMENT_ROOM = 0x40, OTHER_PROGRAM = 0x0BAD;
    uint16_t seg = last_block(m);
    uint32_t end = uint32_t(seg) + m.memory.peek(far_ptr(seg, 0), Mcb::mcb_size) + 1;
    uint16_t gap = uint16_t(seg + ENVIRONMENT_ROOM + 1);
    uint16_t program = uint16_t(gap + 2);
    uint16_t rest = uint16_t(program + program_paragraphs + 1);
    block(m.memory, seg, Mcb::MORE, Mcb::OWNER_FREE, ENVIRONMENT_ROOM);
    block(m.memory, gap, Mcb::MORE, OTHER_PROGRAM, 1);
    block(m.memory, program, Mcb::MORE, Mcb::OWNER_FREE, program_paragraphs);
    block(m.memory, rest, Mcb::LAST, OTHER_PROGRAM, uint16_t(end - rest - 1));
}

std::vector<Scenario> robustness_scenarios()
{
    std::vector<Scenario> all;

    // The shell's parent is another PSP, as under a second command
    // interpreter: the program ends once, and the shell keeps its handles
    // and blocks for the second run.
    Scenario parent;
    parent.name = "robust_shell_not_its_own_parent_runs_twice";
    parent.program = "filecount";
    parent.craft = [](MachineState& m) { m.memory.poke(segment_record(m.config.shell_psp), Psp::parent_psp, 0x0A00); };
    parent.runs = 2;
    parent.out = "FILES=30\n";
    parent.err = "";
    parent.check = [](const Result& r) {
        EXPECT_EQ(r.first_out, "FILES=30\n");
        expect_no_trace(r);
    };
    all.push_back(parent);

    // An environment without strings is its closing zero byte, then the word
    // 1 and the program's path: handlemax finds its own file by that path.
    Scenario empty;
    empty.name = "robust_empty_environment_keeps_the_program_path";
    empty.program = "handlemax";
    empty.args = {"30"};
    empty.craft = [](MachineState& m) {
        uint16_t env = m.memory.peek(segment_record(m.config.shell_psp), Psp::env_segment);
        m.memory.poke8(far_ptr(env, 0), 0);
        m.memory.poke8(far_ptr(env, 1), 0);
    };
    empty.out = "Currently 20 max file handles\nMax file handles increased to 30\nOpened 24 files\n";
    empty.err = "";
    all.push_back(empty);

    // A program block of 704h paragraphs (7040h bytes): a .COM's stack
    // starts at 703Eh, so the near heap runs from 6000h to 4 KiB below it,
    // 603Eh: 62 bytes. A table of 62 handles fits, one of 63 does not, in
    // both ways of running.
    for (int request : {62, 63}) {
        Scenario s;
        s.name = "robust_heap_ends_4_kib_below_the_stack_" + std::to_string(request);
        s.program = "handlemax";
        s.args = {std::to_string(request)};
        s.build.files = 255;
        s.craft = [](MachineState& m) { program_block_of(m, 0x704); };
        s.out = request == 62 ? "Currently 20 max file handles\nMax file handles increased to 62\nOpened 56 files\n"
                              : "Currently 20 max file handles\ninsufficient memory\n";
        s.err = "";
        s.status = request == 62 ? 0 : 1;
        all.push_back(s);
    }

    // qualify's heap holds its copy of the name and the 128-byte buffer:
    // 8 + 128 bytes for "foo.txt". A block of 708h paragraphs leaves 126
    // bytes of heap, one of 709h leaves 142.
    for (uint16_t paragraphs : {0x708, 0x709}) {
        bool fits = paragraphs == 0x709;
        Scenario s;
        s.name = std::string("robust_qualify_heap_") + (fits ? "holds" : "cannot_hold") + "_the_name_and_buffer";
        s.program = "qualify";
        s.args = {"foo.txt"};
        s.craft = [paragraphs](MachineState& m) { program_block_of(m, paragraphs); };
        s.out = fits ? "C:\\FOO.TXT\n" : "insufficient memory\n";
        s.err = "";
        s.status = fits ? 0 : 1;
        all.push_back(s);
    }

    // A .COM's start-up needs its BSS and 4 KiB of stack in the block: in
    // 6 KiB filecount has no room and says so in its own words, through INT
    // 21h 09h; in 8 KiB it runs.
    for (uint16_t paragraphs : {0x180, 0x200}) {
        bool room = paragraphs == 0x200;
        Scenario s;
        s.name = std::string("robust_block_of_") + (room ? "8_kib_holds" : "6_kib_has_no_room_for") + "_the_stack";
        s.program = "filecount";
        s.craft = [paragraphs](MachineState& m) { program_block_of(m, paragraphs); };
        s.out = room ? "FILES=30\n" : "Not enough memory\n";
        s.err = "";
        all.push_back(s);
    }

    // A 2.11 system file table whose block is its own next and holds no
    // entry: the first handle's entry is looked for forever, and the run is
    // stopped with its one line, nothing of the report before it. The shell's
    // handles name their entries (the program's own were not inherited: DOS
    // found no entry for them).
    Scenario own_next = program_scenario("openlist", "dos_2_block_its_own_next_stops_with_one_line", 2, 11);
    own_next.name = "robust_" + own_next.name;
    own_next.craft = [](MachineState& m) {
        FarPtr first = first_sft_block(m);
        sft_block_header(m, first, first, 0);
    };
    own_next.args_from = [](const MachineState& m) { return std::vector<std::string>{hex4(m.config.shell_psp)}; };
    own_next.err.reset();
    own_next.out = "";
    own_next.stopped_by_bound = true;
    all.push_back(own_next);

    // handlemax opens its own file again and again on a drive whose
    // directory holds 20,000 files besides: each open finds the file in what
    // the run read of the directory once, so the run ends far within its
    // bound on steps, both ways.
    Scenario crowded;
    crowded.name = "robust_handlemax_255_on_a_drive_of_20000_files";
    crowded.program = "handlemax";
    crowded.args = {"255"};
    crowded.hand_made = [](const std::filesystem::path& dir) {
        model::BuildOptions o;
        o.files = 255;
        model::build_machine(dir, o);
        for (int i = 0; i < 20000; ++i) std::ofstream(dir / "drive_c" / ("FILE" + std::to_string(i) + ".DAT"));
    };
    crowded.out = "Currently 20 max file handles\nMax file handles increased to 255\nOpened 249 files\n";
    crowded.err = "";
    all.push_back(crowded);

    return all;
}

const int registered = add(robustness_scenarios());

}  // namespace
}  // namespace scenario
