// The real .COM files under DOSBox 0.74: every run of runs.txt is made in one
// DOSBox start (headless), each through CAPTURE.COM, and its standard output,
// standard error and exit status are compared with the expected files.
//
// With DOSBOX_IMAGE naming a floppy image in the environment, the programs
// are the ones on that image, mounted as A: and run from there.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/dosbox/dosbox_runs.h"

namespace dosbox_tests {
namespace {

// One run of the list, its fields separated by white space. The id becomes both a Google Test name
// and, in capitals, the DOS base name of the .OUT, .ERR and .RES files, so it must be unique, made
// of letters and digits, and at most eight characters long.
struct DosRun {
    std::string id;
    std::string version;     // "major.minor"
    int status = 0;
    std::string out, err;    // expected files, "-" for no output
    std::string command;     // program and arguments
};

void PrintTo(const DosRun& run, std::ostream* os) { *os << run.id << ": " << run.command; }

// Called while tests are registered, again in SetUp and once more by EveryProgramRuns, so the list
// must not change during a run of the tests. A file that cannot be opened gives an empty list.
std::vector<DosRun> read_runs()
{
    std::vector<DosRun> runs;
    std::ifstream in(DOSBOX_RUNS_FILE);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        DosRun run;
        fields >> run.id >> run.version >> run.status >> run.out >> run.err;
        // The rest of the line is taken whole, so arguments keep the blanks between them; std::ws
        // drops those before the program's name.
        std::getline(fields >> std::ws, run.command);
        // A line with fewer than six fields, or whose status is not a number, leaves the command
        // empty and is passed over without a message.
        if (!run.command.empty())
            runs.push_back(run);
    }
    return runs;
}

}  // namespace

std::string read_file(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, so callers that need it must check
    // the size or contents.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string upper(std::string s)
{
    // The cast matters because toupper is undefined for a negative char, which bytes above 7Fh can
    // be.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

namespace {

// The floppy image whose programs are run, or empty for the build's own.
std::string floppy_image()
{
    const char* image = std::getenv("DOSBOX_IMAGE");
    // An unset variable counts the same as an empty one; a string must not be built from a null
    // pointer.
    return image ? image : "";
}

bool dosbox_installed()
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / "dosbox").c_str(), X_OK) == 0)
            return true;
    return false;
}

}  // namespace

void DosboxRuns::SetUp()
{
    if (!dosbox_installed()) {
        missing = true;
        return;
    }
    char templ[] = "/tmp/dosint-dosbox-XXXXXX";
    if (!mkdtemp(templ)) {
        failure = "cannot make a temporary directory";
        return;
    }
    dir = templ;
    fs::path drive = dir / "c";
    fs::create_directory(drive);
    std::string image = floppy_image(), program_dir;
    if (image.empty()) {
        for (const auto& entry : fs::directory_iterator(DOSINT_BIN_DIR))
            if (entry.path().extension() == ".COM")
                fs::copy_file(entry.path(), drive / entry.path().filename());
    } else {
        if (!fs::is_regular_file(image)) {
            failure = "no floppy image " + image;
            return;
        }
        program_dir = "A:\\";
    }
    fs::copy_file(CAPTURE_COM, drive / "CAPTURE.COM");
    fs::copy_file(KEEPOPEN_COM, drive / "KEEPOPEN.COM");
    std::ofstream(drive / "RES.DAT") << "kept open\r\n";

    std::ofstream conf(dir / "dosbox.conf");
    conf << "[sdl]\noutput=surface\n"
            "[dosbox]\nmemsize=16\n"
            "[cpu]\ncore=normal\ncycles=max\n"
            "[mixer]\nnosound=true\n"
            "[speaker]\npcspeaker=false\n"
            "[autoexec]\n"
            "mount c " << drive.string() << "\n";
    if (!image.empty())
        conf << "imgmount a " << fs::absolute(image).string() << " -t floppy\n";
    conf << "c:\n";
    // First a snapshot at the prompt, so that its parent is the shell.
    conf << "ver set 5 0\nmkdir " << SNAPSHOT_DIR << "\n" << program_dir << "SNAPSHOT " << SNAPSHOT_DIR << "\n";
    // The directories of the snapshots that the runs take.
    conf << "mkdir " << HELP_BEFORE_DIR << "\nmkdir " << HELP_AFTER_DIR << "\n";
    for (const DosRun& run : read_runs()) {
        std::string major = run.version.substr(0, run.version.find('.'));
        std::string minor = run.version.substr(run.version.find('.') + 1);
        conf << "ver set " << major << " " << minor << "\n"
             << "capture " << upper(run.id) << " " << program_dir << run.command << "\n";
    }
    // Last, at the prompt as a user does it: a snapshot, a resident
    // program, a snapshot.
    conf << "ver set 5 0\nmkdir " << RESIDENT_BEFORE_DIR << "\nmkdir " << RESIDENT_AFTER_DIR << "\n"
         << program_dir << "SNAPSHOT " << RESIDENT_BEFORE_DIR << "\nKEEPOPEN RES.DAT\n"
         << program_dir << "SNAPSHOT " << RESIDENT_AFTER_DIR << "\n";
    conf << "exit\n";
    conf.close();

    // HOME keeps DOSBox's own settings file out of the user's home.
    std::string command = "cd " + dir.string() + " && HOME=" + dir.string() +
                          " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy"
                          " timeout 120 dosbox -conf dosbox.conf > dosbox.log 2>&1";
    int rc = std::system(command.c_str());
    if (rc != 0)
        failure = "dosbox ended with status " + std::to_string(rc) + ", see " + (dir / "dosbox.log").string();
}

void DosboxRuns::TearDown()
{
    // After any failed test the directory stays, with the log and the captured files to look into.
    // dir is empty when DOSBox is not installed or no directory could be made.
    if (!dir.empty() && failure.empty() && !::testing::UnitTest::GetInstance()->Failed())
        fs::remove_all(dir);
}

// Reads lines of the form name=value, with or without a CR at the end. Lines without "=" are
// ignored, a repeated name keeps its last value, and a missing file gives an empty map, which the
// Output test takes as a run that did not happen.
std::map<std::string, std::string> read_results(const fs::path& file)
{
    std::map<std::string, std::string> values;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first "=" separates, so "a=b=c" gives "b=c" for "a".
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Builds a regular expression in one pass over the line: ordinary characters stand for themselves,
// and {psp}, {parent} and {any} are replaced from the map. The values go in unescaped, so a caller
// may pass a pattern such as [0-9A-F]{4}.
std::regex line_pattern(const std::string& line, const std::map<std::string, std::string>& results)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string text = line;
    const std::string eol = "{eol}";
    // A closing {eol} adds nothing to the pattern, so "abc  {eol}" matches "abc" with its two
    // blanks.
    if (text.size() >= eol.size() && text.compare(text.size() - eol.size(), eol.size(), eol) == 0)
        text.resize(text.size() - eol.size());
    std::string pattern;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        // The search goes on after a replacement, with i moved past the token. i may then equal
        // text.size(), which compare accepts.
        for (const char* key : {"psp", "parent", "any"}) {
            std::string token = std::string("{") + key + "}";
            if (text.compare(i, token.size(), token) == 0) {
                auto it = results.find(key);
                // An empty negative lookahead matches nowhere, so a token without a value makes
                // the line fail.
                pattern += it == results.end() ? "(?!)" : it->second;
                i += token.size();
                replaced = true;
            }
        }
        // A special character gets a backslash: "a.b" becomes "a\.b", and the point no longer
        // matches any character.
        if (!replaced)
            pattern += std::regex_replace(std::string(1, text[i++]), special, R"(\$&)");
    }
    return std::regex(pattern);
}

namespace {

// DOS output is in text mode: every line ends in CR LF.
void expect_output(const std::string& stream, const fs::path& actual_file, const std::string& expected_name,
                   const std::map<std::string, std::string>& results)
{
    SCOPED_TRACE(stream);
    std::string actual = read_file(actual_file);
    std::vector<std::string> expected;
    // For "-" the expected list stays empty, and the comparison of sizes below then demands no
    // output at all.
    if (expected_name != "-") {
        // help/NAME.txt: the program's help text, shared with the Linux tests.
        const std::string help = "help/";
        fs::path file = expected_name.compare(0, help.size(), help) == 0
                            ? fs::path(HELP_TEXT_DIR) / expected_name.substr(help.size())
                            : fs::path(DOSBOX_EXPECTED_DIR) / expected_name;
        std::istringstream in(read_file(file));
        // A line marked {A:} is there only when the floppy image is mounted as A:.
        const std::string on_a = "{A:}";
        for (std::string line; std::getline(in, line);) {
            bool only_with_a = line.compare(0, on_a.size(), on_a) == 0;
            if (only_with_a && floppy_image().empty())
                continue;
            expected.push_back(only_with_a ? line.substr(on_a.size()) : line);
        }
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < actual.size()) {
        // Only CR LF ends a line. A lone LF stays inside it and shows up as a mismatch, since
        // expected lines are split at LF and hold none.
        size_t end = actual.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "output after the last CR LF: " << actual.substr(start);
            break;
        }
        lines.push_back(actual.substr(start, end - start));
        // For "AB\r\nC\r\n" the first end is 2 and the next start is 4.
        start = end + 2;
    }
    // Leaves this function when the counts differ, which keeps expected[i] within range below; the
    // caller still goes on to the other stream.
    ASSERT_EQ(lines.size(), expected.size()) << "lines of output:\n" << actual;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], line_pattern(expected[i], results)))
            << "line " << i + 1 << ": \"" << lines[i] << "\", expected \"" << expected[i] << "\"";
}

class Dosbox : public ::testing::TestWithParam<DosRun> {};

TEST_P(Dosbox, Output)
{
    if (DosboxRuns::missing)
        GTEST_SKIP() << "dosbox is not installed: DOSBox runs skipped";
    ASSERT_TRUE(DosboxRuns::failure.empty()) << DosboxRuns::failure;
    const DosRun& run = GetParam();
    SCOPED_TRACE(run.id + ": " + run.command + " under DOS " + run.version);
    // The same capitals as were passed to CAPTURE, since file names on Linux are case-sensitive.
    fs::path base = DosboxRuns::dir / "c" / upper(run.id);
    auto results = read_results(base.string() + ".RES");
    ASSERT_FALSE(results.empty()) << "no results file: the run did not happen";
    ASSERT_EQ(results.count("exec_error"), 0u) << "DOS could not start the program: error " << results["exec_error"];
    EXPECT_EQ(results["status"], std::to_string(run.status));
    EXPECT_EQ(results["type"], "0") << "the program did not end normally";
    expect_output("standard output", base.string() + ".OUT", run.out, results);
    expect_output("standard error", base.string() + ".ERR", run.err, results);
}

}  // namespace

// The command begins with a program's name relative to the build's directory, its arguments
// following; the environment is shell assignments put before it. Each call overwrites the same two
// output files, so calls must not overlap.
Command run_bin(const std::string& command, const std::string& environment)
{
    fs::path out = DosboxRuns::dir / "linux.out", err = DosboxRuns::dir / "linux.err";
    std::string line = environment + " " + (fs::path(DOSINT_BIN_DIR) / command).string() + " >" + out.string() +
                       " 2>" + err.string();
    int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

std::string without_cr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The import is made at the first call and shared by later ones, so tests must leave it unchanged.
// A failed import is reported, but the path is returned all the same.
fs::path imported_snapshot()
{
    fs::path machine = DosboxRuns::dir / "imported";
    if (!fs::exists(machine)) {
        Command c = run_bin("dosmachine import " + (DosboxRuns::dir / "c" / SNAPSHOT_DIR).string() + " " + machine.string());
        EXPECT_EQ(c.status, 0) << c.err;
    }
    return machine;
}

namespace {

// Each program of the build is run at least once.
TEST(DosboxRunList, EveryProgramRuns)
{
    std::vector<DosRun> runs = read_runs();
    for (const auto& entry : fs::directory_iterator(DOSINT_BIN_DIR)) {
        if (entry.path().extension() != ".COM")
            continue;
        std::string name = entry.path().filename().string();
        bool run = false;
        // Only the command's first word counts, in capitals, so the list has to name programs with
        // their extension, as in "filecoun.com".
        for (const DosRun& r : runs)
            run = run || upper(r.command.substr(0, r.command.find(' '))) == name;
        EXPECT_TRUE(run) << name << " has no run in " << DOSBOX_RUNS_FILE;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Dosbox, ::testing::ValuesIn(read_runs()),
                         [](const auto& info) { return info.param.id; });

// Registered during static initialization, as it must be before the tests start. Google Test owns
// the object and deletes it.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DosboxRuns);

}  // namespace
}  // namespace dosbox_tests
