// Machines as AUTOEXEC.BAT leaves them (resident programs, one with its
// output redirected to a file and one to NUL, shells started from the shell,
// another current drive): every program runs on each, both ways alike; a
// resident program's handles hold what the shell redirected, and names
// qualify on the drive the shell ended on.
#include <gtest/gtest.h>

#include "records/chains.h"
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

struct Setting {
    const char* name;
    model::Autoexec autoexec;
};

const Setting settings[] = {
    {"redirected", {{{"TSR", "C:\\OUT.TXT"}, {"KEEP.COM", "NUL"}}, 0, std::nullopt}},
    {"nested_shells", {{{"MOUSE", ""}}, 2, std::nullopt}},
    {"on_a", {{}, 0, 'A'}},
};

// The programs with arguments that run on any machine of the version.
std::vector<std::vector<std::string>> commands(uint8_t major)
{
    std::vector<std::vector<std::string>> all = {{"filecount"}, {"openlist"}, {"systab"}, {"diskgeom"}};
    if (major >= 3) {
        for (std::vector<std::string> c : {std::vector<std::string>{"curdirs"}, {"qualify", "foo.txt"}, {"handlemax", "25"},
                                           {"unitflag", "C"}})
            all.push_back(c);
    }
    return all;
}

// The PSPs of the resident programs, in the order of their blocks.
std::vector<uint16_t> resident_psps(const MachineState& m)
{
    std::vector<uint16_t> psps;
    walk_mcbs(m.memory, m.memory.peek(m.config.list_of_lists, ListOfLists::first_mcb_seg), [&](const McbBlock& b) {
        if (b.owner == b.data() && b.data() != m.config.shell_psp) psps.push_back(b.data());
        return true;
    });
    return psps;
}

std::vector<Scenario> autoexec_scenarios()
{
    std::vector<Scenario> all;
    for (const Version& v : builder_versions()) {
        for (const Setting& setting : settings) {
            for (const auto& command : commands(v.major)) {
                Scenario s = program_scenario(command[0], std::string(setting.name) + "_" + v.name, v.major, v.minor);
                s.args.assign(command.begin() + 1, command.end());
                s.build.autoexec = setting.autoexec;
                s.err.reset();   // openlist lists on standard error; both ways must still agree
                all.push_back(s);
            }
        }

        // Each resident program's handle 1 is what the shell redirected it
        // to; the others are the console, AUX and PRN it inherited.
        for (int which : {0, 1}) {
            Scenario s = program_scenario("openlist", std::string("resident_") + (which ? "nul_" : "file_") + v.name,
                                          v.major, v.minor);
            s.build.autoexec = settings[0].autoexec;
            s.args_from = [which](const MachineState& m) {
                std::vector<uint16_t> psps = resident_psps(m);
                return std::vector<std::string>{psps.size() == 2 ? hex4(psps[size_t(which)]) : "0"};
            };
            s.err.reset();
            s.check = [which](const Result& r) {
                std::vector<uint16_t> psps = resident_psps(MachineState{r.before, r.config});
                ASSERT_EQ(psps.size(), 2u);
                std::vector<std::string> got = lines(r.err);
                ASSERT_GE(got.size(), 6u) << r.err;
                EXPECT_EQ(got[0], "Files for " + hex4(psps[size_t(which)]));
                EXPECT_EQ(got[1], " 0 ==> CON        ");
                EXPECT_EQ(got[2], which ? " 1 ==> NUL        " : " 1 ==> OUT     TXT");
                EXPECT_EQ(got[3], " 2 ==> CON        ");
                EXPECT_EQ(got[4], " 3 ==> AUX        ");
                EXPECT_EQ(got[5], " 4 ==> PRN        ");
            };
            all.push_back(s);
        }

        // A name qualifies on the drive the shell ended on, in its current
        // directory there.
        if (v.major >= 3) {
            Scenario s = program_scenario("qualify", std::string("on_drive_shell_ended_on_") + v.name, v.major, v.minor);
            s.args = {"foo.txt"};
            s.build.drives = {'A', 'C', 'D'};
            s.build.current_dirs = {{'D', "\\WORK"}};
            s.build.autoexec.current_drive = 'D';
            s.out = "D:\\WORK\\FOO.TXT\n";
            all.push_back(s);
        }
    }
    return all;
}

const int registered = add(autoexec_scenarios());

}  // namespace
}  // namespace scenario
