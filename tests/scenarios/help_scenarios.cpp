// Help: "/?" as the first argument, and for the programs that change DOS
// memory a switch where they take none, prints the program's help (the text
// of tests/help/) with status 0 and changes nothing, on a machine where the
// program's own run would change it: a leaked file and an orphan for systab
// to release, drives for unitkill to switch off. The Linux programs answer
// --help and --version before any machine is opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"
#include "tests/support/programs.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

// The help of the program a name runs: unitkill's is unitflag's.
std::string help_text(const std::string& name)
{
    std::string program = name;
    for (const test_support::ProgramName& p : test_support::PROGRAM_NAMES)
        if (name == p.name) program = p.program;
    fs::path file = fs::path(HELP_TEXT_DIR) / (program + ".txt");
    std::ifstream in(file);
    if (!in) return "(no help text: " + file.string() + ")\n";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct HelpRequest {
    const char* name;
    const char* program;
    std::vector<std::string> args;
};

const HelpRequest SWITCH_REQUESTS[] = {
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

// What follows "/?" where a program would act on it (ask for handles, clear
// a drive's flags): help is still all it does.
const std::map<std::string, std::vector<std::string>> AFTER_THE_SWITCH = {
    {"handlemax", {"30"}},
    {"unitflag", {"off"}},
};

// "/?" under every name of every Linux program, then the switches that a
// program must take for help and not for an argument.
std::vector<HelpRequest> help_requests()
{
    std::vector<HelpRequest> requests;
    for (const test_support::ProgramName& p : test_support::linux_names()) {
        std::vector<std::string> args = {"/?"};
        if (auto after = AFTER_THE_SWITCH.find(p.name); after != AFTER_THE_SWITCH.end())
            args.insert(args.end(), after->second.begin(), after->second.end());
        requests.push_back({p.name, p.name, args});
    }
    requests.insert(requests.end(), std::begin(SWITCH_REQUESTS), std::end(SWITCH_REQUESTS));
    return requests;
}

std::vector<Scenario> help_scenarios()
{
    std::vector<Scenario> all;
    // DOS 2 (no program name, no current directory structures), 3 and 5.
    const Version versions[] = {{"2_11", 2, 11}, {"3_30", 3, 30}, {"5_00", 5, 0}};
    for (const Version& v : versions) {
        for (const HelpRequest& h : help_requests()) {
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

std::vector<const char*> linux_name_strings()
{
    std::vector<const char*> names;
    for (const test_support::ProgramName& p : test_support::linux_names()) names.push_back(p.name);
    return names;
}

const LinuxOption LINUX_OPTIONS[] = {
    {"help", {"--help"}, false},
    {"help_then_more", {"--help", "c", "off"}, false},
    {"version", {"--version"}, true},
    {"version_then_more", {"--version", "--help"}, true},
};

INSTANTIATE_TEST_SUITE_P(Programs, LinuxOptions,
                         ::testing::Combine(::testing::ValuesIn(linux_name_strings()),
                                            ::testing::ValuesIn(LINUX_OPTIONS)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace scenario
