// filecount: the total of the system file table, on every builder version and
// on crafted chains.
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

// Builds the runs that check the printed FILES= total, first on machines whose table size comes
// from the build settings, then on machines whose block chain a craft function rewrites before the
// program starts. Several crafted cases begin as copies of two_blocks and replace the name, the
// craft and the expected output, so any other field set there carries over to them. The
// initializer of registered calls this before main and hands the result to the shared registry.
std::vector<Scenario> filecount_scenarios()
{
    std::vector<Scenario> all;
    for (const Version& v : builder_versions()) {
        for (uint16_t files : {8, 30, 99}) {
            Scenario s;
            s.name = std::string("filecount_") + v.name + "_files_" + std::to_string(files);
            s.program = "filecount";
            s.build.dos_major = v.major;
            s.build.dos_minor = v.minor;
            s.build.files = files;
            s.out = "FILES=" + std::to_string(files) + "\n";
            s.err = "";
            s.check = expect_no_trace;
            all.push_back(s);
        }
    }

    // The segments lie 0x100 paragraphs (4096 bytes) apart, so the headers written at a and b
    // cannot overlap.
    FarPtr a = far_ptr(SPARE_SEGMENT, 0x0000), b = far_ptr(SPARE_SEGMENT + 0x100, 0x0000);
    Scenario two_blocks;
    two_blocks.name = "filecount_two_blocks_of_5_and_15";
    two_blocks.program = "filecount";
    // The harness calls this long after the function has returned, so the pointers are captured by
    // value.
    two_blocks.craft = [a, b](MachineState& m) {
        set_first_sft_block(m, a);
        sft_block_header(m, a, b, 5);
        sft_block_header(m, b, far_ptr(0xFFFF, 0xFFFF), 15);
    };
    two_blocks.out = "FILES=20\n";
    all.push_back(two_blocks);

    Scenario arguments = two_blocks;
    arguments.name = "filecount_ignores_its_arguments";
    arguments.args = {"/X", "FILES=99", "x"};   // "/?" alone asks for help: help_scenarios
    all.push_back(arguments);

    Scenario no_blocks;
    no_blocks.name = "filecount_first_block_offset_FFFF";
    no_blocks.program = "filecount";
    // Offset FFFF ends the chain whatever the segment is, so no header is read at 1234:FFFF and
    // the total stays 0.
    no_blocks.craft = [](MachineState& m) { set_first_sft_block(m, far_ptr(0x1234, 0xFFFF)); };
    no_blocks.out = "FILES=0\n";
    all.push_back(no_blocks);

    Scenario empty_block = two_blocks;
    empty_block.name = "filecount_empty_block_adds_nothing";
    // A count of 0 must not end the walk: 0 + 7 = 7. The end pointer has segment 0000 here, so a
    // test for FFFF:FFFF as a whole would miss it.
    empty_block.craft = [a, b](MachineState& m) {
        set_first_sft_block(m, a);
        sft_block_header(m, a, b, 0);
        sft_block_header(m, b, far_ptr(0x0000, 0xFFFF), 7);
    };
    empty_block.out = "FILES=7\n";
    all.push_back(empty_block);

    Scenario segment_ffff = two_blocks;
    segment_ffff.name = "filecount_segment_FFFF_does_not_end_the_chain";
    segment_ffff.craft = [a](MachineState& m) {
        FarPtr high = far_ptr(0xFFFF, 0x0100);  // linear 0x1000F0, above 1 MiB
        set_first_sft_block(m, a);
        sft_block_header(m, a, high, 5);
        sft_block_header(m, high, far_ptr(0xFFFF, 0xFFFF), 3);
    };
    segment_ffff.out = "FILES=8\n";
    all.push_back(segment_ffff);

    // A header at the very end of its segment: the bytes of its pointer and
    // count go on at offset 0 of the same segment, as a 16-bit offset wraps.
    for (uint16_t offset : {0xFFFB, 0xFFFC, 0xFFFD, 0xFFFE}) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", offset);
        Scenario s = two_blocks;
        s.name = std::string("filecount_header_at_offset_") + hex + "_wraps_in_its_segment";
        s.craft = [offset, b](MachineState& m) {
            FarPtr end = far_ptr(SPARE_SEGMENT, offset);
            set_first_sft_block(m, end);
            // At FFFB the pointer fills FFFB to FFFE and the count takes FFFF and 0000; at FFFE
            // the pointer itself is split. Each case gives 5 + 7 = 12.
            sft_block_header(m, end, b, 5);
            sft_block_header(m, b, far_ptr(0xFFFF, 0xFFFF), 7);
        };
        s.out = "FILES=12\n";
        all.push_back(s);
    }

    Scenario dos1;
    dos1.name = "filecount_dos_1_ends_at_once";
    dos1.program = "filecount";
    // Only the configuration changes; the harness writes it back to machine.toml after the craft.
    dos1.craft = [](MachineState& m) {
        m.config.dos_major = 1;
        m.config.dos_minor = 25;
    };
    dos1.out = "";
    dos1.err = "";
    dos1.status = 0;
    all.push_back(dos1);

    Scenario loop = two_blocks;
    loop.name = "filecount_chain_that_loops_is_stopped";
    loop.craft = [a, b](MachineState& m) {
        set_first_sft_block(m, a);
        sft_block_header(m, a, b, 5);
        sft_block_header(m, b, a, 15);
    };
    // The links go a, b, a, so there is no total to expect. With stopped_by_bound the harness asks
    // for status 2, one line of error output and unchanged memory instead.
    loop.out.reset();
    loop.stopped_by_bound = true;
    all.push_back(loop);
    return all;
}

const int registered = add(filecount_scenarios());

}  // namespace
}  // namespace scenario
