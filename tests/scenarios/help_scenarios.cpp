// Help: "/?" as the first argument, and for the programs that change DOS
// memory a switch where they take none, prints the program's help (the text
// of tests/help/) with status 0 and changes nothing, on a machine where the
// program's own run would change it: a leaked file and an orphan for systab
// to release, drives for unitkill to switch off. The Linux programs answer
// --help and --version before any machine is opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

std::string help_text(const std::string& program)
{
    std::ifstream in(fs::path(HELP_TEXT_DIR) / ((program == "unitkill" ? "unitflag" : program) + ".txt"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct HelpRequest {
    const char* name;
    const char* program;
    std::vector<std::string> args;
};

const HelpRequest HELP_REQUESTS[] = {
    {"filecount", "filecount", {"/?"}},
    {"openlist", "openlist", {"/?"}},
    {"systab", "systab", {"/?"}},
    {"handlemax", "handlemax", {"/?", "30"}},
    {"curdirs", "curdirs", {"/?"}},
    {"unitflag", "unitflag", {"/?", "off"}},
    {"unitkill", "unitkill", {"/?"}},
    {"diskgeom", "diskgeom", {"/?"}},
    {"qualify", "qualify", {"/?"}},
    // The drive argument as a switch: read as a number it would be A:.
    {"unitkill_slash", "unitkill", {"/"}},
    {"unitkill_slash_letter", "unitkill", {"/c"}},
    {"unitkill_dash", "unitkill", {"-"}},
    {"unitkill_dash_h", "unitkill", {"-h"}},
    {"unitkill_dash_dash_help", "unitkill", {"--help"}},   // emulated: a switch; Linux: the start-up's option
    {"unitflag_dash_question_mark", "unitflag", {"-?", "off"}},
    {"unitflag_slash_keyword", "unitflag", {"/off"}},
    // systab takes no argument: a switch asks for help, it releases nothing.
    {"systab_dash_h", "systab", {"-h"}},
    {"systab_slash_letter", "systab", {"/r"}},
    {"systab_dash_dash_help", "systab", {"--help"}},
};

std::vector<Scenario> help_scenarios()
{
    std::vector<Scenario> all;
    // DOS 2 (no program name, no current directory structures), 3 and 5.
    const Version versions[] = {{"2_11", 2, 11}, {"3_30", 3, 30}, {"5_00", 5, 0}};
    for (const Version& v : versions) {
        for (const HelpRequest& h : HELP_REQUESTS) {
            Scenario s = program_scenario(h.program, "", v.major, v.minor);
            s.name = std::string("help_") + h.name + "_" + v.name;
            s.build.drives = {'A', 'C', 'D'};
            if (v.major >= 3)
                s.build.leftovers = {{model::Leftover::leaked, "C:\\LEAKED.TMP"},
                                     {model::Leftover::orphan, "C:\\REDIR.TXT"}};
            s.args = h.args;
            s.out = help_text(h.program);
            s.check = expect_no_trace;
            all.push_back(s);
        }
    }
    return all;
}

const int registered = add(help_scenarios());

// --help and --version as the Linux start-up answers them: no machine is
// made (DOSINT_MACHINE names none), and what follows the option is not read.
struct LinuxOption {
    const char* name;
    std::vector<std::string> args;
    bool version;
};

class LinuxOptions : public ::testing::TestWithParam<std::tuple<const char*, LinuxOption>> {};

std::string release()
{
    fs::path scratch = fs::temp_directory_path() / ("dosint-release-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    RunOutcome r = run_command({(fs::path(DOSINT_BIN_DIR) / "dosmachine").string(), "--version"}, scratch / "none",
                               scratch);
    fs::remove_all(scratch);
    EXPECT_EQ(r.out.rfind("dosmachine ", 0), 0u) << r.out;
    std::string first_line = r.out.substr(0, r.out.find('\n') + 1);
    return first_line.substr(first_line.find(' ') + 1);
}

TEST_P(LinuxOptions, AnsweredWithoutAMachine)
{
    auto [program, option] = GetParam();
    fs::path scratch = fs::temp_directory_path() /
                       ("dosint-option-" + std::to_string(getpid()) + "-" + program + "-" + option.name);
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    std::vector<std::string> command = {(fs::path(DOSINT_BIN_DIR) / program).string()};
    command.insert(command.end(), option.args.begin(), option.args.end());
    RunOutcome r = run_command(command, scratch / "machine", scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, option.version ? std::string(program) + " " + release() : help_text(program));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(scratch / "machine")) << "a machine was made";
    fs::remove_all(scratch);
}

const LinuxOption LINUX_OPTIONS[] = {
    {"help", {"--help"}, false},
    {"help_then_more", {"--help", "c", "off"}, false},
    {"version", {"--version"}, true},
    {"version_then_more", {"--version", "--help"}, true},
};

INSTANTIATE_TEST_SUITE_P(Programs, LinuxOptions,
                         ::testing::Combine(::testing::Values("filecount", "openlist", "systab", "handlemax", "curdirs",
                                                              "unitflag", "unitkill", "diskgeom", "qualify"),
                                            ::testing::ValuesIn(LINUX_OPTIONS)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace scenario
