// The builder's SUBST, JOIN, network and current-directory options against
// what those commands leave in the current directory structures.
#include <gtest/gtest.h>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// Builds machines with drive-mapping options and checks the result in two ways. On success the
// saved machine is reopened, a drive letter is turned into the address of its current directory
// structure, and the record's fields are compared with expected values and with the host
// directories made. On refusal the builder must throw a one-line message and leave no machine
// directory. The record's place and size depend on the DOS version, so reads go through the
// offsets chosen for it.
struct Cds {
    uint16_t lol_array, lol_count, entry_size;
};

// The offsets count from the List of Lists. 3.00 keeps the array pointer one byte further on than
// later versions, and entries grow from 81 bytes in 3.x to 88 from 4.0.
Cds cds_places(Version v)
{
    if (v.major == 3 && v.minor == 0) return {0x17, 0x1B, 0x51};
    return {0x16, 0x21, uint16_t(v.major == 3 ? 0x51 : 0x58)};
}

struct Entry {
    std::string text;
    uint16_t flags, root_length;
    FarPtr dpb;
    uint16_t cluster;
    uint8_t device_type;
};

// The letter must be upper case and within LASTDRIVE, since nothing here checks it. For G: under
// 5.00 the index is 6, so the entry starts 6 * 88 = 528 bytes into the array.
Entry entry_of(const Machine& m, Version v, char letter)
{
    Cds c = cds_places(v);
    FarPtr e = ptr_add(m.memory.peek_far(lol(m, c.lol_array)), uint16_t((letter - 'A') * c.entry_size));
    Entry r;
    // The text ends at its NUL, or after 67 bytes if there is none, where the flags word begins.
    for (uint16_t i = 0; i < 0x43 && m.memory.peek8(ptr_add(e, i)); ++i) r.text += char(m.memory.peek8(ptr_add(e, i)));
    r.flags = m.memory.peek16(ptr_add(e, 0x43));
    r.dpb = m.memory.peek_far(ptr_add(e, 0x45));
    r.cluster = m.memory.peek16(ptr_add(e, 0x49));
    r.root_length = m.memory.peek16(ptr_add(e, 0x4F));
    // A 3.x entry is 0x51 bytes long, so this offset would already be the next drive's first byte;
    // 0 stands in for it.
    r.device_type = v.major >= 4 ? m.memory.peek8(ptr_add(e, 0x51)) : 0;
    return r;
}

class DriveOptions : public ::testing::TestWithParam<Version> {};

TEST_P(DriveOptions, LaidOutAsTheCommandsLeaveThem)
{
    Version v = GetParam();
    TempDir t;
    BuildOptions o;
    o.drives = {'A', 'C', 'D'};
    o.lastdrive = 7;   // G:
    // Lower case, forward slashes and a trailing slash must all be normalised: c:/work/ becomes
    // C:\WORK.
    o.substs = {{'E', "c:/work/"}, {'G', "C:\\"}};
    o.joins = {{'D', "C:\\DDRIVE"}};
    o.networks = {{'F', "\\\\server\\share"}};
    // The letter may be lower case and the path may repeat its own drive. E: is a SUBST drive, so
    // \SUB is added to its target and gives C:\WORK\SUB.
    o.current_dirs = {{'C', "\\DOS\\BIN"}, {'e', "\\SUB"}, {'F', "\\PUB"}, {'A', "A:\\GAMES"}};
    auto m = Machine::open(build(t, v, o));

    Entry c = entry_of(*m, v, 'C');
    EXPECT_EQ(c.text, "C:\\DOS\\BIN");
    EXPECT_EQ(c.flags, 0x4000);
    EXPECT_EQ(c.root_length, 2);
    EXPECT_EQ(entry_of(*m, v, 'A').text, "A:\\GAMES");

    // SUBST: the real directory, the root behind it, the target's DPB.
    Entry e = entry_of(*m, v, 'E');
    EXPECT_EQ(e.text, "C:\\WORK\\SUB");
    // The plain drive's 0x4000 plus 0x1000 for SUBST; JOIN adds 0x2000 instead.
    EXPECT_EQ(e.flags, 0x5000);
    EXPECT_EQ(e.root_length, 7) << "strlen of C:\\WORK";
    EXPECT_EQ(e.dpb.raw, c.dpb.raw);
    EXPECT_EQ(e.cluster, 0xFFFF);
    Entry g = entry_of(*m, v, 'G');
    EXPECT_EQ(g.text, "C:\\") << "a root keeps its backslash";
    EXPECT_EQ(g.root_length, 2);
    EXPECT_EQ(g.flags, 0x5000);

    // JOIN: the directory it is reached through; its own DPB; the count.
    Entry d = entry_of(*m, v, 'D');
    EXPECT_EQ(d.text, "C:\\DDRIVE");
    EXPECT_EQ(d.flags, 0x6000);
    // Unlike SUBST, JOIN does not move the root to the end of the directory: it stays at 2, not
    // the 9 of C:\DDRIVE.
    EXPECT_EQ(d.root_length, 2);
    EXPECT_NE(d.dpb.raw, c.dpb.raw);
    EXPECT_EQ(m->memory.peek8(m->memory.peek_far(ptr_add(d.dpb, 0))), 0) << "DPB chain intact";
    // A DPB starts with its drive number, counted from A: as 0.
    EXPECT_EQ(m->memory.peek8(d.dpb), 3) << "D:'s own DPB";
    EXPECT_EQ(m->memory.peek8(lol(*m, 0x34)), 1) << "JOINed drives";

    // The redirector's drive: UNC text, its length as root, no DPB; IFSFUNC in 4.x.
    Entry f = entry_of(*m, v, 'F');
    EXPECT_EQ(f.text, "\\\\SERVER\\SHARE\\PUB");
    EXPECT_EQ(f.flags, v.major == 4 ? 0xC000 : 0x8000);
    // \\SERVER\SHARE is 2 + 6 + 1 + 5 = 14 characters; \PUB lies behind it.
    EXPECT_EQ(f.root_length, 14);
    EXPECT_EQ(f.dpb.raw, 0u);
    if (v.major >= 4) EXPECT_EQ(f.device_type, 4);

    // Directories named by the options are made on the host too, and those of E: land in drive C's
    // tree because E: stands for C:\WORK.
    for (const char* dir : {"DOS/BIN", "WORK/SUB", "DDRIVE"})
        EXPECT_TRUE(fs::is_directory(t / "machine" / "drive_c" / dir)) << dir;
    EXPECT_FALSE(fs::exists(t / "machine" / "drive_c" / "PUB"));
}

// Starts at 3.10 because SUBST, JOIN and network drives are refused under 3.00.
INSTANTIATE_TEST_SUITE_P(Versions, DriveOptions,
                         ::testing::ValuesIn(versions_from({3, 10})),
                         [](const auto& info) { return "DOS_" + info.param.name(); });

TEST(DriveOptions, CurrentDirectoryUnder300)
{
    TempDir t;
    BuildOptions o;
    o.current_dirs = {{'C', "\\DOS"}};
    auto m = Machine::open(build(t, {3, 0}, o));
    Entry c = entry_of(*m, {3, 0}, 'C');
    EXPECT_EQ(c.text, "C:\\DOS");
    EXPECT_EQ(c.flags, 0x4000);
}

TEST(DriveOptions, RefusedWithOneLine)
{
    // Seven elements of 9 characters and one of 3 make 66, and C: in front brings it to 68, over
    // the limit. No element passes 8 characters, so the length of a name cannot be what is
    // refused.
    const std::string long_dir = "\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\AB";
    // Cases rely on the builder's default drives: LASTDRIVE is E, C: is in use and current, and D:
    // and E: have no disk. Changing those defaults changes which refusal a case meets.
    struct Case {
        const char* name;
        Version v;
        std::vector<DriveMapping> substs, joins, networks, cds;
        const char* says;
    } cases[] = {
        {"SUBST under DOS 2", {2, 11}, {{'E', "C:\\W"}}, {}, {}, {}, "MS-DOS 2"},
        {"CD under DOS 2", {2, 11}, {}, {}, {}, {{'C', "\\DOS"}}, "MS-DOS 2"},
        {"SUBST under 3.00", {3, 0}, {{'E', "C:\\W"}}, {}, {}, {}, "3.10"},
        {"JOIN under 3.00", {3, 0}, {}, {{'D', "C:\\W"}}, {}, {}, "3.10"},
        {"network under 3.00", {3, 0}, {}, {}, {{'E', "\\\\S\\T"}}, {}, "3.10"},
        {"beyond LASTDRIVE", {5, 0}, {{'F', "C:\\W"}}, {}, {}, {}, "beyond LASTDRIVE=E"},
        {"network beyond LASTDRIVE", {5, 0}, {}, {}, {{'F', "\\\\S\\T"}}, {}, "beyond LASTDRIVE=E"},
        {"SUBST of a drive in use", {5, 0}, {{'C', "A:\\W"}}, {}, {}, {}, "in use"},
        {"SUBST twice", {5, 0}, {{'E', "C:\\W"}, {'E', "C:\\V"}}, {}, {}, {}, "in use"},
        {"SUBST to a drive that is none", {5, 0}, {{'E', "D:\\W"}}, {}, {}, {}, "not a drive of its own disk"},
        {"SUBST to a SUBST drive", {5, 0}, {{'D', "C:\\W"}, {'E', "D:\\V"}}, {}, {}, {}, "not a drive of its own"},
        {"SUBST to a relative path", {5, 0}, {{'E', "C:WORK"}}, {}, {}, {}, "root backslash"},
        {"SUBST to no drive", {5, 0}, {{'E', "\\WORK"}}, {}, {}, {}, "such as C:\\DIR"},
        {"a name too long", {5, 0}, {{'E', "C:\\TOOLONGNAME"}}, {}, {}, {}, "not a directory name"},
        {"a wildcard", {5, 0}, {{'E', "C:\\W*"}}, {}, {}, {}, "not a directory name"},
        {"dot dot", {5, 0}, {{'E', "C:\\A\\.."}}, {}, {}, {}, "not a directory name"},
        {"JOIN of a letter without a disk", {5, 0}, {}, {{'E', "C:\\W"}}, {}, {}, "not a drive of its own"},
        {"JOIN of the current drive", {5, 0}, {}, {{'C', "A:\\W"}}, {}, {}, "current drive"},
        {"JOIN to itself", {5, 0}, {}, {{'A', "A:\\W"}}, {}, {}, "itself"},
        {"JOIN to a root", {5, 0}, {}, {{'A', "C:\\"}}, {}, {}, "not a root"},
        {"network without a share", {5, 0}, {}, {}, {{'E', "\\\\SERVER"}}, {}, "\\\\SERVER\\SHARE"},
        {"network with a path", {5, 0}, {}, {}, {{'E', "\\\\S\\T\\U"}}, {}, "\\\\SERVER\\SHARE"},
        {"network on a disk", {5, 0}, {}, {}, {{'C', "\\\\S\\T"}}, {}, "in use"},
        {"CD on a letter not in use", {5, 0}, {}, {}, {}, {{'E', "\\X"}}, "not in use"},
        {"CD on a JOINed drive", {5, 0}, {}, {{'A', "C:\\W"}}, {}, {{'A', "\\X"}}, "joined"},
        {"CD on another drive", {5, 0}, {}, {}, {}, {{'C', "A:\\X"}}, "another drive"},
        {"CD longer than DOS keeps", {5, 0}, {}, {}, {}, {{'C', long_dir}}, "66 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        BuildOptions o;
        o.dos_major = c.v.major;
        o.dos_minor = c.v.minor;
        o.substs = c.substs;
        o.joins = c.joins;
        o.networks = c.networks;
        o.current_dirs = c.cds;
        try {
            build_machine(t / "m", o);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "built";
        } catch (const MachineError& e) {
            std::string message = e.what();
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
        // A refusal must come before anything is written, or must clear it away.
        EXPECT_FALSE(fs::exists(t / "m"));
    }
}

}  // namespace
