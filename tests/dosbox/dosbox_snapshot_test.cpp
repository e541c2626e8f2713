// The snapshots DOSBox's runs took: the one at the prompt, imported and
// explored on Linux, and the two around the requests for help.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/dosbox/dosbox_runs.h"

namespace dosbox_tests {
namespace {

// The snapshot taken at the prompt holds DOSBox's machine: DOS 5.0 as "ver
// set" made it, Microsoft's OEM number (FFh), the List of Lists at 0080:0026 (its first memory block 016F
// below it, the NUL header at +22h), the first shell at 0118 as the
// snapshot's parent, drive C: current and 26 letters from function 0Eh.
TEST(DosboxSnapshot, HoldsDosboxsMachine)
{
    SKIP_WITHOUT_DOSBOX();
    fs::path snap = DosboxRuns::dir / "c" / SNAPSHOT_DIR;
    std::string memory = read_file(snap / "MEMORY.BIN");
    ASSERT_EQ(memory.size(), 0x110000u);
    std::string facts = read_file(snap / "MACHINE.TOM");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(facts, m,
                                 std::regex("dos_major = 5\r\ndos_minor = 0\r\ndos_oem = 255\r\nlist_of_lists = \"0080:0026\"\r\n"
                                            "shell_psp = \"0118\"\r\ncurrent_drive = \"C\"\r\ndrive_letters = 26\r\n"
                                            "snapshot_psp = \"([0-9A-F]{4})\"\r\n")))
        << facts;
    auto byte = [&](uint32_t linear) { return uint8_t(memory[linear]); };
    auto word = [&](uint32_t linear) { return uint16_t(byte(linear) | byte(linear + 1) << 8); };
    const uint32_t lol = 0x80 * 16 + 0x26;
    EXPECT_EQ(word(lol - 2), 0x016F);
    EXPECT_EQ(memory.substr(lol + 0x22 + 0x0A, 8), "NUL     ");
    uint32_t psp = uint32_t(std::stoul(m[1], nullptr, 16)) * 16;
    EXPECT_EQ(word(psp), 0x20CD) << "the snapshot's PSP begins with INT 20h";
    EXPECT_EQ(word(psp + 0x16), 0x0118) << "its parent is the shell";
    EXPECT_EQ(memory.substr(0x10FFF0), std::string(16, '\0')) << "zeros past FFFF:FFFF";
}

// Programs that only read DOS memory print on the imported machine, built for
// Linux and emulated, what they printed in DOSBox.
TEST(DosboxSnapshot, ProgramsPrintOnTheImportWhatTheyPrintedInDosbox)
{
    SKIP_WITHOUT_DOSBOX();
    fs::path machine = imported_snapshot();
    struct Case {
        const char* run;       // the DOSBox run of runs.txt
        const char* program;   // the Linux program
        const char* com;       // the .COM
        const char* args;
    } cases[] = {
        {"fc5", "filecount", "FILECOUN.COM", ""},
        {"olshell", "openlist", "OPENLIST.COM", "0118"},
        {"cd5", "curdirs", "CURDIRS.COM", ""},
        {"st5", "systab", "SYSTAB.COM", ""},   // no AUX to measure an entry by: nothing to release
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::string(k.run) + ": " + k.program + " " + k.args);
        fs::path base = DosboxRuns::dir / "c" / upper(k.run);
        auto results = read_results(base.string() + ".RES");
        std::string out = without_cr(read_file(base.string() + ".OUT")), err = without_cr(read_file(base.string() + ".ERR"));
        Command host = run_bin(std::string(k.program) + " " + k.args, "DOSINT_MACHINE=" + machine.string());
        Command emulated = run_bin("dosmachine run --machine " + machine.string() + " " +
                                   (fs::path(DOSINT_BIN_DIR) / k.com).string() + " " + k.args);
        for (const Command* c : {&host, &emulated}) {
            SCOPED_TRACE(c == &host ? "host" : "emulated");
            EXPECT_EQ(std::to_string(c->status), results["status"]);
            EXPECT_EQ(without_cr(c->out), out) << "text-mode lines of the .COM end in CR LF";
            EXPECT_EQ(without_cr(c->err), err);
        }
    }
}

// dosmachine show on the import shows DOSBox's own tables.
TEST(DosboxSnapshot, ShowOnTheImportShowsDosboxsTables)
{
    SKIP_WITHOUT_DOSBOX();
    Command show = run_bin("dosmachine show " + imported_snapshot().string());
    ASSERT_EQ(show.status, 0) << show.err;
    for (const char* line : {
             "  MS-DOS 5.00, List of Lists at 0080:0026, shell PSP 0118, current drive C:\n",
             "  drive letters reported by function 0Eh: 26\n",
             "  -02  first memory control block   016F\n",
             "  +00  first drive parameter block  FFFF:FFFF\n",
             "  +04  first SFT block              0080:00CC\n",
             "  +21  drive letters (LASTDRIVE)    1\n",
             "  block at 0080:00CC: 100 entries\n",
             "  block at 00A6:0000: 100 entries\n",
             "Current directory structures: 1 of 88 bytes at 0108:0000\n",
             "  PSP 0118 (shell): parent 0118 (itself)",
             // DOSBox's upper memory (umb=true), not linked: its link at
             // 9FFF (List of Lists 66h), owned by DOS over the adapters up
             // to D000, and one free upper block of 64 KiB, the last.
             "  +66  first upper-memory block     9FFF\n",
             "  end of conventional memory at 9FFF (upper memory not linked)\n",
             "  9FFF  M     0008 DOS       3000",
             "  D000  Z     free           0FFF",
             "  end of memory at E000\n",
         })
        EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n" << show.out;
}

// The import drawn by dosmachine show --svg, which rsvg-convert renders: a
// PNG of the picture's size, DOSBox's first memory block (016F) drawn where
// it lies.
TEST(DosboxSnapshot, ImportDrawsAsSvg)
{
    SKIP_WITHOUT_DOSBOX();
    Command draw = run_bin("dosmachine show --svg " + imported_snapshot().string());
    ASSERT_EQ(draw.status, 0) << draw.err;
    const std::string& picture = draw.out;
    EXPECT_NE(picture.find("data-mcb=\"016F\""), std::string::npos) << "no block at 016F:0000";
    EXPECT_NE(picture.find("data-start=\"0x016F0\" data-end="), std::string::npos) << "no block at 016F:0000";
    fs::path svg = DosboxRuns::dir / "map.svg", png = DosboxRuns::dir / "map.png";
    std::ofstream(svg) << picture;
    std::string render = "rsvg-convert " + svg.string() + " -o " + png.string();
    ASSERT_EQ(std::system(render.c_str()), 0) << render;

    std::smatch size;
    ASSERT_TRUE(std::regex_search(picture, size, std::regex("<svg [^>]*width=\"([0-9]+)\" height=\"([0-9]+)\"")));
    std::string image = read_file(png);
    ASSERT_GE(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto big_endian = [&](size_t at) {
        return uint32_t(uint8_t(image[at])) << 24 | uint32_t(uint8_t(image[at + 1])) << 16 |
               uint32_t(uint8_t(image[at + 2])) << 8 | uint8_t(image[at + 3]);
    };
    EXPECT_EQ(big_endian(16), std::stoul(size[1])) << "width";
    EXPECT_EQ(big_endian(20), std::stoul(size[2])) << "height";
}

// dosmachine check on the import lists DOSBox's departures from the MS-DOS
// 5.0 it reports, as its tables are known (expected/check.txt, a line per
// finding; the check may find more in the bytes nobody describes), with
// status 1.
TEST(DosboxSnapshot, CheckListsDosboxsDepartures)
{
    SKIP_WITHOUT_DOSBOX();
    Command check = run_bin("dosmachine check " + imported_snapshot().string());
    EXPECT_EQ(check.status, 1) << check.err;
    std::vector<std::string> found;
    std::istringstream lines(check.out);
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    std::istringstream expected(read_file(fs::path(DOSBOX_EXPECTED_DIR) / "check.txt"));
    const std::map<std::string, std::string> any{{"any", "[0-9A-F]{4}"}};
    for (std::string line; std::getline(expected, line);) {
        std::regex pattern = line_pattern(line, any);
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](auto& f) { return std::regex_match(f, pattern); }))
            << "not found: " << line << "\nin:\n" << check.out;
    }
    // DOSBox's conventional memory ends at its upper-memory link, as DOS's does.
    EXPECT_EQ(check.out.find("memory ends"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("upper memory"), std::string::npos) << check.out;
}

// The requests for help changed no table: the snapshots taken before and
// after them (runs hbefore and hafter) hold the same List of Lists and NUL
// header behind it, the same current directory structures (drive A:'s
// flags word holds NET then, which a switch read as drive 0 would clear)
// and the same header of every system file table block. DOSBox keeps its
// open files in a table of its own, and its entries run into other data.
TEST(DosboxSnapshot, HelpRequestsChangeNoTable)
{
    SKIP_WITHOUT_DOSBOX();
    fs::path c = DosboxRuns::dir / "c";
    std::string before = read_file(c / HELP_BEFORE_DIR / "MEMORY.BIN");
    std::string after = read_file(c / HELP_AFTER_DIR / "MEMORY.BIN");
    ASSERT_EQ(before.size(), 0x110000u);
    ASSERT_EQ(after.size(), before.size());
    std::smatch lol_text;
    std::string facts = read_file(c / HELP_BEFORE_DIR / "MACHINE.TOM");
    ASSERT_TRUE(std::regex_search(facts, lol_text, std::regex("list_of_lists = \"([0-9A-F]{4}):([0-9A-F]{4})\"")))
        << facts;
    auto byte = [&](uint32_t linear) { return uint8_t(before[linear]); };
    auto word = [&](uint32_t linear) { return uint16_t(byte(linear) | byte(linear + 1) << 8); };
    auto far_at = [&](uint32_t linear) { return uint32_t(word(linear + 2)) * 16 + word(linear); };
    uint32_t lol = uint32_t(std::stoul(lol_text[1], nullptr, 16)) * 16 + uint32_t(std::stoul(lol_text[2], nullptr, 16));

    struct Range {
        std::string what;
        uint32_t from, length;
    };
    std::vector<Range> tables = {{"List of Lists and NUL header", lol - 2, 2 + 0x22 + 18}};
    uint32_t cds = far_at(lol + 0x16);
    for (uint16_t d = 0; d < byte(lol + 0x21); ++d)
        tables.push_back({"current directory structure of " + std::string(1, char('A' + d)), cds + d * 88u, 88});
    uint32_t next = lol + 4;
    for (int blocks = 0; word(next) != 0xFFFF && blocks < 16; ++blocks) {
        uint32_t block = far_at(next);
        tables.push_back({"SFT block header " + std::to_string(blocks), block, 6});
        next = block;
    }
    EXPECT_GE(tables.size(), 3u) << "no current directory structure or SFT block found";
    for (const Range& t : tables) {
        SCOPED_TRACE(t.what);
        ASSERT_LE(t.from + t.length, before.size());
        EXPECT_EQ(before.substr(t.from, t.length), after.substr(t.from, t.length));
    }
    EXPECT_EQ(word(cds + 0x43), 0x8000) << "drive A:'s flags word as ufnet left it";
}

// Two snapshots of the run, before and after, imported as machines.
void import_pair(const char* before, const char* after, std::vector<std::string>& machines)
{
    fs::path c = DosboxRuns::dir / "c";
    for (const char* snap : {before, after}) {
        fs::path machine = DosboxRuns::dir / (std::string("imported-") + snap);
        fs::remove_all(machine);
        Command i = run_bin("dosmachine import " + (c / snap).string() + " " + machine.string());
        ASSERT_EQ(i.status, 0) << i.err;
        machines.push_back(machine.string());
    }
}

// The same two snapshots imported, as a user compares them: dosmachine diff
// finds nothing changed in the List of Lists, devices, drive parameter
// blocks, current directory structures, SFT blocks, memory blocks, handles
// or vectors. What it may find: DOSBox's SFT entries (they run into other
// data) and the command tail of the batch run that took the snapshots.
TEST(DosboxSnapshot, HelpRequestsChangeNoTableThatDiffCompares)
{
    SKIP_WITHOUT_DOSBOX();
    std::vector<std::string> machines;
    ASSERT_NO_FATAL_FAILURE(import_pair(HELP_BEFORE_DIR, HELP_AFTER_DIR, machines));
    Command diff = run_bin("dosmachine diff " + machines[0] + " " + machines[1]);
    ASSERT_NE(diff.status, 2) << diff.err;
    std::istringstream lines(diff.out);
    std::string heading;
    const std::regex tail("  PSP [0-9A-F]{4}  changed: command tail .*");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) {
            heading = line;
            continue;
        }
        bool expected = heading == "System file table" || heading == "Bytes that no table explains" ||
                        (heading == "Processes" && std::regex_match(line, tail));
        EXPECT_TRUE(expected) << heading << "\n" << line;
    }
}

// The README's way to see what a resident program took, in DOSBox: a
// snapshot at the prompt, KEEPOPEN.COM left resident with a file open, a
// snapshot, both imported. dosmachine diff says it in at most 20 lines: the
// program's two blocks made (its environment, and its 80h paragraphs, its
// PSP and code, under its name), the free memory after them, its process
// with the shell (0118) as parent, its five inherited handles and the
// file's; no SFT entry (DOSBox keeps its files elsewhere, and its blocks'
// entries run over the memory chain), and the bytes no table explains a
// line per area (the text screen, the tick count, ...). The JSON form has
// the same differences and counts every range in its areas.
TEST(DosboxSnapshot, DiffOfAResidentProgramIsShort)
{
    SKIP_WITHOUT_DOSBOX();
    std::vector<std::string> machines;
    ASSERT_NO_FATAL_FAILURE(import_pair(RESIDENT_BEFORE_DIR, RESIDENT_AFTER_DIR, machines));
    Command diff = run_bin("dosmachine diff " + machines[0] + " " + machines[1]);
    ASSERT_EQ(diff.status, 1) << diff.err;
    std::vector<std::string> lines;
    std::istringstream in(diff.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_LE(lines.size(), 20u) << diff.out;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(diff.out, m, std::regex("\n  PSP ([0-9A-F]{4})  new: parent 0118, environment ([0-9A-F]{4}), "
                                                          "6 handles open, program C:\\\\KEEPOPEN\\.COM\n")))
        << diff.out;
    const std::string psp = m[1], env = m[2];
    char program_block[5], env_block[5];
    std::snprintf(program_block, sizeof program_block, "%04lX", std::stoul(psp, nullptr, 16) - 1);
    std::snprintf(env_block, sizeof env_block, "%04lX", std::stoul(env, nullptr, 16) - 1);
    const std::vector<std::pair<std::string, std::regex>> tables = {
        {"Memory control blocks", std::regex("  " + std::string(env_block) + "  made: owner " + psp +
                                             ", [0-9]+ paragraphs?, environment of " + psp)},
        {"Memory control blocks",
         std::regex("  " + std::string(program_block) + "  made: owner " + psp + ", 128 paragraphs, program, PSP " + psp + ", name KEEPOPEN")},
        {"Memory control blocks", std::regex("  [0-9A-F]{4}  (new: [0-9]+ paragraphs free|changed: paragraphs [0-9]+ -> [0-9]+ free)")},
        {"Processes", std::regex("  PSP " + psp + "  new: .*")},
    };
    const std::regex area("  [0-9A-F]{4}:[0-9A-F]{4}  .+: [0-9]+ bytes? in [0-9]+ ranges?");
    std::vector<int> found(tables.size(), 0);
    std::string heading;
    size_t table_lines = 0;
    for (const std::string& line : lines) {
        if (line.rfind("  ", 0) != 0) {
            heading = line;
            continue;
        }
        if (heading == "Bytes that no table explains") {
            EXPECT_TRUE(std::regex_match(line, area)) << line;
            continue;
        }
        ++table_lines;
        bool known = false;
        for (size_t i = 0; i < tables.size(); ++i)
            if (heading == tables[i].first && std::regex_match(line, tables[i].second)) ++found[i], known = true;
        EXPECT_TRUE(known) << "a change not of the program's:\n" << heading << "\n" << line << "\n" << diff.out;
    }
    EXPECT_EQ(found, std::vector<int>({1, 1, 1, 1})) << diff.out;
    EXPECT_NE(diff.out.find("  B800:0000  the text screen: "), std::string::npos) << diff.out;

    Command json = run_bin("dosmachine diff --json " + machines[0] + " " + machines[1]);
    ASSERT_EQ(json.status, 1) << json.err;
    nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["schema"], "dosint.diff/1");
    EXPECT_EQ(doc["differences"].size(), table_lines);
    size_t ranges = 0, areas_in_text = 0;
    for (auto& a : doc["areas"]) {
        ranges += a["ranges"].get<size_t>();
        areas_in_text += diff.out.find("  " + a["start"].get<std::string>() + "  " + a["in"].get<std::string>() + ": ") != std::string::npos;
    }
    EXPECT_EQ(areas_in_text, doc["areas"].size());
    EXPECT_EQ(ranges, doc["bytes"].size() + doc["more_ranges"].get<size_t>());
}

}  // namespace
}  // namespace dosbox_tests
