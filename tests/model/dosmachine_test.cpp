// The dosmachine command: new, show and run as a user calls them.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include <nlohmann/json.hpp>

#include "tests/model/helpers.h"
#include "tests/model/snapshots.h"

using namespace model;
using namespace testing_model;

namespace {

// Counts newline characters, so text after the last newline adds nothing: "a\nb" gives 1, and a
// message without its closing newline gives 0. The tests that want exactly one line therefore want
// it ended as well.
size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST(Dosmachine, HelpOnEveryCommand)
{
    TempDir t;
    struct Case {
        // What follows the program name on the command line, written as a user would type it in a
        // shell.
        const char* args;
        const char* mentions;
    } cases[] = {{"--help", "show"}, {"new --help", "--sft-entry-size"}, {"show --help", "DIR"},
                 {"run --help", "--machine"}};
    // Each help text is recognised by one word that belongs to it, so the wording around that word
    // can change freely.
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = dosmachine(t, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
    }
}

TEST(Dosmachine, NewBuildsWhatTheOptionsSay)
{
    TempDir t;
    // Here the path stands where the command should, so the run ends with status 2. The next call
    // uses the same directory for a real new, which also needs this call to have left nothing in
    // the way.
    Result r = dosmachine(t, (t / "m").string() + " --dos 3.30 --files 20 --lastdrive G --drives A,C,D");
    ASSERT_EQ(r.status, 2) << "no command given";
    r = dosmachine(t, "new " + (t / "m").string() + " --dos 3.30 --files 20 --lastdrive G --drives A,C,D");
    ASSERT_EQ(r.status, 0) << r.err;
    // The options are checked in the machine read back from disk, not in what the command printed.
    auto m = Machine::open(t / "m");
    EXPECT_EQ(m->config.dos_major, 3);
    EXPECT_EQ(m->config.dos_minor, 30);
    // G is the seventh letter, so --lastdrive G must give 7, although only A, C and D were asked
    // for.
    EXPECT_EQ(m->memory.peek8(lol(*m, 0x21)), 7) << "A: to G:";
    // The far pointer at offset 4 leads to the first file table block. Each block begins with a
    // far pointer to the next one, followed at offset 4 by its entry count. The first block holds
    // 5 entries, so FILES=20 leaves 20 - 5 = 15 for the second.
    FarPtr block1 = m->memory.peek_far(lol(*m, 4));
    EXPECT_EQ(m->memory.peek16(ptr_add(m->memory.peek_far(block1), 4)), 15) << "FILES=20";
    // Three letters were given but two entries are expected, so this count is not simply the
    // number of letters in --drives.
    EXPECT_EQ(m->config.drives.size(), 2u);
    EXPECT_TRUE(fs::is_directory(t / "m" / "drive_d"));

    // The size is given in hexadecimal to see that the prefix is understood: 0x38 is 56.
    r = dosmachine(t, "new " + (t / "m3").string() + " --dos 3.0 --sft-entry-size 0x38");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Machine::open(t / "m3")->config.sft_entry_size, 0x38);
}

// Runs every refusal through one loop that wants the same shape each time: status 2, a single line
// on stderr that begins with the program's name, and an empty stdout. The machines and files the
// cases need are made once beforehand, so a case must not change them for those after it.
TEST(Dosmachine, RefusalsAreOneLineWithStatus2)
{
    TempDir t;
    fs::create_directory(t / "used");
    // The file's content does not matter. It only makes the directory non-empty, which is what new
    // has to refuse.
    write_file(t / "used" / "x", "");
    // An undamaged machine for the cases where something else on the command line is wrong, so
    // that the refusal cannot come from the machine itself.
    fs::path good = t / "good";
    build_machine(good, BuildOptions{});
    fs::path short_memory = t / "short";
    build_machine(short_memory, BuildOptions{});
    // Cuts the memory image to 4096 bytes while machine.toml stays whole. The size is compared
    // again at the end of the test, to see that show did not extend or rewrite the file.
    fs::resize_file(short_memory / "memory.bin", 4096);
    // Machines damaged in their files, each one way.
    auto damaged = [&](const char* name, const std::function<void(const fs::path&)>& damage) {
        // The machine is built complete first and then changed in one place, so a refusal can be
        // put down to that one change. The path is returned as a string, ready to be joined to a
        // command.
        fs::path dir = t / name;
        build_machine(dir, BuildOptions{});
        damage(dir);
        return dir.string();
    };
    // The file has to go first, because a directory cannot be created under a name already taken.
    std::string toml_directory = damaged("toml_dir", [](const fs::path& d) {
        fs::remove(d / "machine.toml");
        fs::create_directory(d / "machine.toml");
    });
    // /dev/zero has no end, so a reader that went on to the end of the file would never return.
    // The kind of file has to be settled before its content is read.
    std::string toml_zero = damaged("toml_zero", [](const fs::path& d) {
        fs::remove(d / "machine.toml");
        fs::create_symlink("/dev/zero", d / "machine.toml");
    });
    // Opening a FIFO for reading normally waits for a writer, and none comes here. A command that
    // opened it like a plain file would hang instead of giving its message.
    std::string memory_fifo = damaged("memory_fifo", [](const fs::path& d) {
        fs::remove(d / "memory.bin");
        mkfifo((d / "memory.bin").c_str(), 0644);
    });
    std::string nul_in_drive = damaged("nul_in_drive", [](const fs::path& d) {
        std::string text = read_file(d / "machine.toml");
        text.replace(text.find("C = "), std::string("C = \"drive_c\"").size(), "C = \"drive\\u0000c\"");
        write_file(d / "machine.toml", text);
    });
    // TOML keys are case-sensitive, so c beside C is no duplicate to a TOML parser, and the clash
    // has to be found when the keys are taken as drive letters. Appending at the end of the file
    // puts the key in [drives] only while that is the last table written.
    std::string drive_twice = damaged("drive_twice", [](const fs::path& d) {
        std::ofstream(d / "machine.toml", std::ios::app) << "c = \"drive_c\"\n";
    });
    // Has a program's extension, so the name alone does not give away that it cannot be run.
    fs::create_directory(t / "a_directory.com");
    struct Case {
        const char* name;
        std::string args;
        // An empty string is found in any text, so a case that leaves this out checks only the
        // status and the form of the message.
        const char* says = "";                // the line holds this
        const char* prefix = "dosmachine: ";
    } cases[] = {
        {"DOS 1", "new " + (t / "a").string() + " --dos 1.25"},
        {"not a version", "new " + (t / "a").string() + " --dos five"},
        {"FILES=300", "new " + (t / "a").string() + " --files 300"},
        {"a gap in the drives", "new " + (t / "a").string() + " --drives A,Q"},
        {"bad lastdrive", "new " + (t / "a").string() + " --lastdrive 1"},
        {"bad entry size", "new " + (t / "a").string() + " --sft-entry-size lots"},
        {"SUBST beyond LASTDRIVE", "new " + (t / "a").string() + " --subst 'F=C:\\WORK'"},
        {"not LETTER=PATH", "new " + (t / "a").string() + " --join D"},
        {"JOIN under DOS 2", "new " + (t / "a").string() + " --dos 2.11 --join 'D=C:\\X'"},
        {"DOS=HIGH under DOS 4", "new " + (t / "a").string() + " --dos 4.00 --high", "DOS 5.00 or later"},
        {"DOS=UMB under DOS 3", "new " + (t / "a").string() + " --dos 3.30 --umb", "DOS 5.00 or later"},
        {"directory in use", "new " + (t / "used").string()},
        {"a resident program with a path", "new " + (t / "a").string() + " --resident 'C:\\TSR'", "NAME >FILE"},
        {"a resident program's name past 8 letters", "new " + (t / "a").string() + " --resident LONGERNAME", "NAME >FILE"},
        {"a redirection to nothing", "new " + (t / "a").string() + " --resident 'TSR >'", "NAME >FILE"},
        {"a held file of two words", "new " + (t / "a").string() + " --resident 'TSR A.DAT B.DAT >NUL'", "NAME FILE"},
        {"a held file with a wildcard", "new " + (t / "a").string() + " --resident 'TSR C:\\*.DAT'", "NAME FILE"},
        {"a held file on a drive that is not there", "new " + (t / "a").string() + " --resident 'TSR Q:\\X.DAT'", "Q:\\X.DAT"},
        {"a redirection to a drive that is not there", "new " + (t / "a").string() + " --resident 'TSR >Q:\\OUT'", "TSR"},
        {"nine nested shells", "new " + (t / "a").string() + " --nested-shells 9", "nested-shells"},
        {"a current drive that is not a letter", "new " + (t / "a").string() + " --current-drive 1", "drive letter"},
        {"a current drive the machine has not", "new " + (t / "a").string() + " --current-drive Q", "Q:"},
        {"unknown option", "show " + good.string() + " --colour"},
        {"check of no machine", "check " + (t / "none").string()},
        {"import of no snapshot", "import " + (t / "none").string() + " " + (t / "a").string(), "no snapshot here"},
        {"leave of an unknown kind", "leave " + good.string() + " lost 'C:\\X.TMP'", "lost"},
        {"no such machine", "show " + (t / "none").string()},
        {"damaged machine", "show " + short_memory.string()},
        {"run without a program", "run --machine " + good.string()},
        {"a version past a byte", "new " + (t / "a").string() + " --dos 99999999999.0", "not a version"},
        {"a drive given twice", "new " + (t / "a").string() + " --drives C,C", "C: given twice"},
        {"a drive given twice in two cases", "new " + (t / "a").string() + " --drives A,c,C", "C: given twice"},
        {"an empty machine name", "run --machine '' FILECOUN.COM", "empty"},
        {"a block bound of 0", "run --block-bound 0 --machine " + good.string() + " X.COM", "from 1 to"},
        {"a negative block bound", "run --block-bound -1 --machine " + good.string() + " X.COM", "from 1 to"},
        {"a block bound in exponent form", "run --block-bound 1e23 --machine " + good.string() + " X.COM", "from 1 to"},
        {"a block bound past the maximum", "run --block-bound 99999999999999999999999 --machine " + good.string() + " X.COM",
         "from 1 to"},
        {"a DOS path longer than DOS takes", "leave " + good.string() + " leaked 'C:\\" + std::string(130, 'A') + "'",
         "133 characters"},
        {"a driver of no known kind", "new " + (t / "a").string() + " --dos 4.00 --device mouse", "ramdrive[:KIB]"},
        {"a RAM drive of no size", "new " + (t / "a").string() + " --dos 4.00 --device ramdrive:", "ramdrive[:KIB]"},
        {"a RAM drive too small", "new " + (t / "a").string() + " --dos 4.00 --device ramdrive:8", "16 to 256 KiB"},
        {"a RAM drive past conventional memory", "new " + (t / "a").string() + " --dos 4.00 --device ramdrive:512",
         "16 to 256 KiB"},
        {"DRIVER.SYS for a hard disk", "new " + (t / "a").string() + " --dos 4.00 --device driver:C", "A or B"},
        {"DRIVER.SYS with no drive", "new " + (t / "a").string() + " --dos 4.00 --device driver", "driver:A"},
        {"a driver under DOS 3", "new " + (t / "a").string() + " --dos 3.30 --device ansi", "4.00 and later"},
        {"INSTALL= under DOS 3", "new " + (t / "a").string() + " --dos 3.30 --install 'C:\\SHARE.EXE'",
         "4.00 and later"},
        {"INSTALL= of no program", "new " + (t / "a").string() + " --dos 4.00 --install 'C:\\'", "names no program"},
        {"machine.toml a directory", "show " + toml_directory, "a directory"},
        {"machine.toml a link to /dev/zero", "show " + toml_zero, "not a regular file"},
        {"memory.bin a FIFO", "show " + memory_fifo, "not a regular file"},
        {"a drive directory name holding a NUL", "show " + nul_in_drive, "NUL"},
        {"a drive letter given twice in [drives]", "show " + drive_twice, "C: given twice"},
        {"a program that is a directory", "run --machine " + good.string() + " " + (t / "a_directory.com").string(),
         "a directory, not a file"},
    };
    // The new and import cases that should make nothing share the directory a. A case that did
    // create it would show in the check after the loop, and could also change why later cases are
    // refused.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = dosmachine(t, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        // rfind with position 0 can match only at the very start, so this asks whether the line
        // begins with the prefix.
        EXPECT_EQ(r.err.rfind(c.prefix, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // No refused command may leave a directory behind, not even a partly filled one.
    EXPECT_FALSE(fs::exists(t / "a"));
    EXPECT_EQ(fs::file_size(short_memory / "memory.bin"), 4096u);
}

// --dos takes the versions the builders lay out, in either form of the
// minor number, and refuses every other with the list.
TEST(Dosmachine, DosTakesOnlyTheVersionsTheModelLaysOut)
{
    TempDir t;
    // Pairs of the text typed after --dos and the version it must produce. Several texts may stand
    // for the same version.
    std::vector<std::pair<std::string, Version>> accepted;
    std::string listed;   // "2.11, 3.00, ... or 6.22"
    for (const model::DosVersion& v : model::VERSIONS) {
        // An entry without a plan cannot be built. It is passed over here and joins the refused
        // texts further down.
        if (!v.plan) continue;
        if (!listed.empty()) listed += ", ";
        // The list follows the order of VERSIONS, and the error message is later compared with it
        // word for word, so the command must list them in that order too.
        listed += v.name;
        accepted.push_back({v.name, {v.major, v.minor}});
    }
    // Turns the last comma into the word "or": "a, b, c" becomes "a, b or c". This needs at least
    // two versions in the list, since with one there is no comma to find and replace would throw.
    listed.replace(listed.rfind(", "), 2, " or ");
    // A version without its minor number is its .00, as with one digit of it.
    for (auto [text, v] : {std::pair{"3.3", Version{3, 30}}, {"5", Version{5, 0}}, {"5.0", Version{5, 0}},
                           {"3", Version{3, 0}}, {"4", Version{4, 0}}})
        accepted.push_back({text, v});
    // A single digit after the point counts as tens, so 3.3 is 3.30 and not 3.03.
    for (const auto& [text, v] : accepted) {
        SCOPED_TRACE(text);
        // The typed text is part of the directory name because one version comes up under several
        // spellings, such as 5 and 5.0. With the version alone, the second new would meet the
        // directory of the first and be refused.
        fs::path dir = t / (v.name() + "_" + text);
        Result r = dosmachine(t, "new " + dir.string() + " --dos " + text);
        ASSERT_EQ(r.status, 0) << r.err;
        auto m = Machine::open(dir);
        EXPECT_EQ(m->config.dos_major, v.major);
        EXPECT_EQ(m->config.dos_minor, v.minor);
    }
    // By the rule for one digit, 3.1 means 3.10 and is refused just as 3.10 is; 6 means 6.00 and 2
    // means 2.00. Texts that are no version at all, such as "5." or "five", get the same message
    // as well-formed ones that cannot be built.
    std::vector<std::string> refused = {"7.10", "6.20", "6.00", "6", "2", "3.1", "3.10", "4.01", "2.0", "1.25", "five",
                                        "5.00.1", "5.", ".5"};
    for (const model::DosVersion& v : model::VERSIONS)
        if (!v.plan) refused.push_back(v.name);   // known from snapshots only
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        Result r = dosmachine(t, "new " + (t / "refused").string() + " --dos " + text);
        EXPECT_EQ(r.status, 2);
        // The whole of stderr is compared, with the text quoted as it was typed and not as a
        // normalised version.
        EXPECT_EQ(r.err, "dosmachine: --dos: \"" + text + "\" is not a version the model lays out: " + listed +
                             " (see --help)\n");
        EXPECT_FALSE(fs::exists(t / "refused"));
    }
}

// A value an option refuses is named with the option in the same words
// whichever way it is wrong: too small, too large or no number at all.
TEST(Dosmachine, ARefusedValueNamesItsOptionTheSameWay)
{
    TempDir t;
    // The lower bound of --sft-entry-size depends on the DOS version: 53 for the default version,
    // 40 for 2.11. 0x20 is 32 and so below even the smaller bound, and the message must repeat it
    // as 0x20, not as 32. The value -1 must be read as the argument of --files and not as another
    // option.
    struct Case {
        const char* args;
        const char* line;
    } cases[] = {
        {"--files 3", "--files: \"3\" is not a FILES= count from 5 to 255"},
        {"--files 300", "--files: \"300\" is not a FILES= count from 5 to 255"},
        {"--files x", "--files: \"x\" is not a FILES= count from 5 to 255"},
        {"--files -1", "--files: \"-1\" is not a FILES= count from 5 to 255"},
        {"--files 99999999999", "--files: \"99999999999\" is not a FILES= count from 5 to 255"},
        {"--floppies 3", "--floppies: \"3\" is not a count of floppy drives from 0 to 2"},
        {"--floppies two", "--floppies: \"two\" is not a count of floppy drives from 0 to 2"},
        {"--sft-entry-size 10", "--sft-entry-size: \"10\" is not a byte count from 53 to 128"},
        {"--sft-entry-size 999", "--sft-entry-size: \"999\" is not a byte count from 53 to 128"},
        {"--sft-entry-size lots", "--sft-entry-size: \"lots\" is not a byte count from 53 to 128"},
        {"--dos 2.11 --sft-entry-size 0x20", "--sft-entry-size: \"0x20\" is not a byte count from 40 to 128"},
        {"--floppy-as C", "--floppy-as: \"C\" is not A or B"},
        {"--no-disk C", "--no-disk: \"C\" is not a floppy drive, A or B"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = dosmachine(t, "new " + (t / "m").string() + " " + c.args);
        EXPECT_EQ(r.status, 2);
        // An exact comparison, so a refusal by the option parser in other words, or a second line,
        // would fail here.
        EXPECT_EQ(r.err, std::string("dosmachine: ") + c.line + " (see --help)\n");
        // The cases share one directory, and each must leave it unmade for the next.
        EXPECT_FALSE(fs::exists(t / "m"));
    }
}

// The usage line of --help names the program as a user types it, wherever
// it was started from.
TEST(Dosmachine, HelpNamesTheProgramNotItsPath)
{
    TempDir t;
    for (const char* args : {"--help", "new --help", "show --help"}) {
        SCOPED_TRACE(args);
        Result r = dosmachine(t, args);
        EXPECT_EQ(r.status, 0);
        // Help may print a description before the usage line, so the line is looked for instead of
        // being expected at the start.
        size_t at = r.out.find("Usage: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        // Cuts out the usage line alone. The check for slashes below must not reach the rest of
        // the help, where a slash may well be proper.
        std::string usage = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_EQ(usage.rfind("Usage: dosmachine", 0), 0u) << usage;
        // Any slash here would mean that part of a path got in, so the usage line itself must be
        // worded without one.
        EXPECT_EQ(usage.find('/'), std::string::npos) << usage;
    }
}

TEST(Dosmachine, AnUnknownCommandIsNamedWithTheCommands)
{
    TempDir t;
    // The shared ending fixes both the set of commands and their order: adding a command means
    // changing this string.
    const std::string commands = "the commands are new, show, leave, import, check, diff and run (see --help)\n";
    struct Case {
        // The last two cases look alike but differ: '' passes one empty argument, which is quoted
        // back as an unknown command, while an empty args passes no argument at all. SHOW shows
        // that commands are matched by case.
        std::string args, err;
    } cases[] = {
        {"shwo " + (t / "m").string(), "dosmachine: \"shwo\" is not a command; " + commands},
        {"SHOW", "dosmachine: \"SHOW\" is not a command; " + commands},
        {"''", "dosmachine: \"\" is not a command; " + commands},
        {"", "dosmachine: no command given; " + commands},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = dosmachine(t, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Names with control bytes reach a message escaped: one line, and nothing
// that a terminal takes as a command.
TEST(Dosmachine, MessagesShowControlBytesEscaped)
{
    TempDir t;
    // The $'...' form is expanded by bash. The C++ source doubles each backslash so that bash gets
    // \n, \e or \a and turns it into the real control byte. In shown the doubled backslash is
    // plain text: the newline 0Ah must appear as the four characters \x0A.
    struct Case {
        const char* args;
        const char* shown;
    } cases[] = {
        {"show $'m\\n\\nFake\\n  line'", "m\\x0A\\x0AFake\\x0A  line: "},
        {"check $'m\\e[2J\\a'", "m\\x1B[2J\\x07: "},
        {"run --machine $'m\\r\\t' X.COM", "m\\x0D\\x09: "},
        {"$'sh\\now'", "\"sh\\x0Aow\" is not a command"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Goes through bash by name because $'...' cannot be relied on in every sh. Inside the
        // double quotes the outer shell leaves both the $' and sequences such as \n untouched, so
        // they reach bash as written.
        Result r = sh(t, "bash -c \"" + bin("dosmachine") + " " + c.args + "\"");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        // The closing newline is the one control byte allowed, so the search stops just before it.
        // Where char is signed, bytes from 80h up are negative, and the test for ch >= 0 keeps
        // them from being counted as control bytes.
        EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end() - 1, [](char ch) { return ch >= 0 && ch < 0x20; })) << r.err;
    }
}

// "DIR/" is DIR, for new and for import alike, and nothing else is made.
TEST(Dosmachine, ATrailingSlashNamesTheDirectory)
{
    // The third name also needs its parent directory sub, which does not exist yet.
    for (const char* name : {"m/", "m//", "sub/m/"}) {
        for (const char* command : {"new", "import"}) {
            SCOPED_TRACE(std::string(command) + " " + name);
            // A new temporary directory for each combination, because the contents beside the
            // machine are compared in full below.
            TempDir t;
            // Made for new as well, although only import reads it, so that the expected list of
            // names is the same for both commands.
            fs::path snap = model_snapshot(t / "snap", {4, 0});
            // import takes the snapshot before the target directory. The comparison with
            // std::string compares the characters; two const char pointers would be compared as
            // addresses.
            std::string args = std::string(command) + " " + (command == std::string("import") ? snap.string() + " " : "");
            Result r = dosmachine(t, args + (t / name).string());
            ASSERT_EQ(r.status, 0) << r.err;
            // A path that ends in a slash has an empty last component, so its parent is the
            // machine directory itself: the parent of "m/" is "m".
            fs::path dir = (t / name).parent_path();
            EXPECT_NO_THROW(Machine::open(dir));
            std::vector<std::string> beside;
            for (auto& e : fs::directory_iterator(dir.parent_path())) beside.push_back(e.path().filename().string());
            // A directory is listed in no particular order, so the names are sorted before they
            // are compared.
            std::sort(beside.begin(), beside.end());
            // At the top of the temporary directory err, out and snap are expected beside the
            // machine. Under sub only m may stand, so a stray entry made from the slash would be
            // seen in either place.
            std::vector<std::string> expected =
                dir.parent_path() == t.path() ? std::vector<std::string>{"err", "m", "out", "snap"} : std::vector<std::string>{"m"};
            EXPECT_EQ(beside, expected);
        }
    }
}

// Counts read as numbers, and a table DOS left empty is said to be so: no
// heading stands alone, no drive is shown as "@:".
TEST(Dosmachine, ShowSaysCountsAndEmptyTablesInWords)
{
    TempDir t;
    // The semicolon closes each expected text so that singular and plural cannot pass for each
    // other: "1 floppy drive;" is not found in "1 floppy drives;".
    for (auto [floppies, line] : {std::pair{0, "BIOS: 640 KiB, 0 floppy drives;"}, {1, "BIOS: 640 KiB, 1 floppy drive;"},
                                  {2, "BIOS: 640 KiB, 2 floppy drives;"}}) {
        fs::path dir = t / ("f" + std::to_string(floppies));
        Result made = dosmachine(t, "new " + dir.string() + " --floppies " + std::to_string(floppies));
        ASSERT_EQ(made.status, 0) << made.err;
        Result r = dosmachine(t, "show " + dir.string());
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
    // As DOSBox leaves them: no drive parameter block, and boot drive 0.
    fs::path dir = build_planted(t, [](Machine& m) {
        // This variable hides the helper function lol inside the lambda, so the fields are reached
        // through ListOfLists here.
        FarPtr lol = m.config.list_of_lists;
        // A far pointer with offset FFFF ends the chain of parameter blocks. As the first pointer
        // it means that the chain is empty.
        m.memory.poke(lol, ListOfLists::first_dpb, far_ptr(0xFFFF, 0xFFFF));
        m.memory.poke(lol, ListOfLists::boot_drive, 0);
    });
    Result r = dosmachine(t, "show " + dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline on each side makes this a whole line, so a heading with nothing after it does
    // not pass.
    EXPECT_NE(r.out.find("\nDrive parameter blocks: none\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("boot drive                   none (0)\n"), std::string::npos) << r.out;
    // Drive numbers here count from 1 for A:, and the letter is usually formed by adding the
    // number to the character before 'A'. That character is '@', so a 0 taken as a drive would
    // come out as "@:".
    EXPECT_EQ(r.out.find("@:"), std::string::npos) << r.out;
}

// A file a program left open when it ended stays marked as leaked after a
// resident program is loaded over the memory that program had, in both forms.
TEST(Dosmachine, ALeakedFileKeepsItsMarkUnderAProgramLoadedSince)
{
    TempDir t;
    fs::path dir = t / "m";
    ASSERT_EQ(dosmachine(t, "new " + dir.string()).status, 0);
    // The order matters: the leaked file comes first, so that the resident program of the next
    // command is loaded after its owner has gone.
    ASSERT_EQ(dosmachine(t, "leave " + dir.string() + " leaked 'C:\\LEAK.TMP'").status, 0);
    ASSERT_EQ(dosmachine(t, "leave " + dir.string() + " resident 'C:\\RES.TMP'").status, 0);
    Result r = dosmachine(t, "show " + dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // Cuts the output to the line of this one file, from its name on. Otherwise a mark on another
    // file's line could satisfy the check. If the name does not occur at all, substr throws and
    // the test fails there.
    std::string leak = r.out.substr(r.out.find("LEAK.TMP"));
    leak = leak.substr(0, leak.find('\n'));
    EXPECT_NE(leak.find("; owner gone"), std::string::npos) << leak;
    std::string resident = r.out.substr(r.out.find("RES.TMP"));
    resident = resident.substr(0, resident.find('\n'));
    EXPECT_NE(resident.find("; resident"), std::string::npos) << resident;

    Result j = dosmachine(t, "show --json " + dir.string());
    ASSERT_EQ(j.status, 0) << j.err;
    std::vector<std::string> leaked;
    // The document kept: a range over a part of a temporary outlives it.
    const nlohmann::json doc = nlohmann::json::parse(j.out);
    for (auto& e : doc["sft"]["entries"])
        if (e["mark"] == "owner_gone") leaked.push_back(e["name"].get<std::string>());
    // Compared as a whole list, so RES.TMP or any other entry marked as leaked fails the test, and
    // so does LEAK.TMP listed twice.
    EXPECT_EQ(leaked, std::vector<std::string>{"LEAK.TMP"});
}

// run finds the .COM files that come with dosmachine by a bare name, in any
// case and with or without .COM, from any directory; a file of that name
// here, or a path, is taken as it stands.
TEST(Dosmachine, RunFindsItsOwnComFilesByName)
{
    TempDir t;
    fs::path dir = t / "m";
    ASSERT_EQ(dosmachine(t, "new " + dir.string()).status, 0);
    // No file of any of these names is in the test's own directory yet, so the run has to find the
    // supplied one.
    for (const char* name : {"FILECOUN.COM", "filecoun.com", "FILECOUN", "filecoun"}) {
        SCOPED_TRACE(name);
        Result r = dosmachine(t, std::string("run --machine ") + dir.string() + " " + name);
        EXPECT_EQ(r.status, 0) << r.err;
        // The program's CR LF must arrive unchanged. 30 is the FILES= value of a machine made
        // without options.
        EXPECT_EQ(r.out, "FILES=30\r\n");
    }
    // A file of that name in the current directory comes first.
    fs::copy_file(bin("QUALIFY.COM"), t / "FILECOUN.COM");
    // Changes directory in the same shell command, because the local copy counts only when it lies
    // in the current directory of the run.
    Result here = sh(t, "cd " + t.path().string() + " && " + bin("dosmachine") + " run --machine " + dir.string() +
                            " FILECOUN.COM x");
    EXPECT_EQ(here.out, "C:\\X\r\n");
    Result none = dosmachine(t, "run --machine " + dir.string() + " NOSUCH.COM");
    EXPECT_EQ(none.status, 2);
    // Only the name is looked for, so the rest of the message may change.
    EXPECT_NE(none.err.find("NOSUCH.COM"), std::string::npos) << none.err;
}

// Without DIR, show, check and leave use the machine the programs use:
// DOSINT_MACHINE, else the default machine, which the first of them to need
// it makes, saying where, once.
TEST(Dosmachine, WithoutDirTheCommandsUseTheProgramsMachine)
{
    struct Case {
        std::string command;
        // The programs themselves, such as filecount, announce the new machine as dosint, and
        // dosmachine does so under its own name.
        const char* prefix;   // of the notice
    } cases[] = {{bin("dosmachine") + " show", "dosmachine"},
                 {bin("dosmachine") + " show --svg", "dosmachine"},
                 {bin("dosmachine") + " check", "dosmachine"},
                 {bin("dosmachine") + " leave leaked 'C:\\X.TMP'", "dosmachine"},
                 {bin("dosmachine") + " run " + bin("FILECOUN.COM"), "dosmachine"},
                 {bin("filecount"), "dosint"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Each case starts without a default machine, so each in turn is the first to need one.
        TempDir t;
        fs::path machine = t / "state" / "dosint" / "machine";
        // Takes DOSINT_MACHINE out of the environment, since a value set by whoever runs the tests
        // would be used instead of the default. XDG_STATE_HOME moves the default machine into the
        // temporary directory and away from the user's own.
        std::string env = "env -u DOSINT_MACHINE XDG_STATE_HOME=" + (t / "state").string() + " ";
        Result first = sh(t, env + c.command);
        EXPECT_EQ(first.status, 0) << first.err;
        // The notice must be all there is on stderr. It goes there so that stdout holds only the
        // command's own output, which the checks below rely on.
        EXPECT_EQ(first.err, std::string(c.prefix) + ": made the default machine in " + machine.string() +
                                 " (MS-DOS 5.00, FILES=30, drives A: and C:)\n");
        EXPECT_NO_THROW(Machine::open(machine));
        // The same command again, now with the machine in place.
        Result second = sh(t, env + c.command);
        EXPECT_EQ(second.err, "") << "said once";
        // The leading space picks the command word. The --svg form is left out because its output
        // is a drawing and does not begin with the Machine line.
        if (c.command.find(" show") != std::string::npos && c.command.find("--svg") == std::string::npos)
            EXPECT_EQ(first.out.rfind("Machine " + machine.string() + "\n", 0), 0u) << first.out;
        // check has nothing to report on a machine just made, neither in the run that makes it nor
        // in the next.
        if (c.command.find(" check") != std::string::npos) EXPECT_EQ(first.out + second.out, "");
        // C:\X.TMP is a real file on the host, in the directory that stands for drive C:.
        if (c.command.find(" leave") != std::string::npos) EXPECT_TRUE(fs::exists(machine / "drive_c" / "X.TMP"));
    }

    // DOSINT_MACHINE names the machine: nothing is made, nothing said.
    TempDir t;
    fs::path named = t / "named";
    build_machine(named, BuildOptions{});
    // Both variables are set, so the last check can tell that the default place was left alone:
    // state must still not exist at the end.
    std::string env = "env DOSINT_MACHINE=" + named.string() + " XDG_STATE_HOME=" + (t / "state").string() + " ";
    Result r = sh(t, env + bin("dosmachine") + " show");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Machine " + named.string() + "\n", 0), 0u) << r.out;
    r = sh(t, env + bin("dosmachine") + " leave orphan 'C:\\REDIR.TXT'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(named / "drive_c" / "REDIR.TXT"));
    EXPECT_FALSE(fs::exists(t / "state"));
}

TEST(Dosmachine, ShowNamesTheTables)
{
    TempDir t;
    fs::path dir = t / "m";
    build_machine(dir, BuildOptions{});
    auto m = Machine::open(dir);
    // Room for two groups of four hexadecimal digits with a colon and the closing zero, and for
    // one such group.
    char lol_text[16], shell[8];
    std::snprintf(lol_text, sizeof lol_text, "%04X:%04X", ptr_seg(m->config.list_of_lists), ptr_off(m->config.list_of_lists));
    std::snprintf(shell, sizeof shell, "%04X", m->config.shell_psp);
    // Lets go of the machine before another process opens it. The addresses were turned into text
    // above, so nothing below needs m.
    m.reset();
    Result r = dosmachine(t, "show " + dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // The addresses come from the machine's own configuration and not from constants, so the test
    // holds when the layout moves.
    for (std::string expected : {std::string("MS-DOS 5.00"), std::string("List of Lists at ") + lol_text, std::string("PSP ") + shell,
                                 std::string("AUX"), std::string("CON"), std::string("PRN"), std::string("COMMAND"),
                                 std::string("30 entries"), std::string("2Eh"), std::string("NUL"),
                                 std::string("C:\\"), std::string("COMSPEC=C:\\COMMAND.COM")})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected;
}

TEST(Dosmachine, DriveOptionsAndWhatShowSaysOfThem)
{
    TempDir t;
    fs::path dir = t / "m";
    Result r = dosmachine(t, "new " + dir.string() +
                                 " --drives A,C,D --lastdrive F --subst 'E=C:\\WORK' --join 'D=C:\\DDRIVE'"
                                 " --network 'F=\\\\SERVER\\SHARE' --cd 'C=\\DOS'");
    ASSERT_EQ(r.status, 0) << r.err;
    r = dosmachine(t, "show " + dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // The flags add up: 4000 is physical, SUBST adds 1000 and JOIN adds 2000. The root is the
    // length of the part that DOS hides: 2 for "C:", 7 for "C:\WORK", and 2 + 6 + 1 + 5 = 14 for
    // "\\SERVER\SHARE". --cd moves C: to \DOS but leaves its root at 2.
    struct Line {
        char letter;
        const char* words[3];
    } expected[] = {
        {'C', {"C:\\DOS ", "flags 4000 PHYSICAL ", "root at 2"}},
        {'D', {"C:\\DDRIVE ", "flags 6000 PHYSICAL JOIN ", "root at 2"}},
        {'E', {"C:\\WORK ", "flags 5000 PHYSICAL SUBST ", "root at 7"}},
        {'F', {"\\\\SERVER\\SHARE ", "flags 8000 NETWORK ", "root at 14"}},
    };
    for (const Line& l : expected) {
        SCOPED_TRACE(l.letter);
        // The search begins at the heading, because a line for the same letter may stand in an
        // earlier table. Without the heading the inner find gives npos, the outer one then finds
        // nothing, and the assertion below stops the test.
        size_t at = r.out.find(std::string("  ") + l.letter + ": ", r.out.find("Current directory structures"));
        ASSERT_NE(at, std::string::npos) << r.out;
        std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        // The space that ends most of these words keeps a longer path from matching: "C:\DOS " is
        // not found in "C:\DOSX ".
        for (const char* w : l.words) EXPECT_NE(line.find(w), std::string::npos) << line << " lacks " << w;
    }
    EXPECT_NE(r.out.find("JOINed drives"), std::string::npos);
}

TEST(Dosmachine, ShowPrintsUpperMemoryAndScanStartFromDos5)
{
    // 4.00 is the last version here that must not have the two lines, and 5.00 the first that
    // must.
    struct Case {
        uint8_t major, minor;
        bool shown;
    } cases[] = {{4, 0, false}, {5, 0, true}, {6, 22, true}};
    for (const Case& c : cases) {
        // Shown as one number in a failure: version 6.22 gives 6 * 100 + 22 = 622.
        SCOPED_TRACE(int(c.major) * 100 + c.minor);
        TempDir t;
        fs::path dir = t / "m";
        BuildOptions o;
        o.dos_major = c.major;
        o.dos_minor = c.minor;
        build_machine(dir, o);
        char first_mcb[8];
        {
            auto m = Machine::open(dir);
            // The word just before the List of Lists holds the segment of the first memory block.
            // The cast turns -2 into the 16-bit offset FFFEh, which steps back two bytes when
            // added with wraparound. The braces close the machine before show opens it.
            std::snprintf(first_mcb, sizeof first_mcb, "%04X", m->memory.peek16(lol(*m, uint16_t(-2))));
        }
        Result r = dosmachine(t, "show " + dir.string());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string umb = "\n  +66  first upper-memory block     FFFF (none)\n";
        // In a machine just built the scan starts at the first memory block, so the expected value
        // is the one read above.
        std::string scan = std::string("\n  +68  allocation scans start at    ") + first_mcb + "\n";
        // Compares whether the line was found with whether it should be, so one statement serves
        // both the versions that have it and the one that does not.
        EXPECT_EQ(r.out.find(umb) != std::string::npos, c.shown) << r.out;
        EXPECT_EQ(r.out.find(scan) != std::string::npos, c.shown) << r.out;
        // Looks for the offset alone, so under 4.00 a line at +66 fails even if it is worded
        // differently.
        EXPECT_EQ(r.out.find("  +66  ") != std::string::npos, c.shown);
    }
}

// The program writes the text that follows its own code. A .COM file is loaded at offset 0100h and
// the code takes 18 bytes, or 12h, so the text lies at 0112h, the value put in DX. The length of
// 22, 18 bytes of code and 4 of text, is given explicitly because the code holds zero bytes, at
// which a plain C string would end.
TEST(Dosmachine, RunsAComFile)
{
    TempDir t;
    fs::path dir = t / "m";
    build_machine(dir, BuildOptions{});
    // mov ah,40h / mov bx,1 / mov cx,4 / mov dx,0112h / int 21h / mov ax,4C05h / int 21h / "hi" CR LF
    write_file(t / "hi.com", std::string("\xB4\x40\xBB\x01\x00\xB9\x04\x00\xBA\x12\x01\xCD\x21\xB8\x05\x4C\xCD\x21"
                                         "hi\r\n",
                                         22));
    // The arguments after the program belong to the program: dosmachine must not take -x for an
    // option of its own.
    Result r = dosmachine(t, "run --machine " + dir.string() + " " + (t / "hi.com").string() + " -x y");
    // A build without the emulator cannot run the file, so the test is skipped and not failed.
    if (r.err.find("without the emulator") != std::string::npos) GTEST_SKIP() << r.err;
    // The exit code is the low byte of AX in the last call: 4C05h gives 5.
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.out, "hi\r\n");
}

TEST(Dosmachine, RunStatsCountBlocksAndServicesTheSameEveryTime)
{
    TempDir t;
    fs::path dir = t / "m";
    build_machine(dir, BuildOptions{});
    // mov ah,30h / int 21h / mov ah,30h / int 21h / mov ah,19h / int 21h / mov ax,4C00h / int 21h
    write_file(t / "calls.com", std::string("\xB4\x30\xCD\x21\xB4\x30\xCD\x21\xB4\x19\xCD\x21\xB8\x00\x4C\xCD\x21", 17));
    // Services are listed by number and not by first use: 30h is called first, yet 19h stands
    // before it. The final 4Ch is counted too. The time differs from run to run, so only its form
    // is fixed, with three decimals.
    const std::regex line(R"(stats: ([0-9]+) blocks, INT 21h 19h:1 30h:2 4Ch:1, [0-9]+\.[0-9]{3} ms\n)");
    std::string blocks;
    for (int run = 0; run < 2; ++run) {
        Result r = dosmachine(t, "run --stats --machine " + dir.string() + " " + (t / "calls.com").string());
        if (r.err.find("without the emulator") != std::string::npos) GTEST_SKIP() << r.err;
        EXPECT_EQ(r.status, 0);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.err, m, line)) << r.err;
        // Only the second run has an earlier count to compare with.
        if (run == 1)
            EXPECT_EQ(m[1], blocks) << "the count differs between two runs";
        // Copies the text out of the match, which points into r.err and ends with this pass of the
        // loop.
        blocks = m[1];
    }

    // A run stopped by the bound: its message, then the counts up to the bound.
    write_file(t / "loop.com", std::string("\xEB\xFE", 2));  // jmp $
    // A jump to itself never ends, so only the bound can stop it. A small bound keeps the test
    // short.
    Result r = dosmachine(t, "run --stats --block-bound 5000 --machine " + dir.string() + " " + (t / "loop.com").string());
    EXPECT_EQ(r.status, 2);
    // The dot does not match a newline in this regex syntax, so the message must fit on one line
    // with the counts on the next. The block count equals the bound exactly, and "none" stands
    // where no service was called.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(dosmachine: the program did not end within 5000 translated blocks .*\n)"
                                                   R"(stats: 5000 blocks, INT 21h none, [0-9.]+ ms\n)")))
        << r.err;
}

}  // namespace

namespace {

// A .COM that ends with INT 21h 31h stays in the machine: show lists its
// block and its PSP, diff against the machine before names both, and check
// finds the machine clean.
TEST(Dosmachine, AResidentProgramStaysInTheMachine)
{
    TempDir t;
    // Two machines built from the same options. Only dir runs the program, so what diff reports
    // comes from that run.
    fs::path dir = t / "m", before = t / "before";
    build_machine(dir, BuildOptions{});
    build_machine(before, BuildOptions{});
    // mov ax,3100h / mov dx,0020h / int 21h
    write_file(t / "tsr.com", std::string("\xB8\x00\x31\xBA\x20\x00\xCD\x21", 8));
    Result r = dosmachine(t, "run --machine " + dir.string() + " " + (t / "tsr.com").string());
    if (r.err.find("without the emulator") != std::string::npos) GTEST_SKIP() << r.err;
    // The exit code is the low byte of 3100h, so a program that stays resident in this way ends
    // with 0.
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");

    auto m = Machine::open(dir);
    const uint16_t shell = m->config.shell_psp;
    uint16_t psp = 0;
    // A block that holds a program's own PSP is owned by its own data segment. The shell's block
    // is like that too and is left out, so what remains is the resident program. Returning true
    // carries the walk on to the last block.
    walk_mcbs(m->memory, m->memory.peek(m->config.list_of_lists, ListOfLists::first_mcb_seg), [&](const McbBlock& b) {
        if (b.owner != shell && b.owner == b.data()) psp = b.data();
        return true;
    });
    // Besides proving that the program stayed, this keeps psp - 1 below from going negative and
    // printing as more than four digits.
    ASSERT_NE(psp, 0) << "no block of the program's own";
    m.reset();
    char psp_text[5], block_text[5], shell_text[5];
    std::snprintf(psp_text, sizeof psp_text, "%04X", psp);
    // A memory block's header takes the one paragraph before its data, so the block is listed one
    // segment below the PSP.
    std::snprintf(block_text, sizeof block_text, "%04X", psp - 1);
    std::snprintf(shell_text, sizeof shell_text, "%04X", shell);

    r = dosmachine(t, "show " + dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // DX asked to keep 0020h paragraphs, and 32 * 16 = 512 bytes. The name TSR comes from the file
    // name tsr.com. The column widths between the numbers are left open.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("\n  ") + block_text + R"(  M     )" + psp_text +
                                                    R"( +0020 +512  TSR +program, PSP )" + psp_text + "\n")))
        << r.out;
    EXPECT_NE(r.out.find(std::string("\n  PSP ") + psp_text + ": parent " + shell_text), std::string::npos) << r.out;

    r = dosmachine(t, "diff " + before.string() + " " + dir.string());
    // diff gives the same size in decimal, 32 paragraphs, where show prints 0020.
    EXPECT_NE(r.out.find(std::string("\n  ") + block_text + "  made: owner " + psp_text + ", 32 paragraphs, program, PSP " +
                         psp_text + ", name TSR\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("\n  PSP ") + psp_text + "  new: parent " + shell_text), std::string::npos) << r.out;

    // Status 0 means that check accepts the memory chain and the PSP as the program left them. Its
    // output is shown only if that fails.
    r = dosmachine(t, "check " + dir.string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
