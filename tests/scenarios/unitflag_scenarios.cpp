// unitflag and unitkill: a drive's flags word shown, set and cleared in DOS
// memory, on builder machines of every version and on crafted tables.
#include <gtest/gtest.h>

#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

// Expected with status 1 and untouched memory where no entry can be reached: on DOS 2, with a
// table pointer of FFFF:FFFF, and for a drive number past the table's count.
const std::string NO_TABLE = "can't get current directory structure\n";
const std::string UNITFLAG_USAGE = "usage: unitflag [drive] <NET|PHYS|SUBST|JOIN|OFF>\n";
const std::string UNITKILL_USAGE = "usage: unitkill [drive]\n";

// Drives are numbered from 0 for A:, so D: is 3 and E: is 4, the last of five entries. The caller
// still sets out and check, and status where it is not 0.
Scenario run(const std::string& program, const std::string& name, uint8_t major, uint8_t minor,
             std::vector<std::string> args)
{
    Scenario s = program_scenario(program, name, major, minor);
    s.build.drives = {'A', 'C', 'D'};   // D: a disk of its own, E: a letter not in use
    s.args = std::move(args);
    return s;
}

// Memory afterwards is as before but for one drive's flags word (and the
// blocks the run was given, free again).
std::function<void(const Result&)> only_flags(uint16_t drive, uint16_t word)
{
    // The captures are copies, because the check is called long after the caller's variables are
    // gone.
    return [drive, word](const Result& r) {
        EXPECT_EQ(cds_flags(r.after, r.config, drive), word);
        // The wanted word is written into the "before" image of a copy, at the place the entry had
        // before the run. The comparison then accepts that word and still fails on a change to
        // another drive's entry or to a neighbouring field.
        Result expected = r;
        MachineState before{r.before, r.config};
        expected.before.poke(cds_entry_at(before, drive), CdsEntry::drive_flags, word);
        expect_as_before_but_free_blocks(expected);
    };
}

void unchanged(const Result& r) { expect_no_trace(r); }

// For runs that must end with status 1 and change nothing. The defaults make it DOS 5.0, so a
// caller names a version just where the version matters.
Scenario refused(const std::string& program, const std::string& name, std::vector<std::string> args,
                 const std::string& out, uint8_t major = 5, uint8_t minor = 0)
{
    Scenario s = run(program, name, major, minor, std::move(args));
    s.out = out;
    s.status = 1;
    s.check = unchanged;
    return s;
}

std::vector<Scenario> unitflag_scenarios()
{
    std::vector<Scenario> all;

    for (const Version& v : builder_versions()) {
        bool dos2 = v.major == 2;
        // With a drive and no keyword unitflag reports and must not write, hence the check for no
        // trace at all.
        Scenario show = run("unitflag", std::string("show_") + v.name, v.major, v.minor, {"d"});
        show.out = dos2 ? NO_TABLE : "PHYSICAL \n";
        show.status = dos2 ? 1 : 0;
        show.check = unchanged;
        all.push_back(show);

        // D: starts as 4000h (physical); NET adds 8000h, which gives C000h. The builder's DOS 2
        // machines take the other branch: message, status 1, nothing written.
        Scenario net = run("unitflag", std::string("net_") + v.name, v.major, v.minor, {"D:", "net"});
        net.out = dos2 ? NO_TABLE : "NET PHYSICAL \n";
        net.status = dos2 ? 1 : 0;
        net.check = dos2 ? std::function<void(const Result&)>(unchanged) : only_flags(3, 0xC000);
        all.push_back(net);

        // unitkill clears the whole word and prints nothing. The extra "net" must have no effect:
        // if it were obeyed, the word would end as 8000h instead of 0.
        Scenario kill = run("unitkill", std::string("kill_") + v.name, v.major, v.minor, {"d", "net"});
        kill.out = dos2 ? NO_TABLE : "";
        kill.status = dos2 ? 1 : 0;
        kill.check = dos2 ? std::function<void(const Result&)>(unchanged) : only_flags(3, 0);
        all.push_back(kill);
    }

    // The drive argument by its first byte: a letter, or else a decimal number
    // ('/' first, or '-' without a digit after it, asks for help: help_scenarios).
    struct DriveForm {
        const char* name;
        std::string argument;
        uint16_t drive;   // 0xFFFF: none in the table (five entries)
    };
    // 65539 - 65536 is 3, and "-1" wraps to FFFFh, past the count. '[' follows 'Z' in ASCII, so
    // counted as a letter it is 26. A first byte that is neither letter, digit nor sign gives
    // drive 0, even with a 3 behind it. The literal "\x80" "3" is split because a hex escape would
    // otherwise swallow the 3.
    const DriveForm forms[] = {
        {"number", "3", 3},          {"lower_case", "d", 3},    {"upper_case", "D", 3},
        {"with_colon", "D:", 3},     {"first_byte_only", "DX", 3}, {"plus_sign", "+3", 3},
        {"modulo_65536", "65539", 3}, {"byte_80", "\x80" "3", 0}, {"byte_FF", "\xFF", 0},
        {"not_a_digit", "?", 0},     {"minus_one", "-1", 0xFFFF}, {"minus_zero", "-0", 0},
        {"z_past_count", "z", 0xFFFF},
        {"bracket_is_26", "[", 0xFFFF}, {"five_past_count", "5", 0xFFFF},
        {"vertical_tab_is_no_blank", "\v3", 0},
    };
    for (const DriveForm& f : forms) {
        for (const char* program : {"unitflag", "unitkill"}) {
            Scenario s = run(program, std::string("drive_") + f.name, 5, 0, {f.argument});
            if (f.drive == 0xFFFF) {
                s.out = NO_TABLE;
                s.status = 1;
                s.check = unchanged;
            } else if (std::string(program) == "unitflag") {
                // A: and D: give this same report, so it cannot tell which drive was chosen; the
                // unitkill twin settles that, since its check names the one word that may change.
                s.out = "PHYSICAL \n";
                s.check = unchanged;
            } else {
                s.out = "";
                s.check = only_flags(f.drive, 0);
            }
            all.push_back(s);
        }
    }

    // Every keyword found takes effect, OFF first, whatever stands around it.
    struct Keywords {
        const char* name;
        std::string argument;
        uint16_t drive;
        const char* report;
        uint16_t word;
    };
    // Words follow from 4000h on D:. Both "netoff" and "offnet" go 4000h, 0, 8000h, as OFF is
    // applied before the others wherever it stands. "nojoin" contains "join", so it sets 2000h and
    // gives 6000h. SUBST is 1000h, and all four bits together make F000h.
    const Keywords keywords[] = {
        {"net", "net", 3, "NET PHYSICAL \n", 0xC000},
        {"off", "off", 3, "INVALID \n", 0x0000},
        {"netoff", "netoff", 3, "NET \n", 0x8000},
        {"offnet", "offnet", 3, "NET \n", 0x8000},
        {"network", "network", 3, "NET PHYSICAL \n", 0xC000},
        {"physical", "physical", 4, "PHYSICAL \n", 0x4000},
        {"nojoin", "nojoin", 3, "JOIN PHYSICAL \n", 0x6000},
        {"mixed_case_subst", "SuBsT", 3, "SUBST PHYSICAL \n", 0x5000},
        {"all_in_one", "joinPHYSoffsubst,net", 4, "NET SUBST JOIN PHYSICAL \n", 0xF000},
        {"none_found", "xyz", 3, "PHYSICAL \n", 0x4000},
    };
    for (const Keywords& k : keywords) {
        // The third argument, "off", must be ignored. Were it read, "net" would end as 8000h and
        // not C000h. The letter comes from the index: 'a' + 3 is 'd'.
        Scenario s = run("unitflag", std::string("keyword_") + k.name, 5, 0,
                         {std::string(1, char('a' + k.drive)), k.argument, "off"});
        s.out = k.report;
        s.check = only_flags(k.drive, k.word);
        all.push_back(s);
    }

    // A second run reads back what the first one wrote.
    Scenario twice = run("unitflag", "second_run_sees_the_change", 4, 0, {"d", "subst"});
    twice.runs = 2;
    twice.out = "SUBST PHYSICAL \n";
    // out speaks of the second run, so the first run's report is compared here. Setting SUBST
    // again changes nothing: 4000h with 1000h is 5000h both times.
    twice.check = [](const Result& r) {
        EXPECT_EQ(r.first_out, "SUBST PHYSICAL \n");
        only_flags(3, 0x5000)(r);
    };
    all.push_back(twice);

    // Without arguments the usage text wins over the table message, even on DOS 2, where no table
    // could be found: the arguments are tested first.
    all.push_back(refused("unitflag", "no_arguments", {}, UNITFLAG_USAGE));
    all.push_back(refused("unitkill", "no_arguments", {}, UNITKILL_USAGE));
    // DOS 2 passes no program name, so the program cannot know it was started as unitkill.
    all.push_back(refused("unitkill", "no_arguments_dos_2", {}, UNITFLAG_USAGE, 2, 11));
    all.push_back(refused("unitkill", "dos_2", {"c"}, NO_TABLE, 2, 11));

    {
        // Drives of every kind, read as the commands left them.
        Scenario s = run("unitflag", "every_kind_of_drive", 5, 0, {"e", "phys"});
        // Six entries, so that F:, index 5, lies inside the table.
        s.build.lastdrive = 6;
        s.build.substs = {{'E', "C:\\WORK"}};
        s.build.joins = {{'D', "C:\\DDRIVE"}};
        s.build.networks = {{'F', "\\\\SERVER\\SHARE"}};
        s.out = "SUBST PHYSICAL \n";
        // A substituted drive already carries 1000h and 4000h, so "phys" leaves it at 5000h.
        s.check = only_flags(4, 0x5000);
        all.push_back(s);
        // This copy keeps the build with all its drives. The name is written with its program
        // prefix because program_scenario, which would add it, is not called again.
        Scenario join = s;
        join.name = "unitflag_joined_drive";
        join.args = {"d"};
        join.out = "JOIN PHYSICAL \n";
        join.check = unchanged;
        all.push_back(join);
        Scenario network = s;
        network.name = "unitkill_network_drive";
        network.program = "unitkill";
        network.args = {"f"};
        network.out = "";
        network.check = only_flags(5, 0);
        all.push_back(network);
    }

    {
        // A word that is not zero but has none of the four named bits gives an empty report line,
        // unlike a zero word, which gives INVALID. As "xyz" holds no keyword, memory.bin must not
        // even be written again.
        Scenario s = run("unitflag", "unnamed_bits_only", 5, 0, {"d", "xyz"});
        s.craft = [](MachineState& m) { m.memory.poke(cds_entry_at(m, 3), CdsEntry::drive_flags, uint16_t(0x0040)); };
        s.out = "\n";
        s.check = unchanged;
        all.push_back(s);
        // The copy keeps the craft, so the word starts as 0040h; JOIN adds 2000h, and the 0040h
        // must survive in 2040h.
        Scenario keep = s;
        keep.name = "unitflag_setting_keeps_unnamed_bits";
        keep.args = {"d", "join"};
        keep.out = "JOIN \n";
        keep.check = only_flags(3, 0x2040);
        all.push_back(keep);
    }

    {
        Scenario s = run("unitflag", "no_table", 5, 0, {"a", "net"});
        // The place of the table pointer in the List of Lists depends on the version, so it is
        // looked up from the machine's config.
        s.craft = [](MachineState& m) {
            m.memory.poke(list_of_lists(m), ListOfLists::cds_array(m.config.dos_major, m.config.dos_minor),
                          far_ptr(0xFFFF, 0xFFFF));
        };
        s.out = NO_TABLE;
        s.status = 1;
        s.check = unchanged;
        all.push_back(s);
    }

    // A table of its own at the end of its segment: drive A:'s flags word
    // straddles the wrap (its bytes at FFFFh and 0000h), B: lies past it.
    for (auto [name, major, minor] : {std::tuple{"3_00", 3, 0}, std::tuple{"3_30", 3, 30},
                                      std::tuple{"4_00", 4, 0}, std::tuple{"5_00", 5, 0}}) {
        const FarPtr table = far_ptr(SPARE_SEGMENT, uint16_t(0xFFFF - CdsEntry::drive_flags.offset));
        // The table offset is captured by value, since the recipe runs after this loop has ended.
        // Both scenarios below share it.
        auto craft = [table](MachineState& m) {
            craft_cds_table(m, table, {{"A:\\", 0x4000}, {"B:\\", 0x4000}, {"C:\\", 0x4000}});
        };
        Scenario s = run("unitflag", std::string("crafted_table_wraps_") + name, uint8_t(major), uint8_t(minor),
                         {"a", "net"});
        s.craft = craft;
        s.out = "NET PHYSICAL \n";
        s.check = [table](const Result& r) {
            only_flags(0, 0xC000)(r);
            // Going from 4000h to C000h changes just the high byte, the one at offset 0000h. A
            // write that failed to wrap within the segment would miss it.
            EXPECT_EQ(r.after.peek8(far_ptr(SPARE_SEGMENT, 0xFFFF)), 0x00);
            EXPECT_EQ(r.after.peek8(far_ptr(SPARE_SEGMENT, 0x0000)), 0xC0) << "the high byte past the wrap";
            // Confirms that the helper steps by the version's entry size, 81 bytes on DOS 3 and 88
            // on DOS 4 and 5, on which the unitkill scenario for B: relies.
            EXPECT_EQ(cds_entry_at(MachineState{r.after, r.config}, 1).raw,
                      ptr_add(table, cds_entry_size(r.config.dos_major)).raw);
        };
        all.push_back(s);
        Scenario kill = run("unitkill", std::string("crafted_table_wraps_") + name, uint8_t(major), uint8_t(minor),
                            {"b"});
        kill.craft = craft;
        kill.out = "";
        kill.check = only_flags(1, 0);
        all.push_back(kill);
    }

    return all;
}

// The variable exists for its initializer, which makes the call at start-up without main having to
// know this list.
const int registered = add(unitflag_scenarios());

}  // namespace
}  // namespace scenario
