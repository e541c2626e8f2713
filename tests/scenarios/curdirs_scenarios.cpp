// curdirs: the current directory of every drive in use, on builder machines
// with drives of every kind and on crafted tables.
#include <gtest/gtest.h>

#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

const std::string NO_TABLE = "can't get current directory structure\n";

// A line of the listing: the letter, a tab, the path in a field of 50, the words.
std::string line(char letter, std::string path, const std::string& words = "")
{
    if (path.size() < 50)
        path.resize(50, ' ');
    return std::string(1, letter) + "\t" + path + words + "\n";
}

Scenario curdirs(const std::string& name, uint8_t major, uint8_t minor)
{
    return program_scenario("curdirs", name, major, minor);
}

void no_trace(const Result& r) { expect_no_trace(r); }

std::vector<Scenario> curdirs_scenarios()
{
    std::vector<Scenario> all;

    for (const Version& v : builder_versions()) {
        Scenario s = curdirs(std::string("default_machine_") + v.name, v.major, v.minor);
        s.args = {"ignored"};
        if (v.major == 2) {
            s.out = NO_TABLE;
            s.status = 1;
        } else {
            // IO.SYS always has two floppy units, so B: is in use as well.
            s.out = line('A', "A:\\") + line('B', "B:\\") + line('C', "C:\\");
        }
        s.check = no_trace;
        all.push_back(s);
    }

    // Drives of every kind, as the commands leave them; G: is not in use.
    for (const Version& v : builder_versions()) {
        if (v.major < 3 || (v.major == 3 && v.minor == 0))
            continue;
        Scenario s = curdirs(std::string("every_kind_of_drive_") + v.name, v.major, v.minor);
        s.build.drives = {'A', 'C', 'D'};
        s.build.lastdrive = 7;
        s.build.substs = {{'E', "C:\\WORK"}};
        s.build.joins = {{'D', "C:\\DDRIVE"}};
        s.build.networks = {{'F', "\\\\SERVER\\SHARE"}};
        s.build.current_dirs = {{'C', "\\DOS"}, {'A', "\\GAMES"}};
        s.out = line('A', "A:\\GAMES") + line('B', "B:\\") + line('C', "C:\\DOS") +
                line('D', "C:\\DDRIVE", "JOIN ") + line('E', "C:\\WORK", "SUBST") +
                line('F', "\\\\SERVER\\SHARE", "NETWORK ");
        s.check = no_trace;
        all.push_back(s);
    }

    {
        // 3.00 keeps the table at +17h and its count at +1Bh.
        Scenario s = curdirs("dos_3_00_current_directory", 3, 0);
        s.build.lastdrive = 7;
        s.build.current_dirs = {{'C', "\\DOS\\BIN"}};
        s.out = line('A', "A:\\") + line('B', "B:\\") + line('C', "C:\\DOS\\BIN");
        all.push_back(s);
    }

    {
        // 50 characters fill the field; longer paths are printed whole.
        const std::string fifty = "\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\AB";       // C: + 48
        const std::string network_dir = "\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCD";
        Scenario s = curdirs("long_paths", 5, 0);
        s.build.lastdrive = 6;
        s.build.networks = {{'F', "\\\\LONGSERVERNAME1\\SHARE"}};
        s.build.current_dirs = {{'C', fifty}, {'A', fifty + "X"}, {'F', network_dir}};
        s.out = "A\tA:" + fifty + "X\n" + line('B', "B:\\") + "C\tC:" + fifty + "\n" +
                "F\t\\\\LONGSERVERNAME1\\SHARE" + network_dir + "NETWORK \n";
        all.push_back(s);
    }

    {
        // Function 0Eh counts more letters than the table has entries.
        Scenario s = curdirs("more_letters_than_entries", 5, 0);
        s.craft = [](MachineState& m) {
            m.config.drive_letters = 26;
            for (uint16_t d : {3, 4})
                m.memory.poke(cds_entry_at(m, d), CdsEntry::drive_flags, CDS_PHYSICAL);
        };
        s.out = line('A', "A:\\") + line('B', "B:\\") + line('C', "C:\\") + line('D', "D:\\") + line('E', "E:\\") +
                NO_TABLE;
        s.status = 1;
        all.push_back(s);
    }

    {
        Scenario s = curdirs("no_drive_letters", 5, 0);
        s.craft = [](MachineState& m) { m.config.drive_letters = 0; };
        s.out = "";
        all.push_back(s);
    }

    {
        Scenario s = curdirs("no_table", 5, 0);
        s.craft = [](MachineState& m) {
            m.memory.poke(list_of_lists(m), ListOfLists::cds_array(m.config.dos_major, m.config.dos_minor), far_ptr(0xFFFF, 0xFFFF));
        };
        s.out = NO_TABLE;
        s.status = 1;
        all.push_back(s);
    }

    // A table of its own whose offset wraps in its segment: the first path
    // runs across the wrap, every later entry lies past it.
    for (auto [name, major, minor] : {std::tuple{"3_00", 3, 0}, std::tuple{"3_30", 3, 30},
                                      std::tuple{"4_00", 4, 0}, std::tuple{"5_00", 5, 0}}) {
        Scenario s = curdirs(std::string("crafted_table_wraps_") + name, uint8_t(major), uint8_t(minor));
        s.craft = [](MachineState& m) {
            craft_cds_table(m, far_ptr(SPARE_SEGMENT, 0xFFF0),
                            {{"A:\\WRAPPED\\ACROSS", 0x4000},
                             {"B:\\UNUSED", 0x0000},
                             {"C:\\ALL", 0xF000},
                             {"D:\\WORK", 0x4000},
                             {"E:\\ODD", 0x0040},
                             {"F:\\NET", 0x8000}});
        };
        s.out = line('A', "A:\\WRAPPED\\ACROSS") + line('C', "C:\\ALL", "NETWORK JOIN SUBST") +
                "D\tD:\\WORK" + std::string(43, ' ') + "\n" + line('E', "E:\\ODD") + line('F', "F:\\NET", "NETWORK ");
        s.check = no_trace;
        all.push_back(s);
    }

    {
        // The letter is computed: drive 26 comes after Z.
        Scenario s = curdirs("drive_after_z", 5, 0);
        s.craft = [](MachineState& m) {
            std::vector<CraftedCds> entries(27, CraftedCds{"", 0});
            entries[0] = {"A:\\", 0x4000};
            entries[26] = {"[:\\", 0x4000};
            craft_cds_table(m, far_ptr(SPARE_SEGMENT, 0), entries);
        };
        s.out = line('A', "A:\\") + line('[', "[:\\");
        all.push_back(s);
    }

    {
        // A path with no zero byte in its field: the field and nothing after it.
        Scenario s = curdirs("path_fills_its_field", 5, 0);
        const std::string full = "A:\\" + std::string(64, 'X');
        s.craft = [full](MachineState& m) { craft_cds_table(m, far_ptr(SPARE_SEGMENT, 0), {{full, 0x4040}}); };
        s.out = "A\t" + full + "\n";
        all.push_back(s);
    }

    return all;
}

const int registered = add(curdirs_scenarios());

}  // namespace
}  // namespace scenario
