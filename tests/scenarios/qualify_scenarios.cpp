// qualify: the one line of the qualified name on every version from 3.00,
// DOS 2's refusal, the usage line, the trimming of white space, and names
// on drives whose current directory, SUBST, JOIN or network entry DOS
// qualifies them through.
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

const std::string INVALID = "invalid filename\n";

Scenario qualify(const std::string& name, std::vector<std::string> args, const std::string& out, int status)
{
    Scenario s;
    s.name = "qualify_" + name;
    s.program = "qualify";
    s.args = std::move(args);
    s.out = out;
    s.err = "";
    s.status = status;
    s.check = expect_no_trace;
    return s;
}

std::vector<Scenario> version_scenarios()
{
    std::vector<Scenario> all;
    for (const Version& v : builder_versions()) {
        bool dos2 = v.major < 3;
        Scenario s = qualify(std::string(v.name) + "_foo_txt", {"foo.txt"},
                             dos2 ? "requires DOS 3.0 or greater\n" : "C:\\FOO.TXT\n", dos2 ? 1 : 0);
        s.build.dos_major = v.major;
        s.build.dos_minor = v.minor;
        all.push_back(s);
    }
    // The argument is looked for first, also under DOS 2.
    for (const Version& v : {Version{"2_11", 2, 11}, Version{"5_00", 5, 0}}) {
        Scenario usage = qualify(std::string(v.name) + "_no_argument", {}, "usage: qualify <filename>\n", 1);
        usage.build.dos_major = v.major;
        usage.build.dos_minor = v.minor;
        all.push_back(usage);
    }
    return all;
}

// Names on the default machine (5.00, A: and C:, C: current at its root).
struct NameCase {
    const char* name;
    std::vector<std::string> args;
    const char* out;   // the line without its newline; nullptr: refused
};

const NameCase NAME_CASES[] = {
    {"forward_slashes", {"c:/dos/readme.txt"}, "C:\\DOS\\README.TXT"},
    {"eight_three_truncation", {"longfilename.text"}, "C:\\LONGFILE.TEX"},
    {"star_becomes_question_marks", {"a*.b*"}, "C:\\A???????.B??"},
    {"dot_and_dot_dot", {"\\dos\\.\\x\\..\\y"}, "C:\\DOS\\Y"},
    {"separators_collapse", {"c:\\\\dos\\\\\\x"}, "C:\\DOS\\X"},
    {"floppy_without_reading_it", {"a:x.y"}, "A:\\X.Y"},
    {"root", {"c:\\"}, "C:\\"},
    {"device", {"con"}, "C:/CON"},
    {"device_with_extension", {"con.txt"}, "C:/CON.TXT"},
    {"device_under_dev", {"a:\\dev\\prn"}, "A:/PRN"},
    {"device_name_in_a_directory_is_a_file", {"c:\\dos\\con"}, "C:\\DOS\\CON"},
    {"only_the_first_argument", {"foo", "bar"}, "C:\\FOO"},
    {"blanks_and_tabs_at_either_end", {"\" \t foo.txt \t\""}, "C:\\FOO.TXT"},
    {"vertical_tab_and_form_feed_at_either_end", {"\x0B\x0C" "foo\x0B\x0C"}, "C:\\FOO"},
    {"other_control_byte_at_the_end_reaches_dos", {"foo\x1F"}, nullptr},
    {"blank_inside_reaches_dos", {"\"my file.txt\""}, "C:\\MY FILE.TXT"},
    {"high_bytes_at_either_end_stay", {"\x8E" "foo\x9A"}, "C:\\\x8E" "FOO\x9A"},
    // Accented small letters of code page 437 become capitals, as DOS's
    // upper-case table makes them.
    {"national_letters_upper_cased", {"\x81" "b\x84.\xA4"}, "C:\\\x9A" "B\x8E.\xA5"},
    {"accented_letter_to_the_plain_capital", {"caf\x82"}, "C:\\CAFE"},
    {"empty_name", {"\"\""}, nullptr},
    {"white_space_only", {"\" \t \""}, nullptr},
    {"bare_drive", {"c:"}, nullptr},
    {"drive_beyond_lastdrive", {"q:foo"}, nullptr},
    {"drive_not_in_use", {"e:foo"}, nullptr},
    {"not_a_drive_letter", {"1:foo"}, nullptr},
    {"dot_dot_above_the_root", {"\\..\\x"}, nullptr},
    {"wildcard_before_the_last_element", {"*\\x"}, nullptr},
    {"character_dos_refuses", {"a+b"}, nullptr},
};

std::vector<Scenario> name_scenarios()
{
    std::vector<Scenario> all;
    for (const NameCase& c : NAME_CASES)
        all.push_back(qualify(c.name, c.args, c.out ? std::string(c.out) + "\n" : INVALID, c.out ? 0 : 1));
    return all;
}

// Drives as SUBST, JOIN, a network redirector and CD leave them.
struct DriveCase {
    const char* name;
    const char* arg;
    const char* out;
};

// A case on one version; the machine's drives are the caller's.
Scenario drive_case(const DriveCase& c, const Version& v)
{
    Scenario s = qualify(std::string(v.name) + "_" + c.name, {c.arg}, c.out ? std::string(c.out) + "\n" : INVALID,
                         c.out ? 0 : 1);
    s.build.dos_major = v.major;
    s.build.dos_minor = v.minor;
    return s;
}

std::vector<Scenario> drive_scenarios()
{
    std::vector<Scenario> all;
    const DriveCase current_dir[] = {
        {"relative_name_against_the_current_directory", "readme.txt", "C:\\DOS\\README.TXT"},
        {"relative_with_the_drive", "c:sub\\x", "C:\\DOS\\SUB\\X"},
        {"dot_dot_from_the_current_directory", "..\\x", "C:\\X"},
        {"dot_dot_above_the_root_from_the_current_directory", "..\\..\\x", nullptr},
        {"backslash_starts_at_the_root", "\\x", "C:\\X"},
        {"dot_is_the_current_directory", ".", "C:\\DOS"},
    };
    for (const DriveCase& c : current_dir) {
        for (const Version& v : {Version{"3_00", 3, 0}, Version{"5_00", 5, 0}}) {
            Scenario s = drive_case(c, v);
            s.build.current_dirs = {{'C', "\\DOS"}};
            all.push_back(s);
        }
    }

    // E: stands for C:\WORK (its current directory \SUB), D: is joined to
    // C:\DDRIVE, F: is a network drive.
    const DriveCase mapped[] = {
        {"subst_drive_gives_the_real_path", "e:\\foo", "C:\\WORK\\FOO"},
        {"subst_drive_relative_name", "e:foo", "C:\\WORK\\SUB\\FOO"},
        {"subst_drive_root", "e:\\", "C:\\WORK"},
        {"dot_dot_stops_at_the_subst_root", "e:\\..", nullptr},
        {"path_into_the_joined_directory_is_the_joined_drive", "c:\\ddrive\\x", "D:\\X"},
        {"joined_directory_itself", "c:\\ddrive", "D:\\"},
        {"joined_drive_letter_is_refused", "d:x", nullptr},
        {"network_drive", "f:\\dir\\x", "\\\\SERVER\\SHARE\\DIR\\X"},
        {"network_drive_root", "f:\\", "\\\\SERVER\\SHARE"},
        {"network_name_as_given", "\\\\srv\\share\\a\\..\\b", "\\\\SRV\\SHARE\\B"},
    };
    for (const DriveCase& c : mapped) {
        for (const Version& v : {Version{"3_30", 3, 30}, Version{"4_00", 4, 0}, Version{"6_22", 6, 22}}) {
            Scenario s = drive_case(c, v);
            s.build.drives = {'A', 'C', 'D'};
            s.build.lastdrive = 6;
            s.build.substs = {{'E', "C:\\WORK"}};
            s.build.joins = {{'D', "C:\\DDRIVE"}};
            s.build.networks = {{'F', "\\\\SERVER\\SHARE"}};
            s.build.current_dirs = {{'E', "\\SUB"}};
            all.push_back(s);
        }
    }

    // The qualified name fills the 128-byte buffer with its NUL at most: 127
    // characters from a current directory of 56 and a relative name of 70.
    std::string deep, relative;
    for (int i = 0; i < 6; ++i)
        deep += "\\DDDDDDDD";
    for (int i = 0; i < 7; ++i)
        relative += "EEEEEEEE\\";
    std::string longest = "C:" + deep + "\\" + relative + "ABCDEFG";
    Scenario fits = qualify("127_characters_fill_the_buffer", {relative + "abcdefg"}, longest + "\n", 0);
    fits.build.current_dirs = {{'C', deep}};
    all.push_back(fits);
    Scenario too_long = qualify("128_characters_do_not_fit", {relative + "abcdefgh"}, INVALID, 1);
    too_long.build.current_dirs = {{'C', deep}};
    all.push_back(too_long);

    // A drive whose entry was cleared (unitkill) is refused.
    Scenario cleared = qualify("cleared_drive_is_refused", {"c:\\x"}, INVALID, 1);
    cleared.craft = [](MachineState& m) { m.memory.poke(cds_entry_at(m, 2), CdsEntry::drive_flags, 0); };
    all.push_back(cleared);
    return all;
}

const int registered = add(version_scenarios()) + add(name_scenarios()) + add(drive_scenarios());

}  // namespace
}  // namespace scenario
