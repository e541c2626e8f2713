// The Linux programs by the names they are started under: unitflag's own
// executable runs as unitkill under any name that holds UNITKILL in any mix
// of case and as unitflag under every other, a copy or a link alike, as its
// .COM does on DOS; bin/dosint runs the program a name names, unitkill for
// one that holds UNITKILL, and started as itself answers --help and
// --version.
#include <gtest/gtest.h>
#include <unistd.h>

#include "model/machine.h"
#include "tests/scenarios/scenario.h"
#include "tests/support/programs.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

const fs::path BIN = DOSINT_BIN_DIR;

fs::path scratch_for(const std::string& name)
{
    fs::path dir = fs::temp_directory_path() / ("dosint-names-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

struct Named {
    const char* name;      // the file the program is started as
    const char* of;        // what it is made from: a file of bin/
    bool copy;             // a copy; else a link to it
    bool unitkill;         // runs as unitkill (else unitflag)
};

class LinuxNames : public ::testing::TestWithParam<Named> {};

TEST_P(LinuxNames, TheModeFollowsTheName)
{
    const Named& n = GetParam();
    fs::path dir = scratch_for(n.name);
    model::build_machine(dir / "machine", {});
    fs::path program = dir / n.name;
    if (n.copy) fs::copy_file(BIN / n.of, program);
    else fs::create_symlink(BIN / n.of, program);
    RunOutcome r = run_command({program.string(), "c"}, dir / "machine", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, n.unitkill ? "" : "PHYSICAL \n");
    {
        auto machine = model::Machine::open(dir / "machine");   // its lock, until the next run
        EXPECT_EQ(cds_flags(machine->memory, machine->config, 2), n.unitkill ? 0x0000 : 0x4000);
    }
    // Without a drive, the usage line of the mode.
    RunOutcome usage = run_command({program.string()}, dir / "machine", dir);
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, n.unitkill ? "usage: unitkill [drive]\n" : "usage: unitflag [drive] <NET|PHYS|SUBST|JOIN|OFF>\n");
    fs::remove_all(dir);
}

const Named NAMES[] = {
    {"UnitKill", "unitflag", true, true},       {"uNiTkIlL", "unitflag", false, true},
    {"flagger", "unitflag", true, false},       {"kill", "unitflag", false, false},
    {"my-unitkill-2", "unitflag", true, true},  {"unitflag.old", "unitflag", true, false},
    {"unitkill", "unitkill", true, true},       {"UNITKILL", "dosint", false, true},
    {"xUnItKiLl", "dosint", false, true},
};

INSTANTIATE_TEST_SUITE_P(Files, LinuxNames, ::testing::ValuesIn(NAMES),
                         [](const auto& info) {
                             std::string name = std::string(info.param.of) + "_" + info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A name bin/dosint does not know is refused in one line, and no machine is made.
TEST(DosintNames, AnUnknownNameIsRefused)
{
    fs::path dir = scratch_for("unknown");
    for (const char* name : {"flagger", "filecounter", "dosint"}) {
        SCOPED_TRACE(name);
        fs::remove(dir / name);
        fs::create_symlink(BIN / "dosint", dir / name);
        RunOutcome r = run_command({(dir / name).string(), "c"}, dir / "machine", dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("dosint: ", 0), 0u) << r.err;
        for (const char* program : {"filecount", "openlist", "systab", "unitkill", "qualify"})
            EXPECT_NE(r.err.find(program), std::string::npos) << "names " << program << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / "machine")) << "a machine was made";
    }
    fs::remove_all(dir);
}

TEST(DosintNames, DosintAnswersHelpAndVersion)
{
    fs::path dir = scratch_for("dosint");
    RunOutcome version = run_command({(BIN / "dosint").string(), "--version"}, dir / "machine", dir);
    RunOutcome release = run_command({(BIN / "dosmachine").string(), "--version"}, dir / "machine", dir);
    EXPECT_EQ(version.status, 0);
    ASSERT_EQ(release.out.rfind("dosmachine ", 0), 0u) << release.out;
    std::string first_line = release.out.substr(0, release.out.find('\n') + 1);
    EXPECT_EQ(version.out, "dosint " + first_line.substr(first_line.find(' ') + 1));
    EXPECT_EQ(version.err, "");

    RunOutcome help = run_command({(BIN / "dosint").string(), "--help", "c"}, dir / "machine", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
    std::vector<std::string> words = {"DOSINT_MACHINE", "DOSINT_AS"};
    for (const test_support::ProgramName& p : test_support::linux_names()) words.push_back(p.name);
    for (const std::string& word : words) EXPECT_NE(help.out.find(word), std::string::npos) << word;
    for (const std::string& line : lines(help.out)) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_FALSE(fs::exists(dir / "machine")) << "a machine was made";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace scenario
