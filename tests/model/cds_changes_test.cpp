// The model's services after unitflag and unitkill have changed a drive's
// flags word: the drive answers as DOS answers for such a drive.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

int run_program(const fs::path& machine, const std::string& command)
{
    std::string line = "DOSINT_MACHINE='" + machine.string() + "' " + (fs::path(DOSINT_BIN_DIR) / command).string() +
                       " >/dev/null";
    int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CdsChanges : public ::testing::TestWithParam<Version> {
protected:
    void SetUp() override
    {
        BuildOptions o;
        o.drives = {'A', 'C', 'D'};
        o.current_dirs = {{'D', "\\SUB"}};
        dir_ = build(tmp_, GetParam(), o);
        write_file(dir_ / "drive_d" / "SUB" / "FILE.TXT", "in SUB");
        write_file(dir_ / "drive_d" / "ROOT.TXT", "at the root");
    }

    // What DOS answers about D: now.
    struct Answers {
        DosError open_relative, open_absolute, qualify;
        std::string qualified;
        uint8_t drive_params;
        char current_after_select;
    };
    Answers ask()
    {
        auto m = Machine::open(dir_);
        Dos dos(*m);
        Answers a;
        uint16_t handle;
        a.open_relative = DosError(dos.open_handle("D:FILE.TXT", 0, &handle));
        a.open_absolute = DosError(dos.open_handle("D:\\ROOT.TXT", 0, &handle));
        a.qualify = dos.drives().true_name("d:file.txt", &a.qualified);
        FarPtr dpb{0};
        a.drive_params = dos.get_drive_params(4, &dpb);
        dos.select_disk(3);
        a.current_after_select = char('A' + dos.get_current_drive());
        return a;
    }

    TempDir tmp_;
    fs::path dir_;
};

TEST_P(CdsChanges, TheDriveAnswersAsItsFlagsSay)
{
    // In use, with its current directory: relative names resolve against it.
    Answers in_use = ask();
    EXPECT_EQ(in_use.open_relative, DOS_OK);
    EXPECT_EQ(in_use.open_absolute, DOS_OK);
    EXPECT_EQ(in_use.qualify, DOS_OK);
    EXPECT_EQ(in_use.qualified, "D:\\SUB\\FILE.TXT");
    EXPECT_EQ(in_use.drive_params, 0);
    EXPECT_EQ(in_use.current_after_select, 'D');

    // A network drive has no drive parameter block.
    ASSERT_EQ(run_program(dir_, "unitflag d net"), 0);
    EXPECT_EQ(ask().drive_params, 0xFF);

    // Switched off, by either program: no name on D: is valid and D: cannot be selected.
    for (const char* command : {"unitkill d", "unitflag d off"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(run_program(dir_, "unitflag d phys"), 0);
        ASSERT_EQ(run_program(dir_, command), 0);
        Answers off = ask();
        EXPECT_EQ(off.open_relative, DOS_PATH_NOT_FOUND);
        EXPECT_EQ(off.open_absolute, DOS_PATH_NOT_FOUND);
        EXPECT_EQ(off.qualify, DOS_PATH_NOT_FOUND);
        EXPECT_EQ(off.drive_params, 0xFF);
        EXPECT_EQ(off.current_after_select, 'C') << "the current drive stays";
    }

    // Switched on again, the drive is what it was.
    ASSERT_EQ(run_program(dir_, "unitflag d phys"), 0);
    Answers again = ask();
    EXPECT_EQ(again.open_relative, DOS_OK);
    EXPECT_EQ(again.drive_params, 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, CdsChanges,
                         ::testing::ValuesIn(versions_from({3, 0})),
                         [](const auto& info) { return "DOS_" + info.param.name(); });

}  // namespace
