// Snapshots: SNAPSHOT.COM run on a machine of the model (emulated), imported
// back, and snapshots that must be refused.
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// The report from the List of Lists on: the lines above it name the
// directory and its drives, which a snapshot does not carry.
std::string tables_of(const std::string& show)
{
    auto at = show.find("\nList of Lists");
    return at == std::string::npos ? "" : show.substr(at);
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The lines of free memory blocks taken out, and the segment of the first
// one: how free memory is cut into blocks depends on whether it was ever
// written back.
std::string without_free_blocks(const std::string& show, std::string* first_free)
{
    std::istringstream in(show);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.size() >= 11 && line.compare(line.size() - 11, 11, "free memory") == 0) {
            if (first_free->empty()) *first_free = line.substr(0, 6);
            continue;
        }
        out += line + "\n";
    }
    return out;
}

// A snapshot taken by SNAPSHOT.COM on a builder machine, into drive_c/SNAP.
fs::path take_snapshot(const TempDir& t, const fs::path& machine)
{
    fs::create_directory(machine / "drive_c" / "snap");
    Result r = dosmachine(t, "run --machine " + machine.string() + " " + bin("SNAPSHOT.COM") + " SNAP");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Wrote SNAP\\MEMORY.BIN (1114112 bytes) and SNAP\\MACHINE.TOM\r\n");
    return machine / "drive_c" / "snap";
}

bool emulator_missing(const TempDir& t)
{
    return dosmachine(t, "run --help").out.empty();
}

// The memory file holds every byte as the CPU reads it: above 1 MiB the
// bytes at FFFF:0010 to FFFF:FFFF (the emulated CPU does not wrap there),
// then zeros; below, what the machine holds.
TEST(SnapshotMemory, EveryByteAsTheCpuReadsIt)
{
    TempDir t;
    if (emulator_missing(t)) GTEST_SKIP() << "dosmachine was built without the emulator";
    fs::path machine = build(t, {5, 0});
    {
        auto m = Machine::open(machine);
        for (int i = 0; i < 4; ++i) {
            m->memory.poke8(far_ptr(0xFFFF, uint16_t(0x0010 + i)), uint8_t("HMA!"[i]));
            m->memory.poke8(far_ptr(0xFFFF, uint16_t(0xFFFC + i)), uint8_t("TOP!"[i]));
        }
        m->save();
    }
    std::string memory = read_file(take_snapshot(t, machine) / "MEMORY.BIN");
    ASSERT_EQ(memory.size(), 0x110000u);
    EXPECT_EQ(memory.substr(0x100000, 4), "HMA!");
    EXPECT_EQ(memory.substr(0x10FFEC, 4), "TOP!");
    EXPECT_EQ(memory.substr(0x10FFF0), std::string(16, '\0'));
    std::string after = read_file(machine / "memory.bin");
    EXPECT_EQ(memory.substr(0, 0x400), after.substr(0, 0x400)) << "the vectors, which the run does not change";
    EXPECT_EQ(memory.substr(0xF0000, 0x10000), after.substr(0xF0000, 0x10000)) << "the BIOS segment";
}

// "/?" is a request for help, not a directory: the help (the text of
// tests/help/, its lines ending in CR LF as on DOS), status 0, no file
// written and the machine as it was.
TEST(SnapshotMemory, HelpRequestWritesNothing)
{
    TempDir t;
    if (emulator_missing(t)) GTEST_SKIP() << "dosmachine was built without the emulator";
    fs::path machine = build(t, {5, 0});
    std::string before = read_file(machine / "memory.bin");
    Result r = dosmachine(t, "run --machine " + machine.string() + " " + bin("SNAPSHOT.COM") + " /?");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string help = std::regex_replace(read_file(fs::path(HELP_TEXT_DIR) / "snapshot.txt"), std::regex("\n"), "\r\n");
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err, "");
    for (const auto& e : fs::recursive_directory_iterator(machine / "drive_c"))
        ADD_FAILURE() << "written: " << e.path();
    EXPECT_EQ(read_file(machine / "memory.bin"), before);
}

// Everything in the parent directory of a refused import, to see that
// nothing was left there.
std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Snapshot : public ::testing::TestWithParam<Version> {};

// Taken under the model and imported, the machine's tables are the
// original's: the snapshot's process ends on import as it ended in the run.
TEST_P(Snapshot, ImportShowsWhatTheOriginalShows)
{
    TempDir t;
    if (emulator_missing(t)) GTEST_SKIP() << "dosmachine was built without the emulator";
    fs::path original = build(t, GetParam());
    fs::path snap = take_snapshot(t, original);
    Result imported = dosmachine(t, "import " + snap.string() + " " + (t / "imported").string());
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out + imported.err, "");
    EXPECT_EQ(entries(t / "imported"), (std::vector<std::string>{"machine.toml", "memory.bin"}));

    std::string a = dosmachine(t, "show " + original.string()).out;
    std::string b = dosmachine(t, "show " + (t / "imported").string()).out;
    ASSERT_FALSE(tables_of(a).empty()) << a;
    // The snapshot's run left only free memory, so the original was not
    // written back: its free memory is still one block, where the import,
    // which ends the program as DOS does, leaves the program's blocks free
    // side by side.
    std::string free_a, free_b;
    EXPECT_EQ(without_free_blocks(tables_of(b), &free_b), without_free_blocks(tables_of(a), &free_a));
    EXPECT_EQ(free_b, free_a);

    Result check = dosmachine(t, "check " + (t / "imported").string());
    EXPECT_EQ(check.status, 0) << "the import departs from its version no more than the original:\n" << check.out;
    auto o = Machine::open(original), i = Machine::open(t / "imported");
    EXPECT_EQ(i->config.dos_major, o->config.dos_major);
    EXPECT_EQ(i->config.dos_minor, o->config.dos_minor);
    EXPECT_EQ(i->config.list_of_lists.raw, o->config.list_of_lists.raw);
    EXPECT_EQ(i->config.shell_psp, o->config.shell_psp);
    EXPECT_EQ(i->config.current_drive, o->config.current_drive);
    EXPECT_TRUE(i->config.drives.empty()) << "a snapshot brings no host directories";
}

// A DOS 7 (Windows 9x's, or FreeDOS as it comes) keeps DOS 6's tables: its
// snapshot imports, saying once that it is read with 6.22's layouts, keeps
// the version it reported, and shows, checks and runs every program as the
// same memory does when it says 6.22.
TEST(SnapshotImport, Dos7IsReadWithTheLayoutsOfDos6)
{
    TempDir t;
    if (emulator_missing(t)) GTEST_SKIP() << "dosmachine was built without the emulator";
    fs::path snap = take_snapshot(t, build_dos7(t));
    const std::string facts = read_file(snap / "MACHINE.TOM");
    ASSERT_NE(facts.find("dos_major = 7\r\ndos_minor = 10\r\n"), std::string::npos) << facts;
    fs::create_directory(t / "snap622");
    fs::copy_file(snap / "MEMORY.BIN", t / "snap622" / "MEMORY.BIN");
    write_file(t / "snap622" / "MACHINE.TOM", replaced(facts, "dos_major = 7\r\ndos_minor = 10", "dos_major = 6\r\ndos_minor = 22"));

    fs::path seven = t / "seven", six = t / "six";
    Result r = dosmachine(t, "import " + snap.string() + " " + seven.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dosmachine: " + (snap / "MACHINE.TOM").string() +
                         ": MS-DOS 7.10 keeps the tables of MS-DOS 6: read with 6.22's layouts\n");
    r = dosmachine(t, "import " + (t / "snap622").string() + " " + six.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "") << "6.22 itself needs no word";
    EXPECT_EQ(Machine::open(seven)->config.dos_major, 7);
    EXPECT_EQ(Machine::open(seven)->config.dos_minor, 10);

    // The same tables: the reports differ in the version named alone.
    std::string shown_six = dosmachine(t, "show " + six.string()).out;
    Result shown_seven = dosmachine(t, "show " + seven.string());
    EXPECT_EQ(shown_seven.status, 0) << shown_seven.err;
    ASSERT_NE(shown_six.find("MS-DOS 6.22"), std::string::npos) << shown_six;
    EXPECT_EQ(tables_of(shown_seven.out), tables_of(shown_six));
    EXPECT_EQ(shown_seven.out.substr(shown_seven.out.find('\n')),
              std::regex_replace(shown_six.substr(shown_six.find('\n')), std::regex("MS-DOS 6\\.22"), "MS-DOS 7.10"));
    for (const char* query : {"", " --json"}) {
        Result checked = dosmachine(t, std::string("check") + query + " " + seven.string());
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    }
    EXPECT_EQ(dosmachine(t, "check " + seven.string()).out, "");
    Result same = dosmachine(t, "diff " + seven.string() + " " + seven.string());
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    Result versions = dosmachine(t, "diff " + six.string() + " " + seven.string());
    EXPECT_EQ(versions.out, "Machine\n  dos_major  changed: 6 -> 7\n  dos_minor  changed: 22 -> 10\n") << versions.err;

    // Every program, both ways, on copies of each import, in one order.
    const char* lines[] = {"filecount", "openlist", "systab", "curdirs", "diskgeom", "handlemax 30",
                           "qualify foo.txt", "unitflag c", "unitkill a", "unitflag a phys"};
    auto copy = [&](const fs::path& machine, const std::string& name) {
        fs::copy(machine, t / name, fs::copy_options::recursive);
        return t / name;
    };
    fs::path hosts[] = {copy(six, "six_host"), copy(seven, "seven_host")};
    fs::path emulated[] = {copy(six, "six_emulated"), copy(seven, "seven_emulated")};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        std::string program(line), tail;
        if (auto blank = program.find(' '); blank != std::string::npos) {
            tail = " '" + program.substr(blank + 1) + "'";
            program.resize(blank);
        }
        std::string com = program.substr(0, 8);
        for (char& c : com) c = char(std::toupper(static_cast<unsigned char>(c)));
        Result results[4];
        for (int i = 0; i < 2; ++i) {
            results[2 * i] = sh(t, "DOSINT_MACHINE='" + hosts[i].string() + "' " + bin(program) + tail);
            results[2 * i + 1] = dosmachine(t, "run --machine " + emulated[i].string() + " " + bin(com + ".COM") + tail);
        }
        // The .COM ends its lines in CR LF, as DOS programs do.
        auto no_cr = [](std::string text) {
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            return text;
        };
        for (int k = 1; k < 4; ++k) {
            SCOPED_TRACE(k == 1 ? "6.22, emulated" : k == 2 ? "7.10, Linux" : "7.10, emulated");
            EXPECT_EQ(results[k].status, results[0].status);
            EXPECT_EQ(no_cr(results[k].out), results[0].out);
            EXPECT_EQ(no_cr(results[k].err), results[0].err);
        }
        EXPECT_EQ(results[3].out, results[1].out) << "the same bytes as on 6.22";
        if (program != "unitkill") EXPECT_NE(results[0].out + results[0].err, "");
    }
}

// The OEM number DOS answers goes with the snapshot. FreeDOS's kernel gives
// a program's environment its strings and 83 bytes: the builder's strings
// (COMSPEC=C:\COMMAND.COM, PATH=C:\DOS and the empty one, 36 bytes) take 8
// paragraphs there, whatever the path, where Microsoft's DOS gives the
// bytes written, path and all.
TEST(SnapshotImport, FreeDosOemIsKeptAndSizesTheEnvironment)
{
    TempDir t;
    if (emulator_missing(t)) GTEST_SKIP() << "dosmachine was built without the emulator";
    struct Case {
        std::optional<uint8_t> oem;
        const char* facts_line;
        bool freedos;
    } cases[] = {{std::nullopt, "dos_oem = 255\r\n", false}, {0xFD, "dos_oem = 253\r\n", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.facts_line);
        TempDir work;
        fs::path machine = build_dos7(work);
        {
            auto m = Machine::open(machine);
            m->config.dos_oem = k.oem;
            m->save();
        }
        fs::path snap = take_snapshot(work, machine);
        const std::string facts = read_file(snap / "MACHINE.TOM");
        EXPECT_NE(facts.find(k.facts_line), std::string::npos) << facts;
        std::smatch psp_text;
        ASSERT_TRUE(std::regex_search(facts, psp_text, std::regex("snapshot_psp = \"([0-9A-F]{4})\"")));
        const uint16_t snapshot_psp = uint16_t(std::stoul(psp_text[1].str(), nullptr, 16));
        Result r = dosmachine(work, "import " + snap.string() + " " + (work / "imported").string());
        ASSERT_EQ(r.status, 0) << r.err;
        auto m = Machine::open(work / "imported");
        EXPECT_EQ(m->config.dos_oem.value_or(0xFF), k.oem.value_or(0xFF));
        // The snapshot's environment, freed by the import, is still in its block.
        uint16_t env = m->memory.peek16(far_ptr(snapshot_psp, 0x2C));
        std::string path;
        for (uint16_t i = 36 + 2; m->memory.peek8(far_ptr(env, i)); ++i) path += char(m->memory.peek8(far_ptr(env, i)));
        ASSERT_NE(path.find("SNAPSHOT.COM"), std::string::npos) << path;
        uint16_t paragraphs = m->memory.peek16(far_ptr(uint16_t(env - 1), 3));
        EXPECT_EQ(paragraphs, k.freedos ? 8 : (36 + 2 + path.size() + 1 + 15) / 16) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, Snapshot, ::testing::ValuesIn(ALL_VERSIONS),
                         [](const auto& info) { return info.param.name(); });

TEST(SnapshotImport, RefusalsAreOneLineAndWriteNothing)
{
    TempDir t;
    if (emulator_missing(t)) GTEST_SKIP() << "dosmachine was built without the emulator";
    fs::path good = take_snapshot(t, build(t, {5, 0}));
    const std::string memory = read_file(good / "MEMORY.BIN"), facts = read_file(good / "MACHINE.TOM");
    std::smatch psp;
    ASSERT_TRUE(std::regex_search(facts, psp, std::regex("snapshot_psp = \"([0-9A-F]{4})\"")));
    std::string broken_chain = memory;
    broken_chain[0x116 * 16 + 0x26 - 2] = 0;   // the first MCB's segment, low byte, now points at no MCB
    // Control bytes in the facts reach the message escaped.
    const std::string p = psp[1].str(), with_newline = p.substr(0, 2) + "\\n" + p.substr(2);
    struct Case {
        const char* name;
        std::string memory, facts;   // "-": no such file
        std::string says;
    } cases[] = {
        {"memory cut short", memory.substr(0, 0x10000), facts, "has 65536 bytes, a snapshot has 1114112"},
        {"no memory file", "-", facts, "no MEMORY.BIN"},
        {"facts emptied first", memory, "", "missing key dos_major"},
        {"facts cut before the last key", memory, facts.substr(0, facts.find("snapshot_psp")), "no snapshot_psp"},
        {"no facts file", memory, "-", "no MACHINE.TOM"},
        {"a version the model does not know", memory, replaced(facts, "dos_major = 5", "dos_major = 8"),
         "MS-DOS 8.00: the model knows versions 2 to 7"},
        {"no List of Lists there", memory, replaced(facts, "0116:0026", "0116:0040"), "no List of Lists at 0116:0040"},
        {"no PSP at the shell's segment", memory, replaced(facts, "shell_psp = \"0DEE\"", "shell_psp = \"0DEF\""),
         "no PSP at the shell's segment 0DEF"},
        {"no PSP at the snapshot's segment", memory, replaced(facts, "snapshot_psp = \"" + psp[1].str(), "snapshot_psp = \"0100"),
         "no PSP at the snapshot's segment 0100"},
        {"a broken memory chain", broken_chain, facts, "the snapshot's process cannot be ended"},
        {"a newline in snapshot_psp", memory, replaced(facts, "snapshot_psp = \"" + p, "snapshot_psp = \"" + with_newline),
         "snapshot_psp \"" + p.substr(0, 2) + "\\x0A" + p.substr(2) + "\" is not a hexadecimal segment"},
        {"ESC and BEL in shell_psp", memory, replaced(facts, "shell_psp = \"0DEE\"", "shell_psp = \"\\u001B[2J\\u0007\""),
         "\\x1B[2J\\x07"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir work;
        fs::create_directory(work / "snap");
        if (k.memory != "-") write_file(work / "snap" / "MEMORY.BIN", k.memory);
        if (k.facts != "-") write_file(work / "snap" / "MACHINE.TOM", k.facts);
        std::vector<std::string> before = entries(work.path());
        Result r = dosmachine(work, "import " + (work / "snap").string() + " " + (work / "machine").string());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("dosmachine: ", 0), 0u) << r.err;
        EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end() - 1, [](char c) { return c >= 0 && c < 0x20; })) << r.err;
        EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "machine"));
        std::vector<std::string> after = entries(work.path());
        after.erase(std::remove_if(after.begin(), after.end(), [](auto& n) { return n == "out" || n == "err"; }), after.end());
        EXPECT_EQ(after, before) << "nothing left beside the machine";
    }

    // Names in any case are the snapshot's; a directory in use is not taken.
    TempDir work;
    fs::create_directory(work / "snap");
    write_file(work / "snap" / "memory.bin", memory);
    write_file(work / "snap" / "Machine.Tom", facts);
    fs::create_directory(work / "used");
    write_file(work / "used" / "keep.txt", "mine");
    Result r = dosmachine(work, "import " + (work / "snap").string() + " " + (work / "used").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("exists and is not an empty directory"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(work / "used" / "keep.txt"), "mine");
    r = dosmachine(work, "import " + (work / "snap").string() + " " + (work / "machine").string());
    EXPECT_EQ(r.status, 0) << r.err;

    // A pipe of the memory file's name is refused, not waited on.
    TempDir piped;
    fs::create_directory(piped / "snap");
    ASSERT_EQ(mkfifo((piped / "snap" / "MEMORY.BIN").c_str(), 0600), 0);
    write_file(piped / "snap" / "MACHINE.TOM", facts);
    r = dosmachine(piped, "import " + (piped / "snap").string() + " " + (piped / "machine").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(piped / "machine"));
}

// On a disk that takes only 64 KiB the memory file stays short, the facts
// file empty, the program says so, and the import refuses what is there.
TEST(SnapshotImport, ASnapshotOnAFullDiskIsNeverImportable)
{
    TempDir t;
    if (emulator_missing(t)) GTEST_SKIP() << "dosmachine was built without the emulator";
    fs::path machine = build(t, {5, 0});
    fs::create_directory(machine / "drive_c" / "snap");
    const std::string before = read_file(machine / "memory.bin");
    // The shell ignores the signal of the limit, and so does what it starts.
    Result run = sh(t, "sh -c \"trap '' XFSZ; ulimit -f 128; exec " + bin("dosmachine") + " run --machine " +
                           machine.string() + " " + bin("SNAPSHOT.COM") + " SNAP\"");
    EXPECT_NE(run.out.find("Disk full writing SNAP\\MEMORY.BIN\r\n"), std::string::npos) << run.out << run.err;
    EXPECT_LT(fs::file_size(machine / "drive_c" / "snap" / "MEMORY.BIN"), 0x110000u);
    EXPECT_EQ(fs::file_size(machine / "drive_c" / "snap" / "MACHINE.TOM"), 0u);
    EXPECT_EQ(read_file(machine / "memory.bin"), before) << "the run could not save, and changed nothing";
    Result r = dosmachine(t, "import " + (machine / "drive_c" / "snap").string() + " " + (t / "imported").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(t / "imported"));
}

}  // namespace
