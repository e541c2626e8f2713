// A run's changes land in both files or in neither, whatever moment a kill
// comes at; what a killed save leaves is settled by the next holder of the
// lock. A new machine appears whole or not at all, and a refusal leaves
// nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#include "tests/model/helpers.h"
#include "tests/model/snapshots.h"

using namespace model;
using namespace testing_model;

namespace {

// A byte of the BIOS's inter-application communication area.
const uint32_t MARK = ptr_linear(field_at(LowMemory::bios_data, LowMemory::communication));

// What a machine says in its two files: the mark in memory, the current drive
// in machine.toml.
std::pair<uint8_t, char> state_of(const fs::path& dir)
{
    auto m = Machine::open(dir);
    return {m->memory.bytes[MARK], m->config.current_drive};
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The files a save killed at each of its steps leaves, and what the next
// open must make of them: "old" (both files as before) or "new" (both as
// the save meant).
struct Interrupted {
    const char* name;
    std::function<void(const fs::path& dir, const std::string& memory, const std::string& toml)> leave;
    bool lands;
};

void PrintTo(const Interrupted& i, std::ostream* os) { *os << i.name; }

const Interrupted INTERRUPTED[] = {
    {"the memory temporary half written",
     [](const fs::path& d, const std::string& memory, const std::string&) {
         write_file(d / ".memory.bin.new", memory.substr(0, 4096));
     },
     false},
    {"both temporaries whole, no commit record",
     [](const fs::path& d, const std::string& memory, const std::string& toml) {
         write_file(d / ".memory.bin.new", memory);
         write_file(d / ".machine.toml.new", toml);
     },
     false},
    {"the commit record made, nothing renamed",
     [](const fs::path& d, const std::string& memory, const std::string& toml) {
         write_file(d / ".memory.bin.new", memory);
         write_file(d / ".machine.toml.new", toml);
         write_file(d / ".commit", "");
     },
     true},
    {"the commit record made, memory renamed",
     [](const fs::path& d, const std::string& memory, const std::string& toml) {
         write_file(d / "memory.bin", memory);
         write_file(d / ".machine.toml.new", toml);
         write_file(d / ".commit", "");
     },
     true},
    {"both renamed, the commit record left",
     [](const fs::path& d, const std::string& memory, const std::string& toml) {
         write_file(d / "memory.bin", memory);
         write_file(d / "machine.toml", toml);
         write_file(d / ".commit", "");
     },
     true},
    {"a temporary of an earlier version's save",
     [](const fs::path& d, const std::string& memory, const std::string&) { write_file(d / ".memory.bin.Xa81Qz", memory); },
     false},
};

class InterruptedSave : public ::testing::TestWithParam<Interrupted> {};

TEST_P(InterruptedSave, TheNextOpenFindsBothFilesOldOrBothNew)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    const std::vector<std::string> clean = names_in(dir);
    std::string old_toml = read_file(dir / "machine.toml");
    std::string new_memory = read_file(dir / "memory.bin");
    new_memory[MARK] = char(0x5A);
    std::string new_toml = old_toml;
    new_toml.replace(new_toml.find("current_drive = \"C\""), 19, "current_drive = \"A\"");

    GetParam().leave(dir, new_memory, new_toml);
    auto [mark, drive] = state_of(dir);
    if (GetParam().lands) {
        EXPECT_EQ(mark, 0x5A);
        EXPECT_EQ(drive, 'A');
    } else {
        EXPECT_EQ(mark, 0);
        EXPECT_EQ(drive, 'C');
    }
    EXPECT_EQ(names_in(dir), clean) << "what the killed save left is gone";
}

INSTANTIATE_TEST_SUITE_P(Steps, InterruptedSave, ::testing::ValuesIn(INTERRUPTED), [](const auto& info) {
    std::string n;
    for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

// Kill trials: a process saves one consistent pair after another (the mark
// and the current drive change together) and is killed at random moments.
TEST(Landing, KilledSavesNeverMixTheFiles)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    std::mt19937 random(20261220);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        pid_t child = fork();
        if (child == 0) {
            for (uint8_t n = 1;; ++n) {
                auto m = Machine::open(dir);
                m->memory.bytes[MARK] = uint8_t(n & 1 ? 0x41 : 0x43);
                m->config.current_drive = n & 1 ? 'A' : 'C';
                m->save();
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 20000)(random)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        auto [mark, drive] = state_of(dir);
        EXPECT_TRUE((mark == 0 && drive == 'C') || (mark == 0x41 && drive == 'A') || (mark == 0x43 && drive == 'C'))
            << "memory says " << int(mark) << ", machine.toml says " << drive;
        for (const std::string& n : names_in(dir)) EXPECT_NE(n[0], '.') << n << " left behind";
    }
}

// Two processes make a machine at once, each as make(its number 0 or 1)
// says; how many of them made it.
int made_at_once(const std::function<void(int)>& make)
{
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            try {
                make(i);
            } catch (const MachineError&) {
                _exit(2);
            }
            _exit(0);
        }
    }
    int made = 0;
    for (pid_t c : children) {
        int status = 0;
        waitpid(c, &status, 0);
        made += WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return made;
}

// Two news of one directory at once: one machine, whole, from one of them.
TEST(Landing, TwoNewsAtOnceMakeOneWholeMachine)
{
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        TempDir t;
        fs::path dir = t / "m";
        const Version versions[] = {{3, 30}, {5, 0}};
        EXPECT_EQ(made_at_once([&](int i) {
                      BuildOptions o;
                      o.dos_major = versions[i].major;
                      o.dos_minor = versions[i].minor;
                      build_machine(dir, o);
                  }),
                  1);
        auto m = Machine::open(dir);
        Memory expected;
        BuildOptions o;
        o.dos_major = m->config.dos_major;
        o.dos_minor = m->config.dos_minor;
        build_memory(expected, o);
        EXPECT_TRUE(m->memory.bytes == expected.bytes) << "memory.bin is the version machine.toml names";
        m.reset();
        EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"m"}) << "no temporary directory is left";
    }
}

// A new that fails half-way (here the host refuses the bytes of memory.bin,
// as a full disk does) leaves nothing, and the retry makes the machine.
TEST(Landing, AFailedNewLeavesNothing)
{
    TempDir t;
    fs::path dir = t / "m";
    std::string bin = (fs::path(DOSINT_BIN_DIR) / "dosmachine").string();
    std::string limited = "sh -c 'trap \"\" XFSZ; ulimit -f 64; exec " + bin + " new " + dir.string() + "' >/dev/null 2>&1";
    int status = std::system(limited.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
    EXPECT_TRUE(names_in(t.path()).empty()) << "left: " << ::testing::PrintToString(names_in(t.path()));

    fs::create_directory(dir);   // an empty directory given stays, empty
    status = std::system(limited.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"m"});
    EXPECT_TRUE(names_in(dir).empty());

    // What a new killed half-way leaves beside the target goes with the next.
    fs::create_directory(t / ".m.new.k1lLed");
    write_file(t / ".m.new.k1lLed" / "memory.bin", "half");
    build_machine(dir, BuildOptions{});
    EXPECT_NO_THROW(Machine::open(dir));
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"m"});
}

// Imports killed at random moments leave what they leave; the next complete
// import of the same directory removes it (under the directory's lock), so
// that nothing but the machine is left. Temporaries of a new or an import
// killed before are removed too, and only theirs: a directory beside whose
// name only begins like theirs stays.
TEST(Landing, KilledImportsLeaveNothingOnceOneIsWhole)
{
    TempDir t;
    fs::path snap = model_snapshot(t / "snap", {5, 0});
    fs::path dir = t / "m";
    fs::create_directory(t / ".m.new.k1lLed");
    write_file(t / ".m.new.k1lLed" / "memory.bin", "half");
    fs::create_directory(t / ".m.new.x.new.AbCdEf");   // of a target named m.new.x
    fs::create_directory(t / ".m.backup");
    const std::string bin = (fs::path(DOSINT_BIN_DIR) / "dosmachine").string();
    std::mt19937 random(20261221);
    int whole = 0;
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        pid_t child = fork();
        if (child == 0) {
            int err = ::open((t / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 1);
            dup2(err, 2);
            execl(bin.c_str(), bin.c_str(), "import", snap.c_str(), dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status)) EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(t / "err");
        // An import that got as far as its rename made the whole machine;
        // it goes, so that the next import has the directory to make.
        if (fs::exists(dir / "machine.toml")) {
            EXPECT_NO_THROW(Machine::open(dir));
            ++whole;
            fs::remove_all(dir);
        }
    }
    Result r = dosmachine(t, "import " + snap.string() + " " + dir.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NO_THROW(Machine::open(dir));
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{".m.backup", ".m.new.x.new.AbCdEf", "err", "m", "out", "snap"}))
        << whole << " of 30 imports made the machine before they were killed";
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"machine.toml", "memory.bin"}));
}

// An import and a new of one directory at once: one machine, whole, from one
// of them; the other is refused and nothing is left beside.
TEST(Landing, AnImportAndANewAtOnceMakeOneWholeMachine)
{
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        TempDir t;
        fs::path snap = model_snapshot(t / "snap", {3, 30});
        fs::path dir = t / "m";
        EXPECT_EQ(made_at_once([&](int i) {
                      if (i == 0) import_snapshot(snap, dir);
                      else build_machine(dir, BuildOptions{});
                  }),
                  1);
        auto m = Machine::open(dir);
        EXPECT_TRUE(m->config.dos_major == 3 || m->config.dos_major == 5);
        EXPECT_EQ(m->config.drives.empty(), m->config.dos_major == 3) << "an import has no drives, a new has C:";
        m.reset();
        EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"m", "snap"}));
    }
}

// leave makes its file only once DOS takes the open: with every system file
// table entry in use, nothing is created on the drive.
TEST(Landing, LeaveCreatesNothingWhenDosRefuses)
{
    TempDir t;
    BuildOptions o;
    o.files = 5;
    fs::path dir = build(t, {5, 0}, o);
    {
        auto m = Machine::open(dir);
        for (uint16_t sfn = 0; sfn < 5; ++sfn) m->memory.poke(sft_entry(*m, sfn, default_sft_entry_size(5, 0)), SftEntry::ref_count, 1);
        m->save();
    }
    std::string before = read_file(dir / "memory.bin");
    auto m = Machine::open(dir);
    EXPECT_THROW(leave_file(*m, {Leftover::leaked, "C:\\TEMP\\NEW.TXT"}), MachineError);
    m.reset();
    EXPECT_TRUE(names_in(dir / "drive_c").empty()) << ::testing::PrintToString(names_in(dir / "drive_c"));
    EXPECT_TRUE(read_file(dir / "memory.bin") == before);
}

// A leave that DOS takes but whose save the host refuses (here a bound of
// 256 KiB on a file the process writes, which the new memory.bin outgrows)
// takes the file it made, and the directories on its way, off the
// drive again, for every kind of file left.
TEST(Landing, ALeaveRefusedAtItsSaveLeavesNothingMade)
{
    for (const char* kind : {"resident", "leaked", "orphan"}) {
        for (const char* path : {"C:\\NEWF.TMP", "C:\\NEW\\DEEP\\NEWF.TMP"}) {
            SCOPED_TRACE(std::string(kind) + " " + path);
            TempDir t;
            fs::path dir = build(t, {5, 0});
            write_file(dir / "drive_c" / "OLD.TXT", "was there");
            std::string memory = read_file(dir / "memory.bin");
            Result r = sh(t, "sh -c 'trap \"\" XFSZ; ulimit -f 512; exec " + bin("dosmachine") + " leave " + dir.string() +
                                 " " + kind + " \"" + path + "\"'");
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(names_in(dir / "drive_c"), std::vector<std::string>{"OLD.TXT"});
            EXPECT_EQ(read_file(dir / "drive_c" / "OLD.TXT"), "was there");
            EXPECT_TRUE(read_file(dir / "memory.bin") == memory);
            EXPECT_EQ(names_in(dir), (std::vector<std::string>{"drive_c", "machine.toml", "memory.bin"}));
        }
    }
}

// new with a file to leave that is made, then a second that is refused,
// leaves neither the machine nor the file anywhere.
TEST(Landing, ANewWhoseLeaveIsRefusedLeavesNoFile)
{
    TempDir t;
    Result r = dosmachine(t, "new " + (t / "m").string() + " --leaked-file 'C:\\NEWF.TMP' --leaked-file 'C:\\CON'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::vector<std::string> left;
    for (auto& e : fs::recursive_directory_iterator(t.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"err", "out"}));
}

}  // namespace
