// systab: the listing of the system file table in use, its flags and the
// release of leaked entries, on builder machines and crafted entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

const std::string HEADER =
    "Filename              Size      Attr Handles    Owner\n"
    "--------              ----      ---- -------    -----\n";

// A process of our own that passes the PSP test: its block's header names it
// as the owner, and it begins with CD 20.
constexpr uint16_t OTHER_PSP = SPARE_SEGMENT + 0x101;
constexpr uint16_t NOT_A_PSP = 0x0BAD;

struct Entry {
    uint16_t index;       // SFT index
    const char* name;     // 11 bytes, FCB form
    uint32_t size;
    uint8_t attr;
    uint16_t refs;
    uint16_t owner;       // 0xFFFF: the command interpreter
};

void craft_other_process(MachineState& m)
{
    const FarPtr mcb = Mcb::of_block(OTHER_PSP);
    m.memory.poke(mcb, Mcb::mcb_type, Mcb::MORE);
    m.memory.poke(mcb, Mcb::mcb_owner, OTHER_PSP);
    m.memory.poke(mcb, Mcb::mcb_size, 0x10);
    m.memory.poke(segment_record(OTHER_PSP), Psp::int20_opcode, Psp::INT20);
}

// The entry's fields at at, in the machine's layout.
void craft_entry_at(MachineState& m, FarPtr at, const Entry& e)
{
    const SftView& view = sft_view(m.config.dos_major);
    m.memory.poke(at, SftEntry::ref_count, e.refs);
    poke_text(m.memory, field_at(at, view.name), std::string_view(e.name, 11));
    m.memory.poke(at, view.attr, e.attr);
    m.memory.poke(at, view.size, e.size);
    if (view.has_owner())
        m.memory.poke(at, view.owner, e.owner == 0xFFFF ? m.config.shell_psp : e.owner);
}

void craft_entry(MachineState& m, const Entry& e)
{
    FarPtr at = sft_entry_at(m, e.index);
    ASSERT_FALSE(ptr_is_null(at));
    craft_entry_at(m, at, e);
}

// The block of the builder's chain whose next pointer ends it.
FarPtr last_sft_block(const MachineState& m)
{
    FarPtr block = first_sft_block(m);
    while (ptr_off(m.memory.peek(block, SftBlock::next_block)) != 0xFFFF)
        block = m.memory.peek(block, SftBlock::next_block);
    return block;
}

// The listing line of an entry up to its owner, as the report's format gives it.
std::string line_start(const char* name, uint32_t size, uint8_t attr)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.8s.%.3s\t%10u\t%04X\t", name, name + 8, unsigned(size), attr);
    return text;
}

std::string line(const Entry& e, uint16_t shell, int refs_now, const std::string& flags)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d\t%s\t", refs_now, hex4(e.owner == 0xFFFF ? shell : e.owner).c_str());
    return line_start(e.name, e.size, e.attr) + text + flags + "\n";
}

// The boot entries as a device open leaves them, owned by the command
// interpreter so that they carry no flag. While systab runs it holds handles
// on them too (3 on CON, 1 each on AUX and PRN).
const Entry BOOT[3] = {
    {0, "AUX        ", 0, 0, 2, 0xFFFF},
    {1, "CON        ", 0, 0, 6, 0xFFFF},
    {2, "PRN        ", 0, 0, 2, 0xFFFF},
};
std::string boot_lines(uint16_t shell)
{
    return line(BOOT[0], shell, 3, "") + line(BOOT[1], shell, 9, "") + line(BOOT[2], shell, 3, "");
}

const Entry OWNED = {5, "CONFIG  SYS", 123, 0x20, 1, OTHER_PSP};
const Entry LEAKED = {6, "LEAKED  DAT", 4000, 0x20, 2, NOT_A_PSP};
const Entry ORPHAN = {7, "ORPHAN  TXT", 70000, 0x21, 1, 0xFFFF};
const Entry BUSY = {8, "BUSY    TMP", 0, 0, 0xFFFF, NOT_A_PSP};
const Entry DEVICE_NAME = {9, "CONFIG  BAK", 9, 0x20, 1, NOT_A_PSP};
const Entry PRINTER = {10, "PRN        ", 0, 0, 1, NOT_A_PSP};
const Entry FREE = {11, "FREE    TXT", 55, 0x20, 0, NOT_A_PSP};
const Entry ALL[] = {OWNED, LEAKED, ORPHAN, BUSY, DEVICE_NAME, PRINTER, FREE};

uint16_t refs_after(const Result& r, uint16_t index)
{
    MachineState m{r.after, r.config};
    return r.after.peek16(sft_entry_at(m, index));
}

Scenario crafted_machine(const std::string& name, uint8_t major, uint8_t minor)
{
    Scenario s = program_scenario("systab", name, major, minor);
    s.craft = [](MachineState& m) {
        craft_other_process(m);
        for (const Entry& e : BOOT)
            craft_entry(m, e);
        for (const Entry& e : ALL)
            craft_entry(m, e);
    };
    return s;
}

// systab run twice on a builder machine of version v with files left open.
Scenario leftovers_scenario(const std::string& name, const Version& v, std::vector<model::LeftoverFile> leftovers)
{
    Scenario s;
    s.name = name + v.name;
    s.program = "systab";
    s.build.dos_major = v.major;
    s.build.dos_minor = v.minor;
    s.build.leftovers = std::move(leftovers);
    s.runs = 2;
    s.err = "";
    return s;
}

// A file's entry as the machine held it before the run: one count, the
// archive attribute.
Entry left_entry(const Result& r, uint16_t index, const char* name)
{
    MachineState before{r.before, r.config};
    FarPtr at = sft_entry_at(before, index);
    return Entry{index, name, r.before.peek(at, SftEntry::file_size), 0x20, 1, r.before.peek(at, SftEntry::owner_psp)};
}

// The boot devices' lines with these counts while systab runs; their owner
// is SYSINIT's PSP, which is none now.
std::string device_lines(const Result& r, int aux, int con, int prn)
{
    MachineState before{r.before, r.config};
    std::string devices;
    for (auto [i, name, count] : {std::tuple{0, "AUX        ", aux}, std::tuple{1, "CON        ", con},
                                  std::tuple{2, "PRN        ", prn}})
        devices += line({uint16_t(i), name, 0, 0, 0, r.before.peek(sft_entry_at(before, uint16_t(i)), SftEntry::owner_psp)}, 0, count, "[NOT PSP]");
    return devices;
}

std::vector<Scenario> systab_scenarios()
{
    std::vector<Scenario> all;

    for (const Version& v : builder_versions()) {
        // Every version lists what DOS opened at boot and releases none of it.
        Scenario boot;
        boot.name = std::string("systab_boot_entries_") + v.name;
        boot.program = "systab";
        boot.build.dos_major = v.major;
        boot.build.dos_minor = v.minor;
        boot.err = "";
        boot.check = [](const Result& r) {
            std::vector<std::string> got = lines(r.out);
            ASSERT_EQ(got.size(), 5u) << r.out;
            EXPECT_EQ(got[0] + "\n" + got[1] + "\n", HEADER);
            const char* names[3] = {"AUX     .   \t", "CON     .   \t", "PRN     .   \t"};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(got[2 + i].substr(0, 13), names[i]);
                EXPECT_EQ(got[2 + i].find(" [NOW "), std::string::npos);
                EXPECT_EQ(got[2 + i].find(" [FREED]"), std::string::npos);
            }
            expect_no_trace(r);
        };
        all.push_back(boot);
    }

    for (auto [name, major, minor] : {std::tuple{"dos_3_30", 3, 30}, std::tuple{"dos_4_00", 4, 0},
                                      std::tuple{"dos_5_00", 5, 0}, std::tuple{"dos_6_22", 6, 22}}) {
        Scenario s = crafted_machine(std::string("flags_and_releases_") + name, uint8_t(major), uint8_t(minor));
        s.args = {"ignored", "arguments"};
        s.check = [](const Result& r) {
            uint16_t shell = r.config.shell_psp;
            std::string expected = HEADER + boot_lines(shell) + line(OWNED, shell, 1, "") +
                                   line(LEAKED, shell, 2, "[NOT PSP] [NOW 1]") +
                                   line(ORPHAN, shell, 1, "[ORPHAN] [FREED]") +
                                   line(BUSY, shell, -1, "[NOT PSP] [NOW -2]") +
                                   line(DEVICE_NAME, shell, 1, "[NOT PSP]") + line(PRINTER, shell, 1, "[NOT PSP]");
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(refs_after(r, LEAKED.index), 1);
            EXPECT_EQ(refs_after(r, ORPHAN.index), 0);
            EXPECT_EQ(refs_after(r, BUSY.index), 0xFFFE);
            for (const Entry& e : {OWNED, DEVICE_NAME, PRINTER, FREE})
                EXPECT_EQ(refs_after(r, e.index), e.refs) << e.name;
            for (const Entry& e : BOOT)
                EXPECT_EQ(refs_after(r, e.index), e.refs) << e.name;
        };
        all.push_back(s);
    }

    // A second run lowers once more what still qualifies.
    Scenario twice = crafted_machine("second_run_lowers_again", 5, 0);
    twice.runs = 2;
    twice.check = [](const Result& r) {
        uint16_t shell = r.config.shell_psp;
        EXPECT_EQ(r.first_out.substr(0, HEADER.size()), HEADER);
        EXPECT_NE(r.first_out.find("[NOT PSP] [NOW 1]"), std::string::npos) << r.first_out;
        EXPECT_EQ(r.out, HEADER + boot_lines(shell) + line(OWNED, shell, 1, "") +
                             line(LEAKED, shell, 1, "[NOT PSP] [FREED]") +
                             line(BUSY, shell, -2, "[NOT PSP] [NOW -3]") + line(DEVICE_NAME, shell, 1, "[NOT PSP]") +
                             line(PRINTER, shell, 1, "[NOT PSP]"));
        EXPECT_EQ(refs_after(r, LEAKED.index), 0);
        EXPECT_EQ(refs_after(r, BUSY.index), 0xFFFD);
    };
    all.push_back(twice);

    // DOS 2: name, extension, size and attribute; no owner, nothing released.
    Scenario dos2 = crafted_machine("dos_2_layout", 2, 11);
    dos2.check = [](const Result& r) {
        std::string expected = HEADER;
        for (const Entry& e : BOOT)
            expected += line_start(e.name, e.size, e.attr) + "\n";
        for (const Entry& e : ALL)
            if (e.refs != 0)
                expected += line_start(e.name, e.size, e.attr) + "\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(refs_after(r, LEAKED.index), LEAKED.refs);
        expect_no_trace(r);
    };
    all.push_back(dos2);

    // DOS 3.00 laid out with 38h-byte entries: measured, said, and walked right.
    Scenario wide = crafted_machine("dos_3_00_wide_entries", 3, 0);
    wide.build.sft_entry_size = 0x38;
    wide.craft = nullptr;
    // The names of that layout begin a byte later than the program reads them,
    // so only the handle counts show that the walk steps from entry to entry.
    // Nothing is released on a layout the program does not know: the name test
    // would not protect AUX, CON and PRN there.
    wide.check = [](const Result& r) {
        std::vector<std::string> got = lines(r.out);
        ASSERT_EQ(got.size(), 6u) << r.out;
        EXPECT_EQ(got[0], "size based on _osmajor looks wrong");
        EXPECT_EQ(got[1] + "\n" + got[2] + "\n", HEADER);
        int refs[3] = {3, 9, 3};
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> fields;
            std::istringstream in(got[3 + i]);
            for (std::string f; std::getline(in, f, '\t');)
                fields.push_back(f);
            ASSERT_GE(fields.size(), 5u) << got[3 + i];
            EXPECT_EQ(fields[3], std::to_string(refs[i])) << got[3 + i];
            EXPECT_EQ(got[3 + i].find(" [NOW "), std::string::npos) << got[3 + i];
        }
        expect_no_trace(r);
    };
    all.push_back(wide);

    Scenario unsupported;
    unsupported.name = "systab_no_system_file_table";
    unsupported.program = "systab";
    unsupported.craft = [](MachineState& m) { set_first_sft_block(m, far_ptr(0xFFFF, 0xFFFF)); };
    unsupported.out = "system file table not supported\n";
    unsupported.status = 1;
    all.push_back(unsupported);

    // No AUX, or no CON after it, within the scan: status 1 and no output.
    for (auto [name, text] : {std::pair{"no_aux", ""}, std::pair{"no_con", "AUX"}}) {
        Scenario s;
        s.name = std::string("systab_scan_finds_") + name;
        s.program = "systab";
        s.craft = [text = std::string(text)](MachineState& m) {
            FarPtr block = far_ptr(SPARE_SEGMENT, 0);
            set_first_sft_block(m, block);
            sft_block_header(m, block, far_ptr(0xFFFF, 0xFFFF), 3);
            poke_text(m.memory, field_at(SftBlock::first_entry(block), SftEntry::fcb_name), text);
        };
        s.out = "";
        s.err = "";
        s.status = 1;
        all.push_back(s);
    }

    // The listing ends at a next pointer with segment 0 or offset FFFF; one
    // with segment FFFF and another offset leads on.
    struct ChainEnd {
        const char* name;
        FarPtr next;
        bool third_listed;
    };
    for (const ChainEnd& c : {ChainEnd{"segment_0_ends", far_ptr(0, 0x0100), false},
                              ChainEnd{"offset_FFFF_ends", far_ptr(0x1234, 0xFFFF), false},
                              ChainEnd{"other_pointer_leads_on", far_ptr(SPARE_SEGMENT + 0x400, 0), true}}) {
        Scenario s;
        s.name = std::string("systab_chain_") + c.name;
        s.program = "systab";
        s.err = "";
        FarPtr next = c.next;
        s.craft = [next](MachineState& m) {
            craft_other_process(m);
            for (const Entry& e : BOOT)
                craft_entry(m, e);
            craft_entry(m, OWNED);
            // the last builder block points at a third block of one entry
            m.memory.poke(last_sft_block(m), SftBlock::next_block, next);
            FarPtr third = far_ptr(SPARE_SEGMENT + 0x400, 0);
            sft_block_header(m, third, far_ptr(0x0000, 0x0000), 1);
            FarPtr entry = SftBlock::first_entry(third);
            m.memory.poke(entry, SftEntry::ref_count, 1);
            poke_text(m.memory, field_at(entry, SftEntry::fcb_name), "THIRD   BLK");
            m.memory.poke(entry, SftEntry::owner_psp, OTHER_PSP);
        };
        bool listed = c.third_listed;
        s.check = [listed](const Result& r) {
            uint16_t shell = r.config.shell_psp;
            std::string expected = HEADER + boot_lines(shell) + line(OWNED, shell, 1, "");
            if (listed)
                expected += line({0, "THIRD   BLK", 0, 0, 1, OTHER_PSP}, shell, 1, "");
            EXPECT_EQ(r.out, expected);
        };
        all.push_back(s);
    }

    // A block after the builder's near the top of its segment: the first
    // entry runs across offset FFFFh (the name's last letter and the owner
    // lie at 0000h on), the second lies at the start of the same segment, not
    // 64 KiB on, and is released there.
    for (auto [name, major, minor] : {std::tuple{"dos_3_30", 3, 30}, std::tuple{"dos_5_00", 5, 0}}) {
        constexpr uint16_t SEGMENT = SPARE_SEGMENT + 0x400;
        const Entry straddling = {0, "ACROSS  END", 77, 0x20, 1, OTHER_PSP};
        const Entry past = {1, "PAST    END", 5, 0x21, 2, NOT_A_PSP};
        // Where the second entry starts: 6 bytes of header and one entry on
        // from FFD0h, taken modulo 64 KiB.
        const uint16_t past_offset = uint16_t(0xFFD6 + sft_entry_size(uint8_t(major)));
        Scenario s = program_scenario("systab", std::string("entries_wrap_inside_the_segment_") + name, uint8_t(major),
                                      uint8_t(minor));
        s.craft = [=](MachineState& m) {
            craft_other_process(m);
            for (const Entry& e : BOOT)
                craft_entry(m, e);
            FarPtr block = far_ptr(SEGMENT, 0xFFD0);
            m.memory.poke(last_sft_block(m), SftBlock::next_block, block);
            sft_block_header(m, block, far_ptr(0xFFFF, 0xFFFF), 2);
            craft_entry_at(m, far_ptr(SEGMENT, 0xFFD6), straddling);
            craft_entry_at(m, far_ptr(SEGMENT, past_offset), past);
            EXPECT_EQ(m.memory.peek8(far_ptr(SEGMENT, 0x0000)), 'D') << "the name's last letter past the wrap";
        };
        s.check = [=](const Result& r) {
            uint16_t shell = r.config.shell_psp;
            EXPECT_EQ(r.out, HEADER + boot_lines(shell) + line(straddling, shell, 1, "") +
                                 line(past, shell, 2, "[NOT PSP] [NOW 1]"));
            EXPECT_EQ(r.after.peek16(far_ptr(SEGMENT, past_offset)), 1);
            EXPECT_EQ(r.after.peek16(far_ptr(SEGMENT + 0x1000, past_offset)), r.before.peek16(far_ptr(SEGMENT + 0x1000, past_offset)))
                << "nothing written 64 KiB on";
        };
        all.push_back(s);
    }

    // An INT 2Eh handler only in the last block: no command interpreter is
    // found, so an entry owned by segment 0 with one handle counts as an orphan.
    Scenario last_block = crafted_machine("shell_vector_in_last_block", 5, 0);
    last_block.craft = [](MachineState& m) {
        craft_other_process(m);
        for (const Entry& e : BOOT)
            craft_entry(m, e);
        craft_entry(m, {5, "NOBODY  TXT", 1, 0x20, 1, 0x0000});
        m.memory.poke_far(LowMemory::vector(0x2E), far_ptr(0x9FF0, 0x0000));
    };
    last_block.check = [](const Result& r) {
        uint16_t shell = r.config.shell_psp;
        EXPECT_EQ(r.out, HEADER + boot_lines(shell) +
                             line({5, "NOBODY  TXT", 1, 0x20, 1, 0x0000}, shell, 1, "[NOT PSP][ORPHAN] [FREED]"));
    };
    all.push_back(last_block);

    // Machines as real ones end up: a resident program's file (listed, never
    // changed), a file of a program that is gone ([NOT PSP], released) and
    // the shell's orphan ([ORPHAN], released); the second run lists neither.
    for (const Version& v : builder_versions()) {
        if (v.major < 3)
            continue;
        Scenario s = leftovers_scenario("systab_leftovers_", v,
                                        {{model::Leftover::resident, "C:\\TSR.DAT"},
                                         {model::Leftover::leaked, "C:\\LEAKED.TMP"},
                                         {model::Leftover::orphan, "C:\\REDIR.TXT"}});
        bool v4 = v.major >= 4;
        s.check = [v4](const Result& r) {
            // Entries 0-2 are the boot devices, then the files in the order left.
            const Entry tsr = left_entry(r, 3, "TSR     DAT"), leaked = left_entry(r, 4, "LEAKED  TMP"),
                        orphan = left_entry(r, 5, "REDIR   TXT");
            EXPECT_EQ(orphan.owner, r.config.shell_psp);
            // Counts while systab runs: boot 2/6/2, the resident program's
            // 1/3/1, from 4.0 those of the one that removed itself, and
            // systab's own.
            int sets = v4 ? 3 : 2;
            const std::string devices = device_lines(r, 2 + sets, 6 + 3 * sets, 2 + sets);
            uint16_t shell = r.config.shell_psp;
            EXPECT_EQ(r.first_out, HEADER + devices + line(tsr, shell, 1, "") + line(leaked, shell, 1, "[NOT PSP] [FREED]") +
                                       line(orphan, shell, 1, "[ORPHAN] [FREED]"));
            EXPECT_EQ(r.out, HEADER + devices + line(tsr, shell, 1, ""));
            EXPECT_EQ(refs_after(r, leaked.index), 0);
            EXPECT_EQ(refs_after(r, orphan.index), 0);
            EXPECT_EQ(refs_after(r, tsr.index), 1);
            EXPECT_EQ(refs_after(r, 1), 6 + (sets - 1) * 3) << "systab's own handles closed";
        };
        all.push_back(s);
    }

    // A resident program started as "LOGGER >C:\\TSR.LOG": the entry is the
    // shell's, with one count, as an orphan's is, but that count is the
    // program's handle 1. It is flagged and kept, on every run, while the
    // shell's true orphan beside it is released.
    for (const Version& v : builder_versions()) {
        if (v.major < 3)
            continue;
        Scenario s = leftovers_scenario("systab_keeps_a_resident_programs_output_", v,
                                        {{model::Leftover::orphan, "C:\\REDIR.TXT"},
                                         {model::Leftover::redirected, "C:\\TSR.LOG"}});
        s.check = [](const Result& r) {
            MachineState before{r.before, r.config};
            uint16_t shell = r.config.shell_psp;
            // The one process besides the shell: the resident program.
            uint16_t resident = 0;
            for (uint16_t seg = r.before.peek(list_of_lists(before), ListOfLists::first_mcb_seg); r.before.peek8(far_ptr(seg, 0)) == Mcb::MORE;
                 seg = uint16_t(seg + r.before.peek(far_ptr(seg, 0), Mcb::mcb_size) + 1)) {
                uint16_t owner = r.before.peek(far_ptr(seg, 0), Mcb::mcb_owner);
                if (owner == seg + 1 && owner != shell) resident = owner;
            }
            ASSERT_NE(resident, 0);
            const Entry orphan = left_entry(r, 3, "REDIR   TXT"), output = left_entry(r, 4, "TSR     LOG");
            EXPECT_EQ(output.owner, shell);
            // Counts while systab runs: boot 2/6/2, the resident program's
            // 1/2/1 (its handle 1 is the file) and systab's own 1/3/1.
            const std::string devices = device_lines(r, 4, 11, 4);
            const std::string kept = line(output, shell, 1, "[ORPHAN] [HELD BY " + hex4(resident) + "]");
            EXPECT_EQ(r.first_out, HEADER + devices + line(orphan, shell, 1, "[ORPHAN] [FREED]") + kept);
            EXPECT_EQ(r.out, HEADER + devices + kept);
            EXPECT_EQ(refs_after(r, orphan.index), 0);
            EXPECT_EQ(refs_after(r, output.index), 1);
        };
        all.push_back(s);
    }
    return all;
}

const int registered = add(systab_scenarios());

}  // namespace
}  // namespace scenario
