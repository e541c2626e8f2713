// The manual pages agree with the commands' --help: every command and option
// that dosmachine's --help and each command's --help name is described in
// dosmachine.1, and nothing more; every program has its entry in dosint.1
// with its usage, and answers the options that page gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "tests/docs/commands.h"
#include "tests/docs/man_page.h"

namespace fs = std::filesystem;

namespace docs {
namespace {

const std::string dosmachine = std::string(DOSINT_BUILD_DIR) + "/bin/dosmachine";

std::string help_text(const std::string& command)
{
    Ran ran = run_command(dosmachine + (command.empty() ? "" : " " + command) + " --help");
    EXPECT_EQ(ran.status, 0) << "dosmachine " << command << " --help:\n" << ran.output;
    return ran.output;
}

fs::path scratch_home()
{
    char name[] = "/tmp/docs-home-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("cannot make a scratch directory");
    return name;
}

std::string joined(const std::set<std::string>& words)
{
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

std::string first_word(const std::string& s) { return s.substr(0, s.find(' ')); }

// dosmachine.1 as the tests read it: each command's tag and the options
// tagged under it, its synopsis lines, and the options of OPTIONS.
struct DosmachinePage {
    std::map<std::string, std::string> command_tags;
    std::map<std::string, std::set<std::string>> command_options;
    std::map<std::string, std::set<std::string>> synopsis_options;   // "" for dosmachine alone
    std::set<std::string> options;
};

DosmachinePage read_dosmachine_page()
{
    ManPage page = parse_man(read_file(DOSMACHINE_MAN_PAGE));
    DosmachinePage d;
    std::string command;
    for (const ManTag& tag : page.tags) {
        if (tag.section == "COMMANDS" && tag.depth == 0) {
            command = first_word(tag.text);
            d.command_tags[command] = tag.text;
            d.command_options[command];
        } else if (tag.section == "COMMANDS") {
            for (const std::string& option : options_in(first_word(tag.text))) d.command_options[command].insert(option);
        } else if (tag.section == "OPTIONS") {
            for (const std::string& option : options_in(tag.text)) d.options.insert(option);
        }
    }
    for (const std::string& line : page.synopsis) {
        std::istringstream words(line);
        std::string program, subcommand;
        words >> program >> subcommand;
        if (subcommand.empty() || !std::isalpha(static_cast<unsigned char>(subcommand[0]))) subcommand.clear();
        std::set<std::string>& options = d.synopsis_options[subcommand];
        for (const std::string& option : options_in(line)) options.insert(option);
    }
    return d;
}

std::set<std::string> without_help(std::set<std::string> options)
{
    options.erase("-h");
    options.erase("--help");
    return options;
}

TEST(DosmachineManPage, DescribesTheCommandsOfTheHelp)
{
    Help help = parse_help(help_text(""));
    ASSERT_FALSE(help.subcommands.empty()) << "dosmachine --help names no command";
    DosmachinePage page = read_dosmachine_page();
    std::set<std::string> in_help(help.subcommands.begin(), help.subcommands.end()), in_page;
    for (const auto& [command, tag] : page.command_tags) in_page.insert(command);
    EXPECT_EQ(joined(in_page), joined(in_help)) << "COMMANDS of dosmachine.1, then the commands of --help";
    for (const std::string& command : help.subcommands)
        EXPECT_EQ(page.synopsis_options.count(command), 1u) << "the SYNOPSIS of dosmachine.1 lacks " << command;
}

TEST(DosmachineManPage, DescribesEachCommandsOptionsAndArguments)
{
    DosmachinePage page = read_dosmachine_page();
    for (const std::string& command : parse_help(help_text("")).subcommands) {
        SCOPED_TRACE("dosmachine " + command);
        Help help = parse_help(help_text(command));
        // -h and --help of every command are the page's OPTIONS.
        EXPECT_EQ(joined(page.command_options[command]), joined(without_help(help.options)))
            << "the options under " << command << " in dosmachine.1, then those of its --help";
        for (const std::string& option : page.synopsis_options[command])
            EXPECT_EQ(help.options.count(option), 1u) << "the SYNOPSIS gives " << command << " " << option;
        const std::string& tag = page.command_tags[command];
        for (const Positional& argument : help.positionals) {
            bool optional = tag.find("[" + argument.name + "]") != std::string::npos;
            bool given = optional || std::regex_search(tag, std::regex("(^| )" + argument.name + "( |$)"));
            EXPECT_TRUE(given) << "dosmachine.1's " << tag << " lacks " << argument.name;
            if (given)
                EXPECT_EQ(optional, !argument.required)
                    << argument.name << " in \"" << tag << "\", while --help has it "
                    << (argument.required ? "required" : "optional");
        }
    }
}

TEST(DosmachineManPage, DescribesTheOptionsOfDosmachineAlone)
{
    DosmachinePage page = read_dosmachine_page();
    Help help = parse_help(help_text(""));
    EXPECT_EQ(joined(page.options), joined(help.options)) << "OPTIONS of dosmachine.1, then those of --help";
    for (const std::string& option : page.synopsis_options[""])
        EXPECT_EQ(help.options.count(option), 1u) << "the SYNOPSIS gives dosmachine " << option;
}

// check's help names each exit status it ends with: none found (0), some
// (1), a machine it cannot read (2), each seen in a run.
TEST(DosmachineHelp, CheckNamesEveryStatusItEndsWith)
{
    std::string help = help_text("check");
    char name[] = "/tmp/docs-check-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    fs::path scratch = name;
    const std::string in_scratch = "cd " + shell_quoted(scratch) + " && env -i HOME=. " + dosmachine + " ";
    ASSERT_EQ(run_command(in_scratch + "new plain && " + dosmachine + " new odd --sft-entry-size 0x38").status, 0);
    struct Case {
        const char* machine;
        int status;
        const char* named;
    } cases[] = {{"plain", 0, "0: none"}, {"odd", 1, "1: some"}, {"absent", 2, "2: a machine it cannot read"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        EXPECT_EQ(run_command(in_scratch + "check " + c.machine).status, c.status);
        EXPECT_NE(help.find(c.named), std::string::npos) << "dosmachine check --help:\n" << help;
    }
    fs::remove_all(scratch);
}

// handlemax keeps DOS's advice for a table too small for its request; on
// Linux the remedy is a machine made with more FILES=, which new's --help
// gives beside that very line.
TEST(DosmachineHelp, NewGivesTheRemedyForHandlemaxsAdvice)
{
    fs::path home = scratch_home();
    Ran ran = run_command("env -i HOME=" + shell_quoted(home) + " " + DOSINT_BUILD_DIR + "/bin/handlemax 255 2>&1");
    fs::remove_all(home);
    EXPECT_EQ(ran.status, 1) << ran.output;
    std::string advice = ran.output.substr(ran.output.rfind('\n', ran.output.size() - 2) + 1);
    advice.pop_back();
    ASSERT_NE(advice.find("CONFIG.SYS"), std::string::npos) << ran.output;
    std::regex files_line("\n  --files [^\n]*\"" + std::regex_replace(advice, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                                         R"(\$&)") + "\"");
    EXPECT_TRUE(std::regex_search(help_text("new"), files_line))
        << "dosmachine new --help gives no --files for \"" << advice << "\"";
}

// The FILES of dosmachine.1 are what a machine's directory holds: a tag
// naming one file, each file there after a run that wrote back (its drive
// C:'s directory aside); a tag naming several, a save in progress, none of
// them left by a save that ended.
TEST(DosmachineManPage, FilesAreThoseOfAMachine)
{
    std::set<std::string> at_rest, in_progress;
    for (const ManTag& tag : parse_man(read_file(DOSMACHINE_MAN_PAGE)).tags) {
        if (tag.section != "FILES") continue;
        std::istringstream names(tag.text);
        std::vector<std::string> files;
        for (std::string name; std::getline(names, name, ',');) {
            name = name.substr(name.find_first_not_of(' '));
            if (name.rfind("DIR/", 0) == 0) files.push_back(name.substr(4));
        }
        (files.size() == 1 ? at_rest : in_progress).insert(files.begin(), files.end());
    }
    fs::path scratch = scratch_home();
    Ran ran = run_command("cd " + shell_quoted(scratch) + " && env -i HOME=. " + dosmachine + " new m && " +
                          dosmachine + " run --machine m " + DOSINT_BUILD_DIR + "/bin/UNITKILL.COM b");
    ASSERT_EQ(ran.status, 0) << ran.output;
    std::set<std::string> held;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch / "m"))
        if (entry.path().filename() != "drive_c") held.insert(entry.path().filename().string());
    EXPECT_EQ(joined(at_rest), joined(held)) << "the files of dosmachine.1, then those of a machine";
    EXPECT_FALSE(in_progress.empty()) << "dosmachine.1 names no file of a save in progress";
    fs::remove_all(scratch);
}

std::vector<std::string> linux_programs()
{
    std::vector<std::string> names;
    std::istringstream in(DOSINT_LINUX_PROGRAM_NAMES);
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

// The usage lines of a program's --help as dosint.1 gives them: the note
// on the DOS file's name left out, a list of keywords in capitals written
// [keywords].
std::vector<std::string> usage_lines(const std::string& help)
{
    static const std::regex dos_note(R"(\s+\([A-Z0-9]+\.COM on DOS\))"), keywords(R"(\[[A-Z]+(\|[A-Z]+)+\])");
    std::vector<std::string> lines;
    std::istringstream in(help);
    std::string line;
    for (bool usage = false; std::getline(in, line);) {
        if (line.rfind("usage: ", 0) == 0) {
            usage = true;
            line = line.substr(7);
        } else if (!usage || line.rfind("       ", 0) != 0) {
            break;
        }
        line = std::regex_replace(line, dos_note, "");
        line = std::regex_replace(line, keywords, "[keywords]");
        lines.push_back(line.substr(line.find_first_not_of(' ')));
    }
    return lines;
}

// The help of a program for DOS alone (SNAPSHOT), from its .COM under
// dosmachine run, on a machine made in HOME.
std::string dos_help(const std::string& dos_name, const fs::path& home)
{
    Ran ran = run_command("env -i HOME=" + shell_quoted(home) + " " + dosmachine + " run " + DOSINT_BUILD_DIR +
                          "/bin/" + dos_name + ".COM /? 2>/dev/null");
    EXPECT_EQ(ran.status, 0) << dos_name << ".COM /?:\n" << ran.output;
    ran.output.erase(std::remove(ran.output.begin(), ran.output.end(), '\r'), ran.output.end());
    return ran.output;
}

TEST(ProgramsManPage, GivesEveryProgramWithTheUsageOfItsHelp)
{
    ManPage page = parse_man(read_file(PROGRAMS_MAN_PAGE));
    std::set<std::string> names, dos_names, synopses_in_page, synopses_in_help;
    for (const ManTag& tag : page.tags)
        if (tag.section == "PROGRAMS") {
            synopses_in_page.insert(tag.text);
            std::string name = first_word(tag.text);
            // A program for DOS alone goes by its DOS name.
            (std::islower(static_cast<unsigned char>(name[0])) ? names : dos_names).insert(name);
        }
    std::set<std::string> programs;
    auto take_usage = [&](const std::string& program, const std::string& help) {
        std::vector<std::string> usage = usage_lines(help);
        EXPECT_FALSE(usage.empty()) << program << " gives no usage:\n" << help;
        synopses_in_help.insert(usage.begin(), usage.end());
    };
    for (const std::string& program : linux_programs()) {
        programs.insert(program);
        Ran ran = run_command(std::string(DOSINT_BUILD_DIR) + "/bin/" + program + " --help");
        EXPECT_EQ(ran.status, 0) << program << " --help:\n" << ran.output;
        take_usage(program, ran.output);
        EXPECT_NE(page.name.find(program), std::string::npos) << "the NAME of dosint.1 lacks " << program;
    }
    fs::path home = scratch_home();
    for (const std::string& dos_name : dos_names) take_usage(dos_name, dos_help(dos_name, home));
    fs::remove_all(home);
    EXPECT_EQ(joined(names), joined(programs)) << "the PROGRAMS of dosint.1, then the build's programs";
    std::string in_page, in_help;
    for (const std::string& s : synopses_in_page) in_page += "  " + s + "\n";
    for (const std::string& s : synopses_in_help) in_help += "  " + s + "\n";
    EXPECT_EQ(in_page, in_help) << "the synopses of dosint.1's PROGRAMS, then the usage lines of the help";
}

// The options of dosint.1 are the programs' own: each, as the first
// argument, prints a text whose usage or first line begins with the
// program's name ("usage: NAME", "NAME VERSION"), with status 0; --help and
// --version before any machine is made.
TEST(ProgramsManPage, EveryProgramAnswersTheOptionsOfThePage)
{
    ManPage page = parse_man(read_file(PROGRAMS_MAN_PAGE));
    std::set<std::string> options;
    for (const ManTag& tag : page.tags)
        if (tag.section == "OPTIONS") options.insert(first_word(tag.text));
    EXPECT_EQ(joined(options), "--help --version /?");
    fs::path home = scratch_home(), dos_home = scratch_home();
    for (const std::string& program : linux_programs())
        for (const std::string& option : options) {
            SCOPED_TRACE(program + " " + option);
            bool linux_option = option.rfind("--", 0) == 0;
            Ran ran = run_command("env -i HOME=" + shell_quoted(linux_option ? home : dos_home) + " " +
                                  DOSINT_BUILD_DIR + "/bin/" + program +
                                  " " + shell_quoted(option) + " 2>&1");
            EXPECT_EQ(ran.status, 0) << ran.output;
            std::regex named("(^|\n)(usage: +| +)?" + program + "( |\n)");
            EXPECT_TRUE(std::regex_search(ran.output, named)) << ran.output;
            if (linux_option) EXPECT_TRUE(fs::is_empty(home)) << "it made a machine";
        }
    fs::remove_all(home);
    fs::remove_all(dos_home);
}

}  // namespace
}  // namespace docs
