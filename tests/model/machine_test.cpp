// The machine directory: refusing damaged machines, atomic saves, the lock,
// and the default machine of the environment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "model/session.h"
#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// Plain text search, not a TOML parse: the first "key = " wins, and everything from there up to
// the newline is swapped for the new line. The line found must end in a newline, since substr
// throws when end is npos.
std::string replace_line(std::string toml, const std::string& key, const std::string& line)
{
    size_t at = toml.find(key + " = ");
    // A key that is absent goes in at the top, ahead of every table header, so it is read as a
    // top-level key and not as part of a table.
    if (at == std::string::npos) return line + "\n" + toml;
    size_t end = toml.find('\n', at);
    return toml.substr(0, at) + line + toml.substr(end);
}

struct Damage {
    const char* name;
    std::function<void(const fs::path& dir)> apply;
    // Looked for as a substring of the MachineError text, so the rest of the wording may change
    // freely.
    const char* mentioned;   // what the one line names
};

void edit_toml(const fs::path& dir, const std::function<std::string(std::string)>& f)
{
    write_file(dir / "machine.toml", f(read_file(dir / "machine.toml")));
}

// The outer lambda copies key and line because it is stored in DAMAGES and runs long after the
// caller's temporary strings are gone. The inner one may hold references, as edit_toml calls it
// before returning.
auto set_key(const std::string& key, const std::string& line)
{
    return [=](const fs::path& dir) { edit_toml(dir, [&](std::string t) { return replace_line(t, key, line); }); };
}

// An empty replacement leaves a blank line where the key stood, so the other keys stay as they
// were.
auto drop_key(const std::string& key) { return set_key(key, ""); }

// The sizes sit on either side of the only length accepted, 0x110000 bytes: 0x10FFFF is one short
// and 0x110001 one over. Each entry damages one thing, so the message can be held to naming it.
const Damage DAMAGES[] = {
    {"memory.bin missing", [](const fs::path& d) { fs::remove(d / "memory.bin"); }, "memory.bin"},
    {"memory.bin one byte short", [](const fs::path& d) { fs::resize_file(d / "memory.bin", 0x10FFFF); }, "memory.bin"},
    {"memory.bin one byte long", [](const fs::path& d) { fs::resize_file(d / "memory.bin", 0x110001); }, "memory.bin"},
    {"memory.bin empty", [](const fs::path& d) { fs::resize_file(d / "memory.bin", 0); }, "memory.bin"},
    {"machine.toml missing", [](const fs::path& d) { fs::remove(d / "machine.toml"); }, "machine.toml"},
    {"malformed toml", [](const fs::path& d) { write_file(d / "machine.toml", "dos_major = = 5\n"); }, "line 1"},
    {"no dos_major", drop_key("dos_major"), "dos_major"},
    {"no dos_minor", drop_key("dos_minor"), "dos_minor"},
    {"no list_of_lists", drop_key("list_of_lists"), "list_of_lists"},
    {"no shell_psp", drop_key("shell_psp"), "shell_psp"},
    {"no current_drive", drop_key("current_drive"), "current_drive"},
    {"dos_major above a byte", set_key("dos_major", "dos_major = 300"), "dos_major"},
    {"dos_major a string", set_key("dos_major", "dos_major = \"5\""), "dos_major"},
    {"dos_minor negative", set_key("dos_minor", "dos_minor = -1"), "dos_minor"},
    {"list_of_lists without colon", set_key("list_of_lists", "list_of_lists = \"0116-0026\""), "list_of_lists"},
    {"list_of_lists segment too long", set_key("list_of_lists", "list_of_lists = \"10116:0026\""), "list_of_lists"},
    {"list_of_lists not hex", set_key("list_of_lists", "list_of_lists = \"01G6:0026\""), "list_of_lists"},
    {"list_of_lists a number", set_key("list_of_lists", "list_of_lists = 278"), "list_of_lists"},
    {"shell_psp zero", set_key("shell_psp", "shell_psp = \"0000\""), "shell_psp"},
    {"shell_psp five digits", set_key("shell_psp", "shell_psp = \"10A1B\""), "shell_psp"},
    {"current_drive two letters", set_key("current_drive", "current_drive = \"CD\""), "current_drive"},
    {"current_drive a digit", set_key("current_drive", "current_drive = \"3\""), "current_drive"},
    {"drive_letters above a byte", set_key("drive_letters", "drive_letters = 256"), "drive_letters"},
    {"no_disk on a hard disk", set_key("no_disk", "no_disk = \"AC\""), "no_disk"},
    {"no_disk a number", set_key("no_disk", "no_disk = 1"), "no_disk"},
    {"drive absolute", set_key("C", "C = \"/etc\""), "drive C:"},
    {"drive escapes by ..", set_key("C", "C = \"../elsewhere\""), "drive C:"},
    {"drive escapes inside", set_key("C", "C = \"drive_c/../../elsewhere\""), "drive C:"},
    {"drive is the machine itself", set_key("C", "C = \".\""), "drive C:"},
    {"drive through a link out",
     [](const fs::path& d) {
         // The link lies inside the machine and its name has no ".." and no leading slash, so the
         // text of the path looks harmless; only following the link shows that it ends outside.
         fs::create_directory_symlink("/tmp", d / "link");
         set_key("C", "C = \"link\"")(d);
     },
     "drive C:"},
    {"drive key not a letter", set_key("C", "CD = \"drive_c\""), "CD"},
    {"drives not a table", [](const fs::path& d) {
         // Cuts the [drives] header and all that follows it before adding the number. TOML forbids
         // a key and a table of the same name, so leaving the table in would test a parse error
         // instead of the wrong type.
         edit_toml(d, [](std::string t) { return t.substr(0, t.find("[drives]")) + "drives = 3\n"; });
     }, "drives"},
};

TEST(MachineOpen, RefusesADamagedMachineInOneLineChangingNothing)
{
    for (const Damage& damage : DAMAGES) {
        SCOPED_TRACE(damage.name);
        TempDir t;
        fs::path dir = build(t, {5, 0});
        damage.apply(dir);
        // Taken after the damage, because what must stay unchanged is the damaged state. An empty
        // string stands for a missing or an empty file, and the comparisons after the open skip
        // it.
        std::string memory = fs::exists(dir / "memory.bin") ? read_file(dir / "memory.bin") : "";
        std::string toml = fs::exists(dir / "machine.toml") ? read_file(dir / "machine.toml") : "";
        try {
            Machine::open(dir);
            // Records a failure without throwing, so the remaining damages are still tried.
            ADD_FAILURE() << "opened";
        } catch (const MachineError& e) {
            std::string what = e.what();
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_NE(what.find(damage.mentioned), std::string::npos) << what;
        }
        if (!memory.empty()) EXPECT_EQ(read_file(dir / "memory.bin"), memory);
        if (!toml.empty()) EXPECT_EQ(read_file(dir / "machine.toml"), toml);
    }
}

TEST(MachineOpen, NoMachineDirectory)
{
    TempDir t;
    EXPECT_THROW(Machine::open(t / "nothing"), MachineError);
    // A refused open must not leave behind the directory it was asked for.
    EXPECT_FALSE(fs::exists(t / "nothing"));
}

TEST(MachineOpen, UnknownKeysAndLowerCaseAreAccepted)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    edit_toml(dir, [](std::string s) {
        s = replace_line(s, "current_drive", "current_drive = \"c\"");
        // The unknown key has to come first: after a table header it would belong to that table.
        // The unknown table comes last so that it takes in none of the known keys.
        return "future_key = \"kept\"\n" + s + "\n[future_table]\nx = 1\n";
    });
    auto m = Machine::open(dir);
    EXPECT_EQ(m->config.current_drive, 'C');
}

TEST(MachineSave, WritesMemoryWholeAndLeavesNoTemporaryFile)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    {
        auto m = Machine::open(dir);
        m->memory.bytes[0x500] = 0x5A;
        // The highest address real mode can form, FFFF:FFFF, is 0xFFFF0 + 0xFFFF = 0x10FFEF. A
        // save that stopped at 1 MiB would lose this byte.
        m->memory.bytes[0x10FFEF] = 0xA5;
        m->save();
    }
    std::string bytes = read_file(dir / "memory.bin");
    // Fatal on a wrong size, since the lines after it index into the string.
    ASSERT_EQ(bytes.size(), 0x110000u);
    EXPECT_EQ(uint8_t(bytes[0x500]), 0x5A);
    // Without the cast a signed char would hold 0xA5 as a negative number and never equal 165.
    EXPECT_EQ(uint8_t(bytes[0x10FFEF]), 0xA5);
    for (auto& e : fs::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "memory.bin" || n == "machine.toml" || n == "machine.lock" || n == "drive_c") << n;
    }
}

TEST(MachineSave, KilledBeforeSaveLeavesTheMachineAsItWas)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    std::string before = read_file(dir / "memory.bin");
    std::string toml = read_file(dir / "machine.toml");
    pid_t child = fork();
    if (child == 0) {
        auto m = Machine::open(dir);
        std::fill(m->memory.bytes.begin(), m->memory.bytes.end(), 0xEE);
        m->config.current_drive = 'A';
        // SIGKILL cannot be caught and runs no destructors, so the altered memory and drive have
        // no way to disk except through a save, which was not called.
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells death by the signal from an ordinary exit, which would mean the child never got as far
    // as the kill.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_file(dir / "memory.bin"), before);
    EXPECT_EQ(read_file(dir / "machine.toml"), toml);
    // Also shows that the lock died with the child; otherwise this open would wait.
    EXPECT_NO_THROW(Machine::open(dir));
}

TEST(MachineSave, ConfigChangeKeepsKeysItDoesNotKnow)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    edit_toml(dir, [](std::string s) { return "future_key = \"kept\"\n" + s; });
    {
        // The inner scope closes this machine before the one opened after it, which would
        // otherwise wait on the lock held here.
        auto m = Machine::open(dir);
        Dos dos(*m);
        // Drive 0 is A:, so the save has a changed key to write into a file that also holds
        // future_key.
        dos.select_disk(0);
        m->save();
    }
    auto m = Machine::open(dir);
    EXPECT_EQ(m->config.current_drive, 'A');
    EXPECT_NE(read_file(dir / "machine.toml").find("future_key"), std::string::npos);
}

// Whether some process waits on the flock of this file (/proc/locks marks
// waiters with "->").
bool someone_waits_on(const fs::path& file)
{
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return false;
    // The lock table gives a file as major:minor:inode followed by a space. The colon and the
    // space bound the number, so inode 123 matches neither 4123 nor 1234.
    std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::istringstream locks(read_file("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

// Two pipes order the processes: gate tells the child that the parent holds the machine, got tells
// the parent that the child has opened it too.
TEST(MachineLock, SecondOpenWaitsUntilTheFirstIsClosed)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    // The child is forked before the lock is taken: a forked copy of the
    // locked descriptor would hold the lock itself.
    int gate[2], got[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(got), 0);
    pid_t child = fork();
    if (child == 0) {
        // With its own copy of the write end closed, the child reads end of file if the parent
        // goes away, and exits instead of blocking.
        close(gate[1]);
        close(got[0]);
        char c;
        if (read(gate[0], &c, 1) != 1) _exit(1);
        auto second = Machine::open(dir);
        c = 'y';
        (void)!write(got[1], &c, 1);
        _exit(0);
    }
    close(gate[0]);
    // Leaves the child as the only writer, so its death wakes the poll and makes the read return 0
    // rather than hang.
    close(got[1]);
    auto first = Machine::open(dir);
    char go = 'g';
    ASSERT_EQ(write(gate[1], &go, 1), 1);
    // Bounded wait for the child to queue on the lock.
    bool waiting = false;
    // At most 1000 rounds of 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && !waiting; ++i) {
        // The inode watched is that of the machine directory itself.
        waiting = someone_waits_on(dir);
        if (!waiting) usleep(10000);
    }
    EXPECT_TRUE(waiting) << "the second open never queued on the lock";
    pollfd p{got[0], POLLIN, 0};
    // A timeout of 0 only looks: nothing may have arrived while the child is queued.
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the second open got the machine while the first held it";
    first.reset();
    p.revents = 0;
    EXPECT_EQ(poll(&p, 1, 30000), 1) << "the second open did not go on after the first closed";
    char c = 0;
    EXPECT_EQ(read(got[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    // A child still stuck in open would make waitpid block for good.
    if (c != 'y') kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(got[0]);
    close(gate[1]);
}

// Saves the variables that choose the default machine and puts them back after each test, so that
// tests may set them freely. An empty optional marks a variable that was unset, which is restored
// by unsetting it and not by making it empty.
class Environment : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* v : {"DOSINT_MACHINE", "XDG_STATE_HOME", "HOME"}) {
            const char* s = getenv(v);
            // Copied into a string because a later setenv may invalidate the pointer from getenv.
            saved_.emplace_back(v, s ? std::optional<std::string>(s) : std::nullopt);
        }
    }
    void TearDown() override
    {
        for (auto& [k, v] : saved_) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Environment, DosintMachineNamesTheMachine)
{
    setenv("DOSINT_MACHINE", "/some/where", 1);
    EXPECT_EQ(machine_dir_from_environment(), fs::path("/some/where"));
}

TEST_F(Environment, DefaultMachineIsCreatedOnFirstUse)
{
    struct Case {
        const char* name;
        bool xdg;
        const char* below;
    } cases[] = {{"XDG_STATE_HOME", true, "dosint/machine"}, {"HOME", false, ".local/state/dosint/machine"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        unsetenv("DOSINT_MACHINE");
        // HOME counts only when XDG_STATE_HOME is unset, so the second case has to clear the
        // variable the first one set.
        if (c.xdg) setenv("XDG_STATE_HOME", t.path().c_str(), 1);
        else unsetenv("XDG_STATE_HOME"), setenv("HOME", t.path().c_str(), 1);
        fs::path dir = machine_dir_from_environment();
        EXPECT_EQ(dir, t.path() / c.below);
        // Open refuses a missing directory, so the call before it must already have built the
        // machine.
        auto m = Machine::open(dir);
        EXPECT_EQ(m->config.dos_major, 5);
        EXPECT_EQ(m->config.dos_minor, 0);
        EXPECT_EQ(m->config.drives.at('C'), "drive_c");
        EXPECT_TRUE(fs::is_directory(dir / "drive_c"));
        // m is still open here, so finding an existing machine must not wait for its lock.
        EXPECT_EQ(machine_dir_from_environment(), dir) << "the second use finds it";
    }
}

TEST_F(Environment, RacingFirstRunsMakeOneMachine)
{
    TempDir t;
    unsetenv("DOSINT_MACHINE");
    setenv("XDG_STATE_HOME", t.path().c_str(), 1);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
        pid_t c = fork();
        if (c == 0) {
            // The read ends only when every write end is closed, so each child must drop its
            // inherited copy; the parent's close then releases them all at once.
            close(gate[1]);
            char x;
            (void)!read(gate[0], &x, 1);   // all start together when the gate closes
            try {
                fs::path dir = machine_dir_from_environment();
                Machine::open(dir);
                _exit(0);
            } catch (...) {
                // The exit status carries the result to the parent, and no exception may escape
                // into the copied test runner.
                _exit(1);
            }
        }
        children.push_back(c);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t c : children) {
        int status = 0;
        waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(t / "dosint")) left.push_back(e.path().filename().string());
    // Compares the whole listing, so anything left by a run that lost the race fails it.
    EXPECT_EQ(left, std::vector<std::string>{"machine"}) << "no half-built machine is left beside it";
}

TEST(DosPath, TailAndDefaultPath)
{
    EXPECT_EQ(command_tail({}), "");
    // The tail starts with a space when there are arguments, and their case is kept.
    EXPECT_EQ(command_tail({"a", "B c"}), " a B c");
    // What the command interpreter passes to EXEC for a program it found in
    // the current directory (MS-DOS 4.00: C:\UTIL\SNAPSHOT.COM typed in
    // C:\UTIL, E:\SNAPSHOT.COM on a SUBST drive E: at its root).
    TempDir t;
    BuildOptions o;
    o.drives = {'A', 'C', 'D'};
    // Six letters reach F:, which makes room for the two SUBST drives.
    o.lastdrive = 6;
    o.current_dirs = {{'C', "\\TOOLS\\DOSINT"}, {'E', "\\SUB"}};
    o.substs = {{'E', "C:\\WORK"}, {'F', "C:\\UTIL"}};
    fs::path dir = build(t, Version{4, 0}, o);
    struct Case {
        char drive;
        const char* file;
        const char* path;
    } cases[] = {{'D', "filecoun.com", "D:\\FILECOUN.COM"},
                 {'D', "/x/y/openlist.com", "D:\\OPENLIST.COM"},
                 {'D', "handlemax.comx", "D:\\HANDLEMA.COM"},
                 {'D', "systab", "D:\\SYSTAB"},
                 {'C', "openlist.com", "C:\\TOOLS\\DOSINT\\OPENLIST.COM"},
                 {'E', "qualify.com", "E:\\SUB\\QUALIFY.COM"},
                 {'F', "curdirs.com", "F:\\CURDIRS.COM"}};
    for (auto& k : cases) {
        // Opened anew for each case; the drive set on it is never saved, and leaving the loop body
        // frees the lock for the next open.
        auto m = Machine::open(dir);
        m->config.current_drive = k.drive;
        Dos dos(*m);
        EXPECT_EQ(default_dos_path(dos, k.file), k.path) << k.file;
    }
    // Under DOS 2, no current directory structure: the root.
    TempDir t2;
    fs::path v2 = build(t2, Version{2, 11}, {});
    auto m = Machine::open(v2);
    Dos dos(*m);
    EXPECT_EQ(default_dos_path(dos, "filecoun.com"), std::string(1, m->config.current_drive) + ":\\FILECOUN.COM");
}

// The length limit counts the closing zero byte: "C:" and 125 letters make 127 + 1 = 128 bytes and
// pass, while 126 letters make 129 and are refused.
TEST(DosPath, APathGivenIsRefusedOnlyWhenExecCannotTakeIt)
{
    struct Case {
        std::string path;
        const char* refusal;   // nullptr: taken as given
    } cases[] = {{"C:\\UTIL\\X.COM", nullptr},
                 {"x.com", nullptr},
                 {"\\UTIL\\X.COM", nullptr},
                 {"C:" + std::string(125, 'A'), nullptr},
                 {"", "empty"},
                 {"C:" + std::string(126, 'A'), "128 bytes"},
                 {"C:\\UTIL\\", "names no file"},
                 {"C:", "names no file"},
                 {"C:\\A\nB.COM", "control byte"}};
    for (auto& k : cases) {
        // An empty string means the path is accepted.
        std::string why = dos_path_refusal(k.path);
        if (!k.refusal) EXPECT_EQ(why, "") << k.path;
        else EXPECT_NE(why.find(k.refusal), std::string::npos) << k.path << ": " << why;
        // Matters most for the path that contains a newline: the refusal must not repeat it raw.
        EXPECT_EQ(why.find('\n'), std::string::npos) << "one line";
    }
}

}  // namespace
