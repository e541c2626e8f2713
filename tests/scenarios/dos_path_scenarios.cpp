// The program's DOS path, which EXEC writes after its environment (DOS 3 and
// later): by default what the command interpreter writes for a program it
// found in the current directory (C:\TOOLS\DOSINT\OPENLIST.COM typed in
// C:\TOOLS\DOSINT; E:\OPENLIST.COM at the root of a SUBST drive E:), else
// the path given (DOSINT_AS, dosmachine run --as). Its length decides where
// the PSP lands, which openlist reports; and unitflag reads its mode from
// the name in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/scenarios/scenario.h"

namespace scenario {
namespace {

constexpr const char* DEEP = "\\TOOLS\\DOSINT";

// Where DOS's EXEC puts the PSP of a program whose DOS path is dos_path: the
// environment (the shell's strings, their closing zero, the word 1, the path
// and its zero) in the first free block that holds it, then the program in
// the largest free block, its PSP one paragraph above that block's header.
uint16_t psp_for_path(const model::Memory& m, const model::Config& c, const std::string& dos_path)
{
    uint16_t env = m.peek(segment_record(c.shell_psp), Psp::env_segment);
    uint32_t strings = 0;
    while (m.peek16(far_ptr(env, uint16_t(strings))) != 0) ++strings;
    uint32_t bytes = strings + 2 + 2 + uint32_t(dos_path.size()) + 1;
    uint16_t env_paragraphs = uint16_t((bytes + 15) / 16);
    struct Free {
        uint16_t seg, size;
    };
    std::vector<Free> free;
    for (auto [begin, end] : free_blocks(m, c)) free.push_back({uint16_t(begin / 16), uint16_t((end - begin) / 16 - 1)});
    for (Free& f : free)
        if (f.size >= env_paragraphs) {
            f = {uint16_t(f.seg + 1 + env_paragraphs), uint16_t(f.size - env_paragraphs - 1)};
            break;
        }
    Free largest = free.front();
    for (const Free& f : free)
        if (f.size > largest.size) largest = f;
    return uint16_t(largest.seg + 1);
}

Scenario located(const std::string& name, const std::string& as, bool deep_cd, const std::string& expected_path)
{
    Scenario s = program_scenario("openlist", "path_" + name, 4, 0);
    s.build.drives = {'A', 'C'};
    s.build.lastdrive = 5;
    s.build.substs = {{'E', "C:\\UTIL"}};
    if (deep_cd) s.build.current_dirs = {{'C', DEEP}};
    s.as = as;
    s.err = std::nullopt;
    s.check = [expected_path](const Result& r) {
        ASSERT_FALSE(lines(r.err).empty());
        EXPECT_EQ(lines(r.err)[0], "Files for " + hex4(psp_for_path(r.before, r.config, expected_path)))
            << expected_path;
        // The paths of the table lie in different paragraphs: the PSP shows
        // which one EXEC wrote.
        EXPECT_NE(psp_for_path(r.before, r.config, "C:\\OPENLIST.COM"),
                  psp_for_path(r.before, r.config, std::string("C:") + DEEP + "\\OPENLIST.COM"));
        expect_no_trace(r);
    };
    return s;
}

Scenario on_subst_drive()
{
    Scenario s = located("subst_drive", "", false, "E:\\OPENLIST.COM");
    s.craft = [](MachineState& m) { m.config.current_drive = 'E'; };
    return s;
}

// unitkill under names of every kind: the mode follows the name in the DOS
// path given, as on DOS, whatever the Linux program is called.
Scenario named(const std::string& name, const std::string& as, const char* out, uint16_t flags_after)
{
    Scenario s = program_scenario("unitflag", "as_" + name, 4, 0);
    s.args = {"c"};
    s.as = as;
    s.out = out;
    s.check = [flags_after](const Result& r) { EXPECT_EQ(cds_flags(r.after, r.config, 2), flags_after); };
    return s;
}

const int registered = add({
    located("root_default", "", false, "C:\\OPENLIST.COM"),
    located("deep_default", "", true, std::string("C:") + DEEP + "\\OPENLIST.COM"),
    located("root_as_deep", std::string("C:") + DEEP + "\\OPENLIST.COM", false, std::string("C:") + DEEP + "\\OPENLIST.COM"),
    located("deep_as_root", "C:\\OPENLIST.COM", true, "C:\\OPENLIST.COM"),
    located("as_relative", "OPENLIST.COM", true, "OPENLIST.COM"),
    on_subst_drive(),
    named("unitkill", "C:\\UTIL\\UNITKILL.COM", "", 0),
    named("mixed_case", "C:\\UTIL\\uNiTkIlL.cOm", "", 0),
    named("flagger", "C:\\UTIL\\FLAGGER.COM", "PHYSICAL \n", 0x4000),
    named("kill", "C:\\KILL.COM", "PHYSICAL \n", 0x4000),
});

// A DOS path EXEC cannot take is refused in one line, both ways, before any
// machine is opened or made.
TEST(DosPathGiven, RefusedBeforeAnyMachine)
{
    namespace fs = std::filesystem;
    const fs::path bin = DOSINT_BIN_DIR;
    fs::path dir = fs::temp_directory_path() / ("dosint-as-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string refused[] = {"C:\\UTIL\\", "C:", "C:" + std::string(126, 'A'), "C:\\A\x01" "B.COM"};
    for (const std::string& as : refused) {
        SCOPED_TRACE(as);
        RunOutcome host = run_command({"/usr/bin/env", "DOSINT_AS=" + as, (bin / "filecount").string()},
                                      dir / "machine", dir);
        RunOutcome emulated = run_command({(bin / "dosmachine").string(), "run", "--as", as,
                                           (bin / "FILECOUN.COM").string()}, dir / "machine", dir);
        for (const RunOutcome* r : {&host, &emulated}) {
            EXPECT_EQ(r->status, 2);
            EXPECT_EQ(r->out, "");
            EXPECT_EQ(lines(r->err).size(), 1u) << r->err;
        }
        EXPECT_EQ(host.err.rfind("dosint: DOSINT_AS: ", 0), 0u) << host.err;
        EXPECT_EQ(emulated.err.rfind("dosmachine: --as: ", 0), 0u) << emulated.err;
        EXPECT_FALSE(fs::exists(dir / "machine")) << "a machine was made";
    }
    RunOutcome empty = run_command({(bin / "dosmachine").string(), "run", "--as", "", (bin / "FILECOUN.COM").string()},
                                   dir / "machine", dir);
    EXPECT_EQ(empty.status, 2) << "an empty --as";
    EXPECT_FALSE(fs::exists(dir / "machine")) << "a machine was made";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace scenario
