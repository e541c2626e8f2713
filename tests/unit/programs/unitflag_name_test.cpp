// The drive flag editor's mode from its own name, in any case and with any
// drive and directory in front: real runs pass the name in upper case, so
// the main routine is called here over the stand-in target.
#include <gtest/gtest.h>

#include <string>

#include "dosint/dos_services.h"
#include "tests/unit/fake_dos.h"

int program_main(int argc, char** argv);

namespace {

constexpr FarPtr LOL = far_ptr(0x0116, 0x0026);
constexpr FarPtr TABLE = far_ptr(0x0D84, 0x0000);
constexpr FarPtr C_FLAGS = far_ptr(0x0D84, 2 * 88 + 0x43);

TEST(UnitflagName, UnitkillInAnyCaseAnywhereInTheName)
{
    struct Case {
        const char* name;
        bool unitkill;
    } cases[] = {
        {"C:\\UNITKILL.COM", true},       {"c:\\tools\\unitkill.com", true}, {"A:\\UnitKill.Com", true},
        {"C:\\UNITKILL\\UNITFLAG.COM", true}, {"C:\\UNITFLAG.COM", false},     {"C:\\UNITKIL.COM", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::dos().list_of_lists = LOL;
        fake::dos().poke_far(ptr_add(LOL, 0x16), TABLE);
        fake::dos().poke8(ptr_add(LOL, 0x21), 5);
        fake::dos().poke16(C_FLAGS, 0x4000);
        std::string name = c.name, drive = "c";
        char* argv[] = {name.data(), drive.data(), nullptr};
        EXPECT_EQ(program_main(2, argv), 0);
        EXPECT_EQ(fake::dos().out, c.unitkill ? "" : "PHYSICAL \n");
        EXPECT_EQ(fake::dos().peek16(C_FLAGS), c.unitkill ? 0x0000 : 0x4000);

        fake::reset();
        char* alone[] = {name.data(), nullptr};
        EXPECT_EQ(fake::exit_status_of([&] { program_main(1, alone); }), 1);
        EXPECT_EQ(fake::dos().out, c.unitkill ? "usage: unitkill [drive]\n"
                                             : "usage: unitflag [drive] <NET|PHYS|SUBST|JOIN|OFF>\n");
    }
}

}  // namespace
