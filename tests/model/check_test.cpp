// dosmachine check: nothing on the machines the builders lay out, and each
// departure planted in one of them found, one line each, in both forms.
#include <nlohmann/json.hpp>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// Counts newlines, so a last line without one is not counted: a result of 1 also means that the
// line was ended.
size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

class CheckBuilt : public ::testing::TestWithParam<Version> {};

// Each case gets a machine of its own, made by running `dosmachine new` and not by calling the
// builder, so the option text is parsed on the way. The check then runs as a further process and
// sees what was written to the directory.
TEST_P(CheckBuilt, FindsNothingOnWhatTheBuilderLaysOut)
{
    TempDir t;
    // `options` goes to `dosmachine new` as shell text, which is why paths with backslashes stand
    // in single quotes. The flags say on which versions a case runs: from_3_10 leaves out 3.00,
    // from_5 leaves out all before 5, and on_dos_2 lets a case with options run below 3 too.
    struct Case {
        const char* name;
        std::string options;
        bool from_3_10;
        bool from_5 = false;
        bool on_dos_2 = false;
    } cases[] = {
        {"plain", "", false},
        {"FILES=8, drives A to D", "--files 8 --drives A,B,C,D --lastdrive H", false},
        {"files left open", "--resident-file 'C:\\TSR.DAT' --leaked-file 'C:\\LEAK.TMP' --orphan-file 'C:\\REDIR.TXT' "
                            "--redirected-file 'C:\\TSR.LOG'", false},
        {"SUBST, JOIN, a network drive and a current directory",
         "--drives A,C,D --lastdrive H --subst 'E=C:\\WORK' --join 'D=C:\\DDRIVE' --network 'F=\\\\SERVER\\SHARE' --cd 'C=\\DOS'", true},
        {"upper memory, unlinked", "--umb", false, true},
        {"upper memory, linked", "--umb --umb-linked", false, true},
        {"programs loaded high, files left open", "--umb --resident-high MOUSE --resident-high KEYB.COM "
                                                  "--resident-file 'C:\\TSR.DAT' --redirected-file 'C:\\TSR.LOG'", false, true},
        {"what AUTOEXEC.BAT leaves",
         "--resident 'TSR >C:\\OUT.TXT' --resident 'KEEP.COM>NUL' --resident MOUSE --nested-shells 2 --resident LATE "
         "--current-drive A", false, false, true},
        {"a resident program holding its own file, its output redirected, a nested shell",
         "--resident 'KEEP C:\\HELD.DAT >C:\\LOG.TXT' --resident 'TSR C:\\MORE.DAT' --nested-shells 1", false},
        {"DOS in the high memory area", "--high", false, true},
        {"DOS high, upper memory linked, a program loaded high", "--high --umb --umb-linked --resident-high MOUSE "
                                                                 "--resident-file 'C:\\TSR.DAT'", false, true},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        Version v = GetParam();
        // Below 3 a case runs if it has no options or is marked on_dos_2. The next test can
        // therefore look at major 3 alone: a from_3_10 case, having options and no on_dos_2, never
        // gets there on 2.x.
        if (v.major < 3 && !k.options.empty() && !k.on_dos_2) continue;
        if (k.from_3_10 && v.major == 3 && v.minor < 10) continue;
        if (k.from_5 && v.major < 5) continue;
        // The case's index in the table names its directory (m0, m1 and so on), so the machines of
        // one version lie side by side in t without meeting.
        fs::path dir = t / (std::string("m") + std::to_string(&k - cases));
        char version[8];
        // The minor number takes two digits, as in the 3.00 used below: major 3, minor 10 gives
        // "3.10", and major 5, minor 0 gives "5.00".
        std::snprintf(version, sizeof version, "%u.%02u", v.major, v.minor);
        Result made = dosmachine(t, "new " + dir.string() + " --dos " + version + " " + k.options);
        ASSERT_EQ(made.status, 0) << made.err;
        Result r = dosmachine(t, "check " + dir.string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        r = dosmachine(t, "check --json " + dir.string());
        EXPECT_EQ(r.status, 0);
        nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["schema"], "dosint.check/1");
        EXPECT_EQ(doc["machine"], dir.string());
        // A missing key would read as null, which is not equal to an empty array, so this also
        // holds the report to having the key when there is nothing to list.
        EXPECT_EQ(doc["findings"], nlohmann::json::array());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, CheckBuilt, ::testing::ValuesIn(ALL_VERSIONS),
                         [](const auto& info) { return info.param.name(); });

// MS-DOS 5.00 as the builder lays it out (build_planted).
TEST(CheckPlanted, EachDepartureIsOneLine)
{
    // `plant` changes the memory of a freshly built machine, and `line` is text that the one
    // reported line must contain. The segments are fixed to where the builder puts things for
    // 5.00: the List of Lists at 0116:0026, the SFT blocks at 0116:00CC and 0B1F:0000, the CDS
    // array at 0D82:0000. If that layout moves, these numbers must move with it.
    struct Case {
        const char* name;
        void (*plant)(Memory&);
        const char* line;
    } cases[] = {
        {"a memory chain whose last block runs past memory",
         [](Memory& m) {
             // A block's size in paragraphs is at offset 3 and does not count its own header
             // paragraph, hence the + 1 to reach the next block.
             uint16_t seg = 0x0B1D;   // the first block; walk to the last
             while (m.peek8(far_ptr(seg, 0)) == 'M') seg = uint16_t(seg + m.peek16(far_ptr(seg, 3)) + 1);
             // Type M promises a further block, so the checker has to follow the size written
             // next.
             m.poke8(far_ptr(seg, 0), 'M');
             // The size is chosen so that the next block would start at segment 10000h, one past
             // the highest: for a block at 1000h it is EFFFh, and 1000h + EFFFh + 1 = 10000h.
             m.poke16(far_ptr(seg, 3), uint16_t(0xFFFF - seg));
         },
         "memory block: the chain runs past memory here"},
        {"a memory block whose type byte is neither M nor Z: what it holds is said",
         [](Memory& m) {
             uint16_t seg = 0x0B1D;   // the first block; walk to the last
             while (m.peek8(far_ptr(seg, 0)) == 'M') seg = uint16_t(seg + m.peek16(far_ptr(seg, 3)) + 1);
             // The letter A is 41h, the value the expected line quotes. The size stays as it was,
             // so the type byte is the sole damage.
             m.poke8(far_ptr(seg, 0), 'A');
         },
         "memory block: the chain is broken here: type byte 41, not M or Z"},
        {"a system file table chain that loops",
         [](Memory& m) { m.poke_far(far_ptr(0x0B1F, 0), far_ptr(0x0116, 0x00CC)); },
         "0B1F:0000  SFT: the system file table chain loops here"},
        {"an SFT block count that runs past the next block",
         [](Memory& m) { m.poke16(far_ptr(0x0116, 0x00CC + 4), 700); },
         "0116:00CC  SFT: its 700 entries run past the next block at 0B1F:0000"},
        {"a PSP whose handle index is past the table",
         [](Memory& m) { m.poke8(far_ptr(0x0DEE, 0x18 + 4), 200); },
         "0DEE:0000  PSP: handle 4 refers to SFT 200, past the table's 30 entries"},
        {"a JOIN count with no JOINed drive",
         [](Memory& m) { m.poke8(far_ptr(0x0116, 0x0026 + 0x34), 1); },
         "0116:005A  List of Lists: 1 JOINed drives, where the structures have 0"},
        {"a drive parameter block chain that comes back to its first block",
         [](Memory& m) {
             FarField next = layout_for(5, 0).dpb_next;
             // The List of Lists begins with the pointer to the first drive parameter block;
             // `last` starts there and moves along until the next pointer's offset is FFFFh, the
             // end mark.
             FarPtr first = m.peek_far(far_ptr(0x0116, 0x0026)), last = first;
             while (ptr_off(m.peek(last, next)) != 0xFFFF) last = m.peek(last, next);
             // The end mark is replaced by the address of the first block, which closes the ring
             // over the whole chain.
             m.poke(last, next, first);
         },
         "DPB: the drive parameter block chain loops here"},
        {"a CDS path without its drive letter",
         [](Memory& m) {
             // C: is entry 2 counting from A: as 0, and entries are 58h bytes, so its text starts
             // at 2 * 58h = B0h, the offset in the expected line. The backslash takes the place of
             // the letter and the zero that of the colon, so the path now reads as a lone
             // backslash.
             m.poke8(far_ptr(0x0D82, 2 * 0x58), '\\');
             m.poke8(far_ptr(0x0D82, 2 * 0x58 + 1), 0);
         },
         "0D82:00B0  CDS: C: path \"\\\" has no drive letter"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir t;
        fs::path dir = build_planted(t, [&](Machine& m) { k.plant(m.memory); });
        Result r = dosmachine(t, "check " + dir.string());
        // Status 1 means that there were findings; 0 is a machine without any, and 2 a machine
        // that could not be read.
        EXPECT_EQ(r.status, 1) << r.err;
        // One line exactly: a departure must not set off further findings in the structures that
        // hang on it.
        EXPECT_EQ(lines(r.out), 1u) << r.out;
        EXPECT_NE(r.out.find(k.line), std::string::npos) << r.out;

        Result j = dosmachine(t, "check --json " + dir.string());
        EXPECT_EQ(j.status, 1);
        nlohmann::json findings = nlohmann::json::parse(j.out)["findings"];
        ASSERT_EQ(findings.size(), 1u);
        // Rebuilds the text line from the JSON fields: address, two spaces, record, colon,
        // finding. Comparing it with the whole output, newline included, is stricter than the
        // search above, which would miss a changed address in the cases whose line names none.
        std::string as_line = findings[0]["address"].get<std::string>() + "  " + findings[0]["record"].get<std::string>() +
                              ": " + findings[0]["finding"].get<std::string>();
        EXPECT_EQ(as_line + "\n", r.out) << "the same finding in both forms";
    }
}

// A program that CONFIG.SYS's INSTALL= loaded (4.0 and later) has SYSINIT's
// PSP as its parent: the owner of the boot entries, no PSP at the prompt. A
// resident program made so stands for it; before 4.0 there is no INSTALL=,
// and a parent that is neither a PSP nor SYSINIT's is damage on every version.
TEST(CheckPlanted, AProgramLoadedByInstallHasSysinitAsItsParent)
{
    for (const Version& v : ALL_VERSIONS) {
        if (v.major < 3) continue;
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(v.name() + (damaged ? ", a parent next to SYSINIT's" : ", SYSINIT's PSP as parent"));
            TempDir t;
            model::BuildOptions o;
            o.leftovers = {{Leftover::resident, "C:\\TSR.DAT"}};
            fs::path dir = build(t, v, o);
            // Both are needed after the machine is closed, to write the line expected of the
            // check.
            uint16_t parent = 0, tsr = 0;
            {
                auto m = Machine::open(dir);
                Layout l = layout_for(v.major, v.minor);
                FarPtr block = m->memory.peek(m->config.list_of_lists, ListOfLists::first_sft_block);
                // Entry 0 is one of the boot entries, so its owner is SYSINIT's PSP. Entry 3 is
                // the first after them and belongs to the one leftover program, whose PSP is read
                // from it. The entry size comes from the version's layout, since it differs
                // between versions.
                uint16_t sysinit = m->memory.peek(SftBlock::entry(block, 0, l.sft_entry_size), SftEntry::owner_psp);
                tsr = m->memory.peek(SftBlock::entry(block, 3, l.sft_entry_size), SftEntry::owner_psp);
                // Were the two the same, the parent would be a PSP that exists at the prompt and
                // the test would show nothing.
                ASSERT_NE(sysinit, m->config.shell_psp);
                // One paragraph off is enough: the checker must compare with SYSINIT's exact
                // segment and not accept whatever lies near it.
                parent = damaged ? uint16_t(sysinit + 1) : sysinit;
                m->memory.poke(segment_record(tsr), Psp::parent_psp, parent);
                m->save();
            }
            Result r = dosmachine(t, "check " + dir.string());
            // Of the four combinations of version and damage one is quiet. On 3.x even SYSINIT's
            // own PSP is reported as the parent, in the same words as the damaged one.
            if (v.major >= 4 && !damaged) {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(r.out, "");
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                char line[64];
                std::snprintf(line, sizeof line, "%04X:0000  PSP: parent %04X is not a PSP\n", tsr, parent);
                EXPECT_EQ(r.out, line);
            }
        }
    }
}

// Entries of another size than the version's (3.00 as the interrupt list
// has it: 56 bytes) are one finding, and are not read further.
TEST(CheckPlanted, EntriesOfAnotherSizeThanTheVersions)
{
    TempDir t;
    // 38h is 56, three bytes more than the 53 that the version has.
    Result made = dosmachine(t, "new " + (t / "m").string() + " --dos 3.00 --sft-entry-size 0x38");
    ASSERT_EQ(made.status, 0) << made.err;
    Result r = dosmachine(t, "check " + (t / "m").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.out), 1u) << r.out;
    EXPECT_NE(r.out.find("SFT: entries of 56 bytes (the AUX and CON names lie so far apart), where MS-DOS 3.00's have 53"),
              std::string::npos) << r.out;
}

// The first SFT block its own next, of FFFFh entries: its entries are read
// once, and one line says that the chain loops.
TEST(CheckPlanted, AnSftBlockThatIsItsOwnNextIsReadOnce)
{
    for (const Version& v : ALL_VERSIONS) {
        SCOPED_TRACE(v.name());
        TempDir t;
        fs::path dir = build(t, v);
        FarPtr first;
        {
            auto m = Machine::open(dir);
            first = m->memory.peek_far(lol(*m, 4));
            // An SFT block starts with the far pointer to the next block, followed at offset 4 by
            // its entry count. Writing the block's own address at its start makes the shortest
            // possible loop.
            m->memory.poke_far(first, first);
            m->memory.poke16(ptr_add(first, 4), 0xFFFF);
            m->save();
        }
        Result r = dosmachine(t, "check " + dir.string());
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> found;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) found.push_back(line);
        ASSERT_FALSE(found.empty());
        // Most of the FFFFh entries lie over bytes that were never entries, so other findings may
        // come before the loop's. The limit is the report's bound of 10,000 and one closing line.
        EXPECT_LE(found.size(), 10001u);
        char loops[64];
        std::snprintf(loops, sizeof loops, "%04X:%04X  SFT: the system file table chain loops here", ptr_seg(first),
                      ptr_off(first));
        EXPECT_EQ(found.back(), loops);
        // Sorting brings equal lines together for adjacent_find. It has to come after the look at
        // the last line, because it destroys the report's order.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end()) << "a record read twice";

        Result j = dosmachine(t, "check --json " + dir.string());
        EXPECT_EQ(j.status, 1) << j.err;
        nlohmann::json findings = nlohmann::json::parse(j.out)["findings"];
        EXPECT_EQ(findings.size(), found.size());
        EXPECT_EQ(findings.back()["finding"], "the system file table chain loops here");
    }
}

// A table of many small blocks, as programs that add to it may leave, is a
// table and no loop however long: 1,000 blocks of one free entry after the
// boot blocks are counted whole by show, and check finds no loop in them.
TEST(CheckPlanted, ALongChainOfSmallSftBlocksIsReadWhole)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    const unsigned added = 1000;
    unsigned total = 0;
    {
        auto m = Machine::open(dir);
        const uint16_t size = layout_for(5, 0).sft_entry_size;
        FarPtr last = m->memory.peek_far(lol(*m, 4));
        for (;;) {
            // Adds up the entries of the boot blocks on the way to the last one, so the expected
            // FILES= figure does not depend on how the builder divides them.
            total += m->memory.peek16(ptr_add(last, 4));
            FarPtr next = m->memory.peek_far(last);
            if (ptr_off(next) == 0xFFFF) break;
            last = next;
        }
        uint32_t at = 0x20000;   // free memory
        // A block is 6 bytes of header (next pointer and count) and one entry, and the blocks lie
        // end to end. The linear address is split so that the offset stays below 16: 20041h
        // becomes 2004:0001.
        for (unsigned i = 0; i < added; ++i, at += 6 + size) {
            FarPtr block = far_ptr(uint16_t(at >> 4), uint16_t(at & 15));
            for (unsigned b = 0; b < 6u + size; ++b) m->memory.poke8(ptr_add(block, uint16_t(b)), 0);
            // The new block carries the end mark before the previous one is pointed at it, and
            // then becomes the last itself.
            m->memory.poke_far(block, far_ptr(0xFFFF, 0xFFFF));
            m->memory.poke16(ptr_add(block, 4), 1);
            m->memory.poke_far(last, block);
            last = block;
        }
        m->save();
    }
    total += added;
    Result show = dosmachine(t, "show " + dir.string());
    EXPECT_EQ(show.status, 0) << show.err;
    char count[32];
    // The newline and closing bracket in the pattern pin the figure's end, so a count cut short by
    // a limit on blocks would not match.
    std::snprintf(count, sizeof count, "entries in use (FILES=%u)\n", total);
    EXPECT_NE(show.out.find(count), std::string::npos) << count;
    Result check = dosmachine(t, "check " + dir.string());
    // The status is left alone here, as the question is just whether length is mistaken for a
    // loop.
    EXPECT_EQ(check.out.find("loops"), std::string::npos) << check.out;
}

// More than 10,000 findings (an SFT block of FFFFh entries over bytes that
// all say "open, no name"): the report stops with one line saying so.
TEST(CheckPlanted, AReportPastItsBoundIsCutWithOneLineSayingSo)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    {
        auto m = Machine::open(dir);
        const FarPtr block = far_ptr(0x2000, 0);   // free memory
        // The counter is 32 bits wide because a 16-bit one would wrap to 0 before reaching 10000h.
        // The fill must come before the header is written, or it would overwrite the end mark and
        // the count.
        for (uint32_t i = 0; i < 0x10000; ++i) m->memory.poke8(ptr_add(block, uint16_t(i)), 0x01);
        m->memory.poke_far(block, far_ptr(0xFFFF, 0xFFFF));
        m->memory.poke16(ptr_add(block, 4), 0xFFFF);
        // Offset 4 of the List of Lists holds the pointer to the first SFT block, so the boot
        // blocks drop out of the chain and this block is the whole table.
        m->memory.poke_far(lol(*m, 4), block);
        m->save();
    }
    Result r = dosmachine(t, "check " + dir.string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.out), 10001u);
    // The search starts before the final newline and so finds the one that ends the line before:
    // in "a\nb\n" it starts at index 2, finds index 1 and takes "b\n".
    std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_NE(last.find("  report: more than 10000 findings: the report is cut here\n"), std::string::npos) << last;
    Result j = dosmachine(t, "check --json " + dir.string());
    EXPECT_EQ(j.status, 1) << j.err;
    nlohmann::json findings = nlohmann::json::parse(j.out)["findings"];
    ASSERT_EQ(findings.size(), 10001u);
    // The cut is itself an entry of the JSON array, so a reader of that form can tell a shortened
    // report by its last record.
    EXPECT_EQ(findings.back()["record"], "report");
}

TEST(CheckPlanted, ADamagedMachineIsRefusedNotChecked)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    // 1000 bytes cannot hold the machine's memory, so loading fails before there is anything to
    // check. The outcome must differ from a finding: status 2, the one line on the error output,
    // and no part of a report on the standard output.
    fs::resize_file(dir / "memory.bin", 1000);
    Result r = dosmachine(t, "check " + dir.string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
