// Every program on machines with upper memory (DOS=UMB) under 5.00 and 6.22:
// the upper-memory blocks unlinked as DOS leaves them at the prompt, linked,
// and holding a program loaded high; and with DOS in the high memory area
// (DOS=HIGH), alone and with all of those. Each program runs both ways with the
// same output; the ones whose output the machine fixes say what they must.
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

std::vector<Scenario> upper_memory_scenarios()
{
    struct Machine {
        const char* name;
        bool umb, linked;
        std::vector<std::string> high;
        bool dos_high = false;   // DOS=HIGH: DOS in the HMA
    } machines[] = {
        {"umb", true, false, {}},
        {"umb_linked", true, true, {}},
        {"umb_program_loaded_high", true, false, {"MOUSE"}},
        {"umb_linked_two_programs_high", true, true, {"MOUSE.COM", "KEYB"}},
        {"dos_high", false, false, {}, true},
        {"dos_high_umb_linked_program_high", true, true, {"MOUSE"}, true},
    };
    struct Run {
        const char* program;
        std::vector<std::string> args;
        const char* out;   // nullptr: only the two ways' agreement
        bool reports_on_error = false;   // its list goes to standard error
        int status = 0;
    } runs[] = {
        {"filecount", {}, "FILES=30\n"},
        {"openlist", {}, nullptr, true},
        {"systab", {}, nullptr},
        {"handlemax", {"40"}, "Currently 20 max file handles\nFILES= too low: edit CONFIG.SYS and reboot\n", false, 1},
        {"curdirs", {}, nullptr},
        {"unitflag", {"C"}, nullptr},
        {"diskgeom", {}, nullptr},
        {"qualify", {"foo.txt"}, "C:\\FOO.TXT\n"},
    };
    std::vector<Scenario> all;
    for (auto [name, major, minor] : builder_versions_from(5, 0))   // DOS=UMB and DOS=HIGH: 5.00 on
        for (const Machine& m : machines)
            for (const Run& r : runs) {
                Scenario s = program_scenario(r.program, std::string(m.name) + "_" + std::to_string(major) + "_" +
                                                             std::to_string(minor), major, minor);
                s.args = r.args;
                s.build.umb = m.umb;
                s.build.high = m.dos_high;
                s.build.umb_linked = m.linked;
                s.build.resident_high = m.high;
                if (r.out) s.out = r.out;
                if (r.reports_on_error) s.err.reset();
                s.status = r.status;
                all.push_back(std::move(s));
            }
    return all;
}

const int registered = add(upper_memory_scenarios());

}  // namespace
}  // namespace scenario
