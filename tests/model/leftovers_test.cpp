// Files left open with nobody to close them: the tables DOS leaves behind a
// resident program, a program that is gone, and the shell's redirection; the
// marks dosmachine show puts on them, and the refusals.
#include <sys/wait.h>

#include <cstdlib>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// A default Found, with sfn 0xFFFF and a null entry, stands for "no such entry". The tests assert
// on sfn first, because reading through the null pointer would look at the interrupt table instead
// of a file entry.
struct Found {
    uint16_t sfn = 0xFFFF;
    FarPtr entry{0};
};

// The entry whose FCB-form name is the one given.
Found find_entry(const Machine& m, const std::string& fcb_name)
{
    Layout l = layout_for(m.config.dos_major, m.config.dos_minor, m.config.sft_entry_size);
    // The loop has no bound of its own: it ends at a match or when sft_entry gives a null pointer,
    // which marks the end of the table.
    for (uint16_t sfn = 0;; ++sfn) {
        FarPtr e = sft_entry(m, sfn, l.sft_entry_size);
        if (e.raw == 0) return {};
        // A count of zero means a free entry that may still hold an old name, so the count is
        // tested as well as the name. The name is 11 bytes without a dot, padded with spaces:
        // TSR.DAT is "TSR", five spaces, "DAT".
        if (m.memory.peek16(e) != 0 && bytes_at(m.memory, field_at(e, l.sft_name), 11) == fcb_name) return {sfn, e};
    }
}

// The owner field is dereferenced without a test, so this may be called only where the layout has
// one. CASES starts at 3.0 for that reason; DOS 2 entries have no owner.
uint16_t owner_of(const Machine& m, FarPtr e)
{
    Layout l = layout_for(m.config.dos_major, m.config.dos_minor, m.config.sft_entry_size);
    return m.memory.peek(e, *l.sft_owner);
}

uint32_t size_of(const Machine& m, FarPtr e)
{
    // The size is 32 bits in two words, low word first. With 0x0005 at 0x11 and 0x0001 at 0x13 the
    // result is 0x10005, or 65541 bytes.
    return m.memory.peek16(ptr_add(e, 0x11)) | uint32_t(m.memory.peek16(ptr_add(e, 0x13))) << 16;
}

// Both halves are needed. The block header one paragraph below must name the segment as its own
// owner, and the segment must begin with the bytes CD 20. A freed block can keep those bytes, but
// its owner word is then 0.
bool is_psp(const Memory& m, uint16_t seg)
{
    return m.peek16(far_ptr(uint16_t(seg - 1), 1)) == seg && m.peek16(far_ptr(seg, 0)) == 0x20CD;
}

// Goes through the far pointer at 34h instead of assuming the table lies inside the PSP, and
// always takes 20 entries.
std::string jft(const Memory& m, uint16_t psp) { return bytes_at(m, m.peek_far(far_ptr(psp, 0x34)), 20); }

// Every handle table of a process at the prompt: the shell's and those of
// the programs whose blocks still exist.
bool in_some_handle_table(const Machine& m, uint16_t sfn)
{
    // The offset wraps to two bytes below the list of lists, where DOS keeps the segment of the
    // first memory block.
    uint16_t seg = m.memory.peek16(lol(m, uint16_t(-2)));
    // The bound keeps a damaged chain that loops back on itself from hanging the test.
    for (int n = 0; n < 200; ++n) {
        uint16_t owner = m.memory.peek16(far_ptr(seg, 1));
        // A program's own block is owned by the segment just after its header. Its environment
        // block has the same owner but fails this test, so each table is searched once.
        if (owner == seg + 1 && is_psp(m.memory, owner) && jft(m.memory, owner).find(char(sfn)) != std::string::npos)
            return true;
        if (m.memory.peek8(far_ptr(seg, 0)) != 'M') break;
        // The size leaves out the header paragraph, hence the + 1: a block at 0x1000 of 0x20
        // paragraphs is followed by one at 0x1021.
        seg = uint16_t(seg + m.memory.peek16(far_ptr(seg, 3)) + 1);
    }
    return false;
}

// The first word of an entry counts the handles that refer to it. Callers pass 0, 1 or 2, which
// SHELL_JFT shows to be AUX, CON and PRN.
uint16_t device_refs(const Machine& m, uint16_t sfn)
{
    Layout l = layout_for(m.config.dos_major, m.config.dos_minor, m.config.sft_entry_size);
    return m.memory.peek16(sft_entry(m, sfn, l.sft_entry_size));
}

// The shell's boot handles: CON CON CON AUX PRN, the rest free.
const std::string SHELL_JFT = std::string("\x01\x01\x01\x00\x02", 5) + std::string(15, '\xFF');

// An unset entry_size means the version's own size. The "_wide" suffix keeps the two 3.0 cases
// apart, since test names within a suite must be unique.
struct Case {
    Version v;
    std::optional<uint16_t> entry_size;
    std::string name() const { return v.name() + (entry_size ? "_wide" : ""); }
};

void PrintTo(const Case& c, std::ostream* os)
{
    PrintTo(c.v, os);
    if (c.entry_size) *os << " with system file table entries of " << *c.entry_size << " bytes";
}

// Every version from 3.00 on (DOS 2 keeps no owner), and 3.00 with the
// 38h-byte entries some of its copies have.
std::vector<Case> cases()
{
    std::vector<Case> all;
    for (Version v : versions_from({3, 0})) {
        all.push_back({v, {}});
        if (v.major == 3 && v.minor == 0) all.push_back({v, 0x38});
    }
    return all;
}

class Leftovers : public ::testing::TestWithParam<Case> {
protected:
    std::unique_ptr<Machine> make(std::vector<LeftoverFile> files)
    {
        BuildOptions o;
        o.sft_entry_size = GetParam().entry_size;
        o.leftovers = std::move(files);
        return Machine::open(build(tmp_, GetParam().v, o));
    }
    // A program started afterwards, as the next command at the prompt.
    Process next_program(Machine& m)
    {
        Dos dos(m);
        return dos.processes().exec("C:\\SYSTAB.COM", "", {}, nullptr);
    }
    bool v4() const { return GetParam().v.major >= 4; }

    TempDir tmp_;
};

TEST_P(Leftovers, AResidentProgramKeepsItsFileAndItsMemory)
{
    auto m = make({{Leftover::resident, "C:\\TSR.DAT"}});
    const uint16_t shell = m->config.shell_psp;
    Found f = find_entry(*m, "TSR     DAT");
    ASSERT_NE(f.sfn, 0xFFFF);
    EXPECT_EQ(m->memory.peek16(f.entry), 1);
    EXPECT_EQ(size_of(*m, f.entry), fs::file_size(tmp_ / "machine" / "drive_c" / "TSR.DAT"));

    // Its owner is a living process, started by the shell, holding the file in
    // handle 5 after the five it inherited.
    const uint16_t tsr = owner_of(*m, f.entry);
    ASSERT_TRUE(is_psp(m->memory, tsr));
    // The word at 16h of a PSP is the parent's PSP.
    EXPECT_EQ(m->memory.peek16(far_ptr(tsr, 0x16)), shell);
    EXPECT_EQ(jft(m->memory, tsr), SHELL_JFT.substr(0, 5) + char(f.sfn) + std::string(14, '\xFF'));
    // The word at 2Ch is the environment's segment. Its header lies one paragraph below and must
    // still name the program as owner.
    uint16_t env = m->memory.peek16(far_ptr(tsr, 0x2C));
    EXPECT_EQ(m->memory.peek16(far_ptr(uint16_t(env - 1), 1)), tsr) << "the environment stays";
    // From 4.0 a block header also carries its owner's name at offset 8, ended by a zero byte when
    // shorter than eight.
    if (v4()) EXPECT_EQ(bytes_at(m->memory, far_ptr(uint16_t(tsr - 1), 8), 4), std::string("TSR\0", 4));

    // Its block was shrunk: free memory follows it.
    uint16_t after = uint16_t(tsr + m->memory.peek16(far_ptr(uint16_t(tsr - 1), 3)));
    // 'M' says another block follows, so the header read at "after" on the next line is a real
    // one; its owner word 0 means free.
    EXPECT_EQ(m->memory.peek8(far_ptr(uint16_t(tsr - 1), 0)), 'M');
    EXPECT_EQ(m->memory.peek16(far_ptr(after, 1)), 0);

    // Nothing was closed: the devices keep the TSR's inherited counts.
    EXPECT_EQ(device_refs(*m, 0), 2 + 1);
    // CON is counted three times for the program because handles 0, 1 and 2 all refer to it. The 6
    // is its count without the program, as the orphan test finds.
    EXPECT_EQ(device_refs(*m, 1), 6 + 3);
    EXPECT_EQ(device_refs(*m, 2), 2 + 1);

    // The shell is current again: the next program is its child and inherits
    // only the shell's handles.
    Process p = next_program(*m);
    EXPECT_EQ(m->memory.peek16(far_ptr(p.psp, 0x16)), shell);
    EXPECT_EQ(jft(m->memory, p.psp), SHELL_JFT);
    // An inherited handle would have raised this count to 2.
    EXPECT_EQ(m->memory.peek16(f.entry), 1);
}

TEST_P(Leftovers, ALeakedEntryOutlivesItsOwner)
{
    auto m = make({{Leftover::leaked, "C:\\LEAKED.TMP"}});
    Found f = find_entry(*m, "LEAKED  TMP");
    ASSERT_NE(f.sfn, 0xFFFF);
    EXPECT_EQ(m->memory.peek16(f.entry), 1);
    // The entry still names its dead owner, and that segment is all that is left to find the old
    // PSP by.
    const uint16_t dead = owner_of(*m, f.entry);
    // The PSP is still in memory but its block is free: no longer a PSP.
    EXPECT_EQ(m->memory.peek16(far_ptr(dead, 0)), 0x20CD);
    EXPECT_EQ(m->memory.peek16(far_ptr(uint16_t(dead - 1), 1)), 0);
    EXPECT_FALSE(is_psp(m->memory, dead));
    // With the file in no table, no process has a handle through which it could close the entry.
    EXPECT_FALSE(in_some_handle_table(*m, f.sfn));
    EXPECT_EQ(jft(m->memory, m->config.shell_psp), SHELL_JFT);
    // 3.x closed the handles termination saw; from 4.0 the resident program
    // that removed itself left its inherited ones open too.
    EXPECT_EQ(device_refs(*m, 1), v4() ? 6 + 3 : 6);

    // The next program does not take the dead PSP's place.
    Process p = next_program(*m);
    // A new PSP at the same segment would make the leaked entry look like the open file of a
    // living program.
    EXPECT_NE(p.psp, dead);
    EXPECT_FALSE(is_psp(m->memory, dead));
    EXPECT_EQ(jft(m->memory, p.psp), SHELL_JFT);
}

TEST_P(Leftovers, TheShellsOrphanIsInNoHandleTable)
{
    auto m = make({{Leftover::orphan, "C:\\REDIR.TXT"}});
    const uint16_t shell = m->config.shell_psp;
    Found f = find_entry(*m, "REDIR   TXT");
    ASSERT_NE(f.sfn, 0xFFFF);
    EXPECT_EQ(m->memory.peek16(f.entry), 1);
    // The owner is alive here, unlike that of a leaked entry, so only the search of the handle
    // tables tells the orphan from a file in use.
    EXPECT_EQ(owner_of(*m, f.entry), shell);
    EXPECT_EQ(jft(m->memory, shell), SHELL_JFT);
    EXPECT_FALSE(in_some_handle_table(*m, f.sfn));
    EXPECT_EQ(device_refs(*m, 1), 6);

    // A program started now does not inherit it: the count stays 1.
    Process p = next_program(*m);
    EXPECT_EQ(jft(m->memory, p.psp), SHELL_JFT);
    EXPECT_EQ(m->memory.peek16(f.entry), 1);
}

TEST_P(Leftovers, AllKindsTogetherOnAnExistingFileAndInSubdirectories)
{
    BuildOptions o;
    o.sft_entry_size = GetParam().entry_size;
    fs::path dir = build(tmp_, GetParam().v, o);
    // The host file is in mixed case and is named in lower case below, so the match must ignore
    // case.
    write_file(dir / "drive_c" / "Data.txt", "hello");
    {
        // The inner scope closes this machine before the directory is opened again; the second
        // open would otherwise wait on the first one's lock.
        auto m = Machine::open(dir);
        for (LeftoverFile f : {LeftoverFile{Leftover::resident, "c:\\data.txt"},
                               LeftoverFile{Leftover::leaked, "C:\\TEMP\\WORK\\A.TMP"},
                               LeftoverFile{Leftover::orphan, "C:\\OUT.TXT"}})
            leave_file(*m, f);
        // The entries exist only in this object's memory until save writes them out for the next
        // open.
        m->save();
    }
    EXPECT_EQ(read_file(dir / "drive_c" / "Data.txt"), "hello") << "an existing file is used as it is";
    EXPECT_TRUE(fs::is_regular_file(dir / "drive_c" / "TEMP" / "WORK" / "A.TMP"));
    auto m = Machine::open(dir);
    Found data = find_entry(*m, "DATA    TXT"), tmp = find_entry(*m, "A       TMP"), out = find_entry(*m, "OUT     TXT");
    ASSERT_NE(data.sfn, 0xFFFF);
    ASSERT_NE(tmp.sfn, 0xFFFF);
    ASSERT_NE(out.sfn, 0xFFFF);
    EXPECT_EQ(size_of(*m, data.entry), 5u);
    EXPECT_TRUE(is_psp(m->memory, owner_of(*m, data.entry)));
    EXPECT_FALSE(is_psp(m->memory, owner_of(*m, tmp.entry)));
    EXPECT_EQ(owner_of(*m, out.entry), m->config.shell_psp);
    for (const Found& f : {data, tmp, out}) EXPECT_EQ(m->memory.peek16(f.entry), 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, Leftovers, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name(); });

TEST(LeftoverRefusals, OneLineAndTheMachineUnchanged)
{
    TempDir t;
    BuildOptions two;
    two.dos_major = 2;
    two.dos_minor = 11;
    two.leftovers = {{Leftover::orphan, "C:\\REDIR.TXT"}};
    EXPECT_THROW(build_machine(t / "two", two), MachineError);
    EXPECT_FALSE(fs::exists(t / "two"));

    // The same options without the leftover build a machine, which shows that the leftover was
    // refused and not the version.
    two.leftovers.clear();
    build_machine(t / "two", two);
    fs::path five = t / "five";
    build_machine(five, BuildOptions{});
    struct Refusal {
        fs::path machine;
        LeftoverFile file;
    } cases[] = {
        {t / "two", {Leftover::resident, "C:\\TSR.DAT"}},   // no owner field in DOS 2
        {five, {Leftover::leaked, "A:\\LEAKED.TMP"}},       // a floppy: no directory behind it
        {five, {Leftover::orphan, "Q:\\REDIR.TXT"}},        // no such drive
        {five, {Leftover::orphan, "C:\\CON"}},              // a device
        {five, {Leftover::orphan, "C:\\DEV\\PRN.TXT"}},
        {five, {Leftover::orphan, "C:\\"}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.file.dos_path);
        std::string before = read_file(c.machine / "memory.bin");
        // Each pass ends by closing the machine, which lets the next case open the same directory.
        auto m = Machine::open(c.machine);
        try {
            leave_file(*m, c.file);
            ADD_FAILURE() << "not refused";
        } catch (const MachineError& e) {
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
        // Compares the live memory, not the file, so a change made before the refusal is seen
        // although nothing was saved.
        EXPECT_EQ(std::string(m->memory.bytes.begin(), m->memory.bytes.end()), before);
    }
    // A refused request must not have created its file on the host side either.
    EXPECT_TRUE(fs::is_empty(five / "drive_c"));
}

// The SFT line of show that names the file.
std::string show_line(const std::string& report, const std::string& name)
{
    // The spaces around the name keep it from matching inside a longer word.
    size_t at = report.find("  " + name + " ");
    if (at == std::string::npos) return "";
    // If no newline comes before the name, rfind gives npos and adding 1 wraps to 0, the start of
    // the report.
    size_t start = report.rfind('\n', at) + 1;
    return report.substr(start, report.find('\n', at) - start);
}

TEST(LeftoversInDosmachine, NewAndLeaveMakeThemAndShowMarksThem)
{
    TempDir t;
    std::string dir = (t / "m").string();
    Result r = dosmachine(t, "new " + dir + " --dos 4.00 --resident-file 'C:\\TSR.DAT' --leaked-file 'C:\\LEAKED.TMP'"
                          " --resident-file 'C:\\LOG.DAT'");
    ASSERT_EQ(r.status, 0) << r.err;
    r = dosmachine(t, "leave " + dir + " orphan 'C:\\REDIR.TXT'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    r = dosmachine(t, "show " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    struct Mark {
        const char* file;
        const char* mark;
    } marks[] = {{"TSR.DAT", "resident TSR"}, {"LOG.DAT", "resident TSR"}, {"LEAKED.TMP", "owner gone"},
                 {"REDIR.TXT", "orphan of the shell"}};
    for (const Mark& k : marks) {
        std::string line = show_line(r.out, k.file);
        EXPECT_NE(line.find(k.mark), std::string::npos) << k.file << ": " << line;
    }
    // The devices are held open by the shell as a matter of course, so their lines must carry no
    // remark after a semicolon.
    for (const char* device : {"AUX", "CON", "PRN"}) {
        std::string line = show_line(r.out, device);
        ASSERT_NE(line, "") << device;
        EXPECT_EQ(line.find(';'), std::string::npos) << line;
    }
    EXPECT_EQ(r.out.find("where MS-DOS"), std::string::npos) << "the version's own entry size";

    r = dosmachine(t, "new --help");
    for (const char* option : {"--resident-file", "--leaked-file", "--orphan-file"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(LeftoversInDosmachine, ShowSaysWhenEntriesAreNotTheVersionsSize)
{
    TempDir t;
    std::string dir = (t / "m").string();
    ASSERT_EQ(dosmachine(t, "new " + dir + " --dos 3.00 --sft-entry-size 0x38").status, 0);
    Result r = dosmachine(t, "show " + dir);
    EXPECT_NE(r.out.find("entries of 56 bytes, where MS-DOS 3.00's have 53"), std::string::npos) << r.out;
}

TEST(LeftoversInDosmachine, RefusalsAreOneLineWithStatus2)
{
    TempDir t;
    std::string two = (t / "two").string(), five = (t / "five").string();
    build_machine(five, BuildOptions{});
    std::string before = read_file(t / "five" / "memory.bin");
    // In turn: a version without owners, an unknown kind, a missing file name, and a drive with no
    // directory behind it.
    for (const std::string& args : {"new " + two + " --dos 2.11 --orphan-file 'C:\\REDIR.TXT'",
                                    "leave " + five + " forgotten 'C:\\X.TXT'", "leave " + five + " orphan",
                                    "leave " + five + " orphan 'A:\\X.TXT'"}) {
        SCOPED_TRACE(args);
        Result r = dosmachine(t, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(two));
    EXPECT_EQ(read_file(t / "five" / "memory.bin"), before);
}

}  // namespace
