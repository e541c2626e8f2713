// Every program on a machine as CONFIG.SYS's DEVICE= and INSTALL= lines
// leave it: a RAM drive D:, DRIVER.SYS's E: for floppy drive A, ANSI.SYS's
// CON ahead of IO.SYS's and a resident program INSTALL= loaded, on each
// version the builders lay them out for. Both ways must agree; the names
// DOS qualifies on the drivers' drives are its own.
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

model::BuildOptions with_drivers(uint8_t major, uint8_t minor)
{
    model::BuildOptions o;
    o.dos_major = major;
    o.dos_minor = minor;
    o.devices = {{model::DeviceDriver::ramdrive, 64}, {model::DeviceDriver::driver, 64, 'A'}, {model::DeviceDriver::ansi}};
    o.installs = {{"C:\\SHARE.EXE"}};
    return o;
}

std::vector<Scenario> driver_scenarios()
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> out;
    };
    const std::vector<std::pair<const char*, std::vector<Row>>> programs = {
        {"systab", {{"", {}, std::nullopt}}},
        {"filecount", {{"", {}, std::nullopt}}},
        {"openlist", {{"", {}, std::nullopt}}},
        {"curdirs", {{"", {}, std::nullopt}}},
        {"handlemax", {{"30", {"30"}, std::nullopt}}},
        {"qualify", {{"ram_drive", {"d:x"}, "D:\\X\n"}, {"second_floppy_letter", {"e:x"}, "E:\\X\n"}}},
        {"unitflag", {{"d", {"d"}, std::nullopt}, {"e", {"e"}, std::nullopt}}},
        {"diskgeom", {{"", {}, std::nullopt}}},
    };
    std::vector<Scenario> all;
    for (const Version& v : builder_versions()) {
        if (v.major < 4) continue;
        for (const auto& [program, rows] : programs)
            for (const Row& r : rows) {
                std::string name = std::string("drivers_") + v.name + (*r.name ? std::string("_") + r.name : "");
                Scenario s = program_scenario(program, name, v.major, v.minor);
                s.build = with_drivers(v.major, v.minor);
                s.args = r.args;
                s.out = r.out;
                if (std::string(program) == "openlist") s.err.reset();   // its list goes to standard error
                all.push_back(s);
            }
    }
    return all;
}

const int registered = add(driver_scenarios());

}  // namespace
}  // namespace scenario
