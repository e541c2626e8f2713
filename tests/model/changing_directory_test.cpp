// A drive directory that another process changes while a run looks names up
// in it: every lookup finds the directory as it is at that moment, whatever
// the other process made, removed or renamed since the run last looked, and
// a run that looks up a name after each of many changes in a large directory
// is neither refused nor slowed by the directory's size.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "model/dos_names.h"
#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// What fn does, done by another process.
void elsewhere(const std::function<void()>& fn)
{
    pid_t child = fork();
    if (child == 0) {
        try {
            fn();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
}

struct Lookup {
    const char* name;
    uint16_t error;   // what opening it gives: DOS_OK or DOS's error
};

struct Change {
    const char* what;
    std::vector<const char*> before;   // files of drive C: before, read by the run's lookups first
    std::function<void(const fs::path& drive)> change;
    std::vector<Lookup> then;
};

const Change CHANGES[] = {
    {"a file made", {"KEEP.TXT"}, [](const fs::path& c) { write_file(c / "new.txt", "n"); },
     {{"C:\\NEW.TXT", DOS_OK}, {"C:\\KEEP.TXT", DOS_OK}}},
    {"a file removed", {"KEEP.TXT", "old.txt"}, [](const fs::path& c) { fs::remove(c / "old.txt"); },
     {{"C:\\OLD.TXT", DOS_FILE_NOT_FOUND}, {"C:\\KEEP.TXT", DOS_OK}}},
    {"a file renamed", {"old.txt"}, [](const fs::path& c) { fs::rename(c / "old.txt", c / "Renamed.Dat"); },
     {{"C:\\OLD.TXT", DOS_FILE_NOT_FOUND}, {"C:\\RENAMED.DAT", DOS_OK}}},
    // Two host names of one 8.3 form: the one left is found.
    {"one of two names of one form removed", {"twin.txt", "TWIN.TXT"},
     [](const fs::path& c) { fs::remove(c / "twin.txt"); }, {{"C:\\TWIN.TXT", DOS_OK}}},
    {"both names of one form removed", {"twin.txt", "TWIN.TXT"},
     [](const fs::path& c) {
         fs::remove(c / "twin.txt");
         fs::remove(c / "TWIN.TXT");
     },
     {{"C:\\TWIN.TXT", DOS_FILE_NOT_FOUND}}},
    {"a directory made with a file in it", {"KEEP.TXT"},
     [](const fs::path& c) {
         fs::create_directory(c / "sub");
         write_file(c / "sub" / "inner.txt", "i");
     },
     {{"C:\\SUB\\INNER.TXT", DOS_OK}}},
    {"a directory replaced by another of its name", {"dir/a.txt"},
     [](const fs::path& c) {
         fs::remove_all(c / "dir");
         fs::create_directory(c / "dir");
         write_file(c / "dir" / "b.txt", "b");
     },
     {{"C:\\DIR\\A.TXT", DOS_FILE_NOT_FOUND}, {"C:\\DIR\\B.TXT", DOS_OK}}},
    {"a directory renamed", {"dir/a.txt"}, [](const fs::path& c) { fs::rename(c / "dir", c / "moved"); },
     {{"C:\\DIR\\A.TXT", DOS_PATH_NOT_FOUND}, {"C:\\MOVED\\A.TXT", DOS_OK}}},
};

TEST(ChangingDirectory, LookupsSeeWhatAnotherProcessChanged)
{
    for (const Change& c : CHANGES) {
        SCOPED_TRACE(c.what);
        TempDir t;
        fs::path dir = build(t, {5, 0});
        fs::path drive = dir / "drive_c";
        for (const char* f : c.before) {
            fs::create_directories((drive / f).parent_path());
            write_file(drive / f, "x");
        }
        write_file(t / "PROG.COM", "\xC3");
        auto m = Machine::open(dir);
        Dos dos(*m);
        dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
        uint16_t h = 0;
        for (const char* f : c.before) {
            std::string name = "C:\\" + upper(f);
            std::replace(name.begin(), name.end(), '/', '\\');
            ASSERT_EQ(dos.open_handle(name.c_str(), 0, &h), DOS_OK) << name;
            ASSERT_EQ(dos.close_file(h), DOS_OK);
        }
        elsewhere([&] { c.change(drive); });
        for (const Lookup& l : c.then) {
            EXPECT_EQ(dos.open_handle(l.name, 0, &h), l.error) << l.name;
            if (l.error == DOS_OK) EXPECT_EQ(dos.close_file(h), DOS_OK);
        }
    }
}

// A file another process made, then created by the run: DOS cuts the file
// that is there, it does not refuse it.
TEST(ChangingDirectory, CreatingAFileAnotherProcessMadeCutsIt)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    write_file(dir / "drive_c" / "keep.txt", "k");
    write_file(t / "PROG.COM", "\xC3");
    auto m = Machine::open(dir);
    Dos dos(*m);
    dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
    uint16_t h = 0;
    ASSERT_EQ(dos.open_handle("C:\\KEEP.TXT", 0, &h), DOS_OK);
    ASSERT_EQ(dos.close_file(h), DOS_OK);
    elsewhere([&] { write_file(dir / "drive_c" / "made.txt", "made elsewhere"); });
    ASSERT_EQ(dos.create_file("C:\\MADE.TXT", 0, &h), DOS_OK);
    ASSERT_EQ(dos.close_file(h), DOS_OK);
    EXPECT_EQ(read_file(dir / "drive_c" / "made.txt"), "");
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir / "drive_c")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u) << "one made.txt, not a second file beside it";
}

// A directory of 20,000 files into which another process puts one more
// before each of the run's lookups: each lookup finds the new file, and
// the run ends within its bounds (reading the whole directory again for
// each lookup would take more steps than any run may).
TEST(ChangingDirectory, ManyChangesInALargeDirectoryStayWithinTheRunsBounds)
{
    constexpr int HELD = 20000, CHANGES_MADE = 1100;
    static_assert(uint64_t(HELD) * CHANGES_MADE > RUN_STEP_BOUND);
    TempDir t;
    fs::path dir = build(t, {5, 0});
    fs::path drive = dir / "drive_c";
    for (int i = 0; i < HELD; ++i) write_file(drive / ("held" + std::to_string(i) + ".dat"), "");
    write_file(t / "PROG.COM", "\xC3");

    // The other process makes file i when told i, and answers once it has.
    int ask[2], done[2];
    ASSERT_EQ(pipe(ask), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t maker = fork();
    if (maker == 0) {
        close(ask[1]);
        close(done[0]);
        int i = 0;
        while (read(ask[0], &i, sizeof i) == sizeof i) {
            write_file(drive / ("n" + std::to_string(i) + ".new"), "");
            if (write(done[1], &i, sizeof i) != sizeof i) _exit(1);
        }
        _exit(0);
    }
    close(ask[0]);
    close(done[1]);

    int found = 0;
    std::string stopped;
    {
        auto m = Machine::open(dir);
        Dos dos(*m);
        dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
        uint16_t h = 0;
        try {
            for (int i = 0; i < CHANGES_MADE; ++i) {
                int answer = -1;
                ASSERT_EQ(write(ask[1], &i, sizeof i), ssize_t(sizeof i));
                ASSERT_EQ(read(done[0], &answer, sizeof answer), ssize_t(sizeof answer));
                std::string name = "C:\\N" + std::to_string(i) + ".NEW";
                if (dos.open_handle(name.c_str(), 0, &h) == DOS_OK) {
                    ++found;
                    dos.close_file(h);
                }
            }
        } catch (const MachineError& e) {
            stopped = e.what();
        }
    }
    close(ask[1]);
    close(done[0]);
    int status = 0;
    waitpid(maker, &status, 0);
    EXPECT_EQ(stopped, "");
    EXPECT_EQ(found, CHANGES_MADE);
}

}  // namespace
