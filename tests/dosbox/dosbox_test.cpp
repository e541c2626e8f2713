// The real .COM files under DOSBox 0.74: every run of runs.txt is made in one
// DOSBox start (headless), each through CAPTURE.COM, and its standard output,
// standard error and exit status are compared with the expected files.
//
// With DOSBOX_IMAGE naming a floppy image in the environment, the programs
// are the ones on that image, mounted as A: and run from there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct DosRun {
    std::string id;
    std::string version;     // "major.minor"
    int status = 0;
    std::string out, err;    // expected files, "-" for no output
    std::string command;     // program and arguments
};

void PrintTo(const DosRun& run, std::ostream* os) { *os << run.id << ": " << run.command; }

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
        std::getline(fields >> std::ws, run.command);
        if (!run.command.empty())
            runs.push_back(run);
    }
    return runs;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The floppy image whose programs are run, or empty for the build's own.
std::string floppy_image()
{
    const char* image = std::getenv("DOSBOX_IMAGE");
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

// Where the snapshot taken before the runs lies on C:.
constexpr const char* SNAPSHOT_DIR = "SNAP";

// The one DOSBox start, made before the first test.
class DosboxRuns : public ::testing::Environment {
public:
    static inline bool missing = false;
    static inline std::string failure;
    static inline fs::path dir;

    void SetUp() override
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
        for (const DosRun& run : read_runs()) {
            std::string major = run.version.substr(0, run.version.find('.'));
            std::string minor = run.version.substr(run.version.find('.') + 1);
            conf << "ver set " << major << " " << minor << "\n"
                 << "capture " << upper(run.id) << " " << program_dir << run.command << "\n";
        }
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

    void TearDown() override
    {
        if (!dir.empty() && failure.empty() && !::testing::UnitTest::GetInstance()->Failed())
            fs::remove_all(dir);
    }
};

std::map<std::string, std::string> read_results(const fs::path& file)
{
    std::map<std::string, std::string> values;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// An expected line as a pattern: {psp} and {parent} are the segments from the
// results file ({any}: any segment), and {eol} marks the end of a line that
// ends in blanks.
std::regex line_pattern(const std::string& line, const std::map<std::string, std::string>& results)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string text = line;
    const std::string eol = "{eol}";
    if (text.size() >= eol.size() && text.compare(text.size() - eol.size(), eol.size(), eol) == 0)
        text.resize(text.size() - eol.size());
    std::string pattern;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const char* key : {"psp", "parent", "any"}) {
            std::string token = std::string("{") + key + "}";
            if (text.compare(i, token.size(), token) == 0) {
                auto it = results.find(key);
                pattern += it == results.end() ? "(?!)" : it->second;
                i += token.size();
                replaced = true;
            }
        }
        if (!replaced)
            pattern += std::regex_replace(std::string(1, text[i++]), special, R"(\$&)");
    }
    return std::regex(pattern);
}

// DOS output is in text mode: every line ends in CR LF.
void expect_output(const std::string& stream, const fs::path& actual_file, const std::string& expected_name,
                   const std::map<std::string, std::string>& results)
{
    SCOPED_TRACE(stream);
    std::string actual = read_file(actual_file);
    std::vector<std::string> expected;
    if (expected_name != "-") {
        std::istringstream in(read_file(fs::path(DOSBOX_EXPECTED_DIR) / expected_name));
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
        size_t end = actual.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "output after the last CR LF: " << actual.substr(start);
            break;
        }
        lines.push_back(actual.substr(start, end - start));
        start = end + 2;
    }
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
    fs::path base = DosboxRuns::dir / "c" / upper(run.id);
    auto results = read_results(base.string() + ".RES");
    ASSERT_FALSE(results.empty()) << "no results file: the run did not happen";
    ASSERT_EQ(results.count("exec_error"), 0u) << "DOS could not start the program: error " << results["exec_error"];
    EXPECT_EQ(results["status"], std::to_string(run.status));
    EXPECT_EQ(results["type"], "0") << "the program did not end normally";
    expect_output("standard output", base.string() + ".OUT", run.out, results);
    expect_output("standard error", base.string() + ".ERR", run.err, results);
}

struct Command {
    int status;
    std::string out, err;
};

// A command of the build's bin/ with its output in files of the run's directory.
Command run_bin(const std::string& command, const std::string& environment = "")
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

// The snapshot imported: the machine DOSBox was, on Linux.
fs::path imported_snapshot()
{
    fs::path machine = DosboxRuns::dir / "imported";
    if (!fs::exists(machine)) {
        Command c = run_bin("dosmachine import " + (DosboxRuns::dir / "c" / SNAPSHOT_DIR).string() + " " + machine.string());
        EXPECT_EQ(c.status, 0) << c.err;
    }
    return machine;
}

#define SKIP_WITHOUT_DOSBOX()                                                           \
    do {                                                                                \
        if (DosboxRuns::missing) GTEST_SKIP() << "dosbox is not installed: DOSBox runs skipped"; \
        ASSERT_TRUE(DosboxRuns::failure.empty()) << DosboxRuns::failure;                \
    } while (0)

// The snapshot taken at the prompt holds DOSBox's machine: DOS 5.0 as "ver
// set" made it, the List of Lists at 0080:0026 (its first memory block 016F
// below it, the NUL header at +22h), the first shell at 0118 as the
// snapshot's parent, drive C: current and 26 letters from function 0Eh.
TEST(DosboxSnapshot, HoldsDosboxsMachine)
{
    SKIP_WITHOUT_DOSBOX();
    fs::path snap = DosboxRuns::dir / "c" / SNAPSHOT_DIR;
    std::string memory = read_file(snap / "MEMORY.BIN");
    ASSERT_EQ(memory.size(), 0x110000u);
    std::string facts = read_file(snap / "MACHINE.TOM");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(facts, m,
                                 std::regex("dos_major = 5\r\ndos_minor = 0\r\nlist_of_lists = \"0080:0026\"\r\n"
                                            "shell_psp = \"0118\"\r\ncurrent_drive = \"C\"\r\ndrive_letters = 26\r\n"
                                            "snapshot_psp = \"([0-9A-F]{4})\"\r\n")))
        << facts;
    auto byte = [&](uint32_t linear) { return uint8_t(memory[linear]); };
    auto word = [&](uint32_t linear) { return uint16_t(byte(linear) | byte(linear + 1) << 8); };
    const uint32_t lol = 0x80 * 16 + 0x26;
    EXPECT_EQ(word(lol - 2), 0x016F);
    EXPECT_EQ(memory.substr(lol + 0x22 + 0x0A, 8), "NUL     ");
    uint32_t psp = uint32_t(std::stoul(m[1], nullptr, 16)) * 16;
    EXPECT_EQ(word(psp), 0x20CD) << "the snapshot's PSP begins with INT 20h";
    EXPECT_EQ(word(psp + 0x16), 0x0118) << "its parent is the shell";
    EXPECT_EQ(memory.substr(0x10FFF0), std::string(16, '\0')) << "zeros past FFFF:FFFF";
}

// Programs that only read DOS memory print on the imported machine, built for
// Linux and emulated, what they printed in DOSBox.
TEST(DosboxSnapshot, ProgramsPrintOnTheImportWhatTheyPrintedInDosbox)
{
    SKIP_WITHOUT_DOSBOX();
    fs::path machine = imported_snapshot();
    struct Case {
        const char* run;       // the DOSBox run of runs.txt
        const char* program;   // the Linux program
        const char* com;       // the .COM
        const char* args;
    } cases[] = {
        {"fc5", "filecount", "FILECOUN.COM", ""},
        {"olshell", "openlist", "OPENLIST.COM", "0118"},
        {"cd5", "curdirs", "CURDIRS.COM", ""},
        {"st5", "systab", "SYSTAB.COM", ""},   // no AUX to measure an entry by: nothing to release
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::string(k.run) + ": " + k.program + " " + k.args);
        fs::path base = DosboxRuns::dir / "c" / upper(k.run);
        auto results = read_results(base.string() + ".RES");
        std::string out = without_cr(read_file(base.string() + ".OUT")), err = without_cr(read_file(base.string() + ".ERR"));
        Command host = run_bin(std::string(k.program) + " " + k.args, "DOSINT_MACHINE=" + machine.string());
        Command emulated = run_bin("dosmachine run --machine " + machine.string() + " " +
                                   (fs::path(DOSINT_BIN_DIR) / k.com).string() + " " + k.args);
        for (const Command* c : {&host, &emulated}) {
            SCOPED_TRACE(c == &host ? "host" : "emulated");
            EXPECT_EQ(std::to_string(c->status), results["status"]);
            EXPECT_EQ(without_cr(c->out), out) << "text-mode lines of the .COM end in CR LF";
            EXPECT_EQ(without_cr(c->err), err);
        }
    }
}

// dosmachine show on the import shows DOSBox's own tables.
TEST(DosboxSnapshot, ShowOnTheImportShowsDosboxsTables)
{
    SKIP_WITHOUT_DOSBOX();
    Command show = run_bin("dosmachine show " + imported_snapshot().string());
    ASSERT_EQ(show.status, 0) << show.err;
    for (const char* line : {
             "  MS-DOS 5.00, List of Lists at 0080:0026, shell PSP 0118, current drive C:\n",
             "  drive letters reported by function 0Eh: 26\n",
             "  -02  first memory control block   016F\n",
             "  +00  first drive parameter block  FFFF:FFFF\n",
             "  +04  first SFT block              0080:00CC\n",
             "  +21  drive letters (LASTDRIVE)    1\n",
             "  block at 0080:00CC: 100 entries\n",
             "  block at 00A6:0000: 100 entries\n",
             "Current directory structures: 1 of 88 bytes at 0108:0000\n",
             "  PSP 0118 (shell): parent 0118 (itself)",
         })
        EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n" << show.out;
}

// The import drawn by dosmachine show --svg, which rsvg-convert renders: a
// PNG of the picture's size, DOSBox's first memory block (016F) drawn where
// it lies.
TEST(DosboxSnapshot, ImportDrawsAsSvg)
{
    SKIP_WITHOUT_DOSBOX();
    Command draw = run_bin("dosmachine show --svg " + imported_snapshot().string());
    ASSERT_EQ(draw.status, 0) << draw.err;
    const std::string& picture = draw.out;
    EXPECT_NE(picture.find("data-mcb=\"016F\""), std::string::npos) << "no block at 016F:0000";
    EXPECT_NE(picture.find("data-start=\"0x016F0\" data-end="), std::string::npos) << "no block at 016F:0000";
    fs::path svg = DosboxRuns::dir / "map.svg", png = DosboxRuns::dir / "map.png";
    std::ofstream(svg) << picture;
    std::string render = "rsvg-convert " + svg.string() + " -o " + png.string();
    ASSERT_EQ(std::system(render.c_str()), 0) << render;

    std::smatch size;
    ASSERT_TRUE(std::regex_search(picture, size, std::regex("<svg [^>]*width=\"([0-9]+)\" height=\"([0-9]+)\"")));
    std::string image = read_file(png);
    ASSERT_GE(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto big_endian = [&](size_t at) {
        return uint32_t(uint8_t(image[at])) << 24 | uint32_t(uint8_t(image[at + 1])) << 16 |
               uint32_t(uint8_t(image[at + 2])) << 8 | uint8_t(image[at + 3]);
    };
    EXPECT_EQ(big_endian(16), std::stoul(size[1])) << "width";
    EXPECT_EQ(big_endian(20), std::stoul(size[2])) << "height";
}

// dosmachine check on the import lists DOSBox's departures from the MS-DOS
// 5.0 it reports, as its tables are known (expected/check.txt, a line per
// finding; the check may find more in the bytes nobody describes), with
// status 1.
TEST(DosboxSnapshot, CheckListsDosboxsDepartures)
{
    SKIP_WITHOUT_DOSBOX();
    Command check = run_bin("dosmachine check " + imported_snapshot().string());
    EXPECT_EQ(check.status, 1) << check.err;
    std::vector<std::string> found;
    std::istringstream lines(check.out);
    for (std::string line; std::getline(lines, line);) found.push_back(line);
    std::istringstream expected(read_file(fs::path(DOSBOX_EXPECTED_DIR) / "check.txt"));
    const std::map<std::string, std::string> any{{"any", "[0-9A-F]{4}"}};
    for (std::string line; std::getline(expected, line);) {
        std::regex pattern = line_pattern(line, any);
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](auto& f) { return std::regex_match(f, pattern); }))
            << "not found: " << line << "\nin:\n" << check.out;
    }
}

// Each program of the build is run at least once.
TEST(DosboxRunList, EveryProgramRuns)
{
    std::vector<DosRun> runs = read_runs();
    for (const auto& entry : fs::directory_iterator(DOSINT_BIN_DIR)) {
        if (entry.path().extension() != ".COM")
            continue;
        std::string name = entry.path().filename().string();
        bool run = false;
        for (const DosRun& r : runs)
            run = run || upper(r.command.substr(0, r.command.find(' '))) == name;
        EXPECT_TRUE(run) << name << " has no run in " << DOSBOX_RUNS_FILE;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Dosbox, ::testing::ValuesIn(read_runs()),
                         [](const auto& info) { return info.param.id; });

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DosboxRuns);

}  // namespace
