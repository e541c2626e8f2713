// Output that cannot be written is a failure: one line on standard error and
// status 2, and a run whose report is lost commits none of its changes. A
// write-back keeps memory.bin's mode; a memory.bin that may not be written
// is refused before the run. A program started under a name that would
// break a terminal is named escaped and short.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/model/helpers.h"

using namespace testing_model;

namespace {

size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

bool holds_control(const std::string& s)
{
    return std::any_of(s.begin(), s.end() - (s.empty() ? 0 : 1), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; });
}

unsigned mode_of(const fs::path& p)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return unsigned(st.st_mode & 07777);
}

// A machine where systab releases a leaked file and unitflag has a drive
// to switch off: each changes memory when its report is written.
fs::path changing_machine(const TempDir& t, const std::string& name)
{
    fs::path dir = t / name;
    Result r = dosmachine(t, "new '" + dir.string() + "' --leaked-file 'C:\\LEAKED.TMP'");
    if (r.status != 0) throw std::runtime_error(r.err);
    return dir;
}

// The programs that change the machine, both ways: each line prints a
// report and changes memory.
std::vector<std::string> changing_runs(const fs::path& dir)
{
    const std::string q = "'" + dir.string() + "'";
    return {
        "DOSINT_MACHINE=" + q + " " + bin("systab"),
        bin("dosmachine") + " run --machine " + q + " " + bin("SYSTAB.COM"),
        "DOSINT_MACHINE=" + q + " " + bin("unitflag") + " b off",
        bin("dosmachine") + " run --machine " + q + " " + bin("UNITFLAG.COM") + " b off",
    };
}

// The command run on a fresh copy of the machine (t/copy), in place of dir.
fs::path on_copy(const TempDir& t, const fs::path& dir, std::string command, Result* result, unsigned mode = 0644)
{
    fs::path copy = t / "copy";
    fs::remove_all(copy);
    fs::copy(dir, copy, fs::copy_options::recursive);
    fs::permissions(copy / "memory.bin", fs::perms(mode));
    for (size_t at; (at = command.find(dir.string())) != std::string::npos;) command.replace(at, dir.string().size(), copy.string());
    *result = sh(t, command);
    return copy;
}

TEST(OutputFailures, EveryCommandWhoseOutputCannotBeWrittenFails)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    const std::string q = "'" + dir.string() + "'";
    const std::string commands[] = {
        bin("dosmachine") + " show " + q,
        bin("dosmachine") + " show --json " + q,
        bin("dosmachine") + " show --svg " + q,
        bin("dosmachine") + " check --json " + q,
        bin("dosmachine") + " diff --json " + q + " " + q,
        bin("dosmachine") + " --help",
        bin("dosmachine") + " show --help",
        bin("dosmachine") + " --version",
        bin("dosmachine") + " run --machine " + q + " " + bin("FILECOUN.COM"),
        "DOSINT_MACHINE=" + q + " " + bin("filecount"),
        "DOSINT_MACHINE=" + q + " " + bin("curdirs"),
        bin("filecount") + " --help",
        bin("filecount") + " --version",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        Result r = sh(t, "{ " + command + " >/dev/full; }");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("standard output cannot be written"), std::string::npos) << r.err;
        // Closed, the same.
        Result closed = sh(t, "{ " + command + " >&-; }");
        EXPECT_EQ(closed.status, 2) << closed.err;
    }
}

TEST(OutputFailures, ARunWhoseReportIsLostCommitsNothing)
{
    TempDir t;
    fs::path dir = changing_machine(t, "m");
    const std::string memory = read_file(dir / "memory.bin");
    for (const std::string& command : changing_runs(dir)) {
        SCOPED_TRACE(command);
        Result r = sh(t, "{ " + command + " >/dev/full; }");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_TRUE(read_file(dir / "memory.bin") == memory) << "the change landed without its report";
    }
    // Written, each report commits its change.
    for (const std::string& command : changing_runs(dir)) {
        SCOPED_TRACE(command);
        Result r;
        fs::path copy = on_copy(t, dir, command, &r);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(read_file(copy / "memory.bin") == memory) << "no change: the case shows nothing";
    }
}

TEST(OutputFailures, AWriteBackKeepsTheModeOfMemoryBin)
{
    for (unsigned mode : {0600u, 0640u, 0664u}) {
        SCOPED_TRACE(mode);
        TempDir t;
        fs::path dir = changing_machine(t, "m");
        for (const std::string& command : changing_runs(dir)) {
            SCOPED_TRACE(command);
            Result r;
            fs::path copy = on_copy(t, dir, command, &r, mode);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(read_file(copy / "memory.bin") == read_file(dir / "memory.bin")) << "written back";
            EXPECT_EQ(mode_of(copy / "memory.bin"), mode);
        }
    }
}

TEST(OutputFailures, AMachineWhoseMemoryMayNotBeWrittenIsRefusedBeforeTheRun)
{
    TempDir t;
    fs::path dir = changing_machine(t, "m");
    fs::permissions(dir / "memory.bin", fs::perms(0400));
    const std::string memory = read_file(dir / "memory.bin");
    std::vector<std::string> commands = changing_runs(dir);
    commands.push_back("DOSINT_MACHINE='" + dir.string() + "' " + bin("filecount"));
    commands.push_back(bin("dosmachine") + " leave '" + dir.string() + "' leaked 'C:\\MORE.TMP'");
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        Result r = sh(t, command);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "") << "refused before the run";
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("memory.bin: is not writable (mode 0400)"), std::string::npos) << r.err;
        EXPECT_EQ(mode_of(dir / "memory.bin"), 0400u);
        EXPECT_TRUE(read_file(dir / "memory.bin") == memory);
    }
    EXPECT_FALSE(fs::exists(dir / "drive_c" / "MORE.TMP"));
    // Reading it is no run: show and check serve it.
    EXPECT_EQ(dosmachine(t, "check '" + dir.string() + "'").status, 0);
}

// dosint started with argv[0] the name: its status and standard error.
Result started_as(const TempDir& t, const std::string& name)
{
    pid_t pid = fork();
    if (pid == 0) {
        int err = ::open((t / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out = ::open((t / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::string arg0 = name;
        char* argv[] = {arg0.data(), nullptr};
        execv(bin("dosint").c_str(), argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(t / "out"), read_file(t / "err")};
}

TEST(ProgramName, ANameThatWouldBreakATerminalIsShownEscapedAndShort)
{
    TempDir t;
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"sys\ntab", "'sys\\x0Atab'"},
        {"/bin/sys\ntab", "'sys\\x0Atab'"},
        {"\x1B[31mred", "'\\x1B[31mred'"},
        {std::string(5000, 'x'), "'" + std::string(64, 'x') + "...'"},
        {std::string(62, 'x') + "\xC3\xA9x", "'" + std::string(62, 'x') + "\xC3\xA9...'"},
        {std::string(63, 'x') + "\xC3\xA9x", "'" + std::string(63, 'x') + "...'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = started_as(t, c.name);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_FALSE(holds_control(r.err)) << r.err;
        EXPECT_EQ(r.err.rfind("dosint: no program is called " + c.shown + "; run one by its name: ", 0), 0u) << r.err;
        EXPECT_LT(r.err.size(), 300u) << r.err;
    }
}

}  // namespace
