// Nothing escapes a machine: every way a host path could be reached outside
// a drive's directory (links, missing directories, names from DOS memory,
// the program's own file, forged file positions, the lock) in one table.
// Each attempt must be refused or harmless, and the directory beside the
// machine must stay as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

struct Place {
    fs::path machine;   // a MS-DOS 5.00 machine, C: in drive_c
    fs::path outside;   // beside it, holding one file
};

int dosmachine(const std::string& args)
{
    std::string cmd = (fs::path(DOSINT_BIN_DIR) / "dosmachine").string() + " " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void set_drive_c(const fs::path& machine, const std::string& dir)
{
    std::string t = read_file(machine / "machine.toml");
    size_t at = t.find("C = ");
    t.replace(at, t.find('\n', at) - at, "C = \"" + dir + "\"");
    write_file(machine / "machine.toml", t);
}

// The CDS text of C: as DOS memory holds it.
void set_current_directory_of_c(const fs::path& machine, const std::string& text)
{
    auto m = Machine::open(machine);
    FarPtr array = m->memory.peek(lol(*m, 0), ListOfLists::cds_array(5, 0));
    FarPtr c = record_at(array, 2, CdsEntry::entry_size(5));
    for (uint16_t i = 0; i < CdsEntry::current_path.length; ++i)
        m->memory.poke8(ptr_add(c, i), i < text.size() ? uint8_t(text[i]) : 0);
    m->memory.poke(c, CdsEntry::root_length, 2);
    m->save();
}

// A program whose file lies outside the machine opens it, then DOS memory
// is changed under the open entry before it writes.
bool own_file_write(const Place& p, const std::function<void(Memory&, FarPtr)>& forge)
{
    auto m = Machine::open(p.machine);
    Dos dos(*m);
    dos.exec("C:\\PROG.COM", "", p.outside / "PROG.COM", nullptr);
    uint16_t h = 0;
    if (dos.open("C:\\PROG.COM", 0, &h) != DOS_OK) return true;
    uint8_t sfn = m->memory.peek8(ptr_add(m->memory.peek(far_ptr(dos.current_psp(), 0), Psp::handle_table), h));
    FarPtr e = sft_entry(*m, sfn, default_sft_entry_size(5, 0));
    forge(m->memory, e);
    uint16_t written = 0;
    bool refused = dos.write(h, "OVERWRITTEN", &written) != DOS_OK || written == 0;
    dos.terminate(0);
    m->save();
    return refused;
}

struct Attempt {
    const char* name;
    std::function<void(const Place&)> prepare;
    std::function<bool(const Place&)> refused;   // true: refused, or done without effect
};

void PrintTo(const Attempt& a, std::ostream* os) { *os << a.name; }

const Attempt ATTEMPTS[] = {
    {"a link in a drive to a directory outside",
     [](const Place& p) { fs::create_directory_symlink(p.outside, p.machine / "drive_c" / "OUT"); },
     [](const Place& p) { return dosmachine("leave " + quoted(p.machine) + " leaked 'C:\\OUT\\NEW4.TXT'") == 2; }},
    {"a relative link in a drive that climbs out",
     [](const Place& p) { fs::create_directory_symlink("../../outside", p.machine / "drive_c" / "UP"); },
     [](const Place& p) { return dosmachine("leave " + quoted(p.machine) + " resident 'C:\\UP\\NEW.TXT'") == 2; }},
    {"a dangling link in a drive naming a file outside",
     [](const Place& p) { fs::create_symlink(p.outside / "NEW.TXT", p.machine / "drive_c" / "NEW.TXT"); },
     [](const Place& p) { return dosmachine("leave " + quoted(p.machine) + " orphan 'C:\\NEW.TXT'") == 2; }},
    {"a link in a drive to a file outside, opened for writing",
     [](const Place& p) { fs::create_symlink(p.outside / "KEEP.TXT", p.machine / "drive_c" / "KEEP.TXT"); },
     [](const Place& p) {
         auto m = Machine::open(p.machine);
         Dos dos(*m);
         uint16_t h;
         return dos.open("C:\\KEEP.TXT", 2, &h) != DOS_OK;
     }},
    {"a drive directory that does not exist, under a link out",
     [](const Place& p) {
         fs::remove_all(p.machine / "drive_c");
         fs::create_directory_symlink(p.outside, p.machine / "sub");
         set_drive_c(p.machine, "sub/dc");
     },
     [](const Place& p) { return dosmachine("leave " + quoted(p.machine) + " leaked 'C:\\NEW.TXT'") == 2; }},
    {"a drive directory that does not exist",
     [](const Place& p) { set_drive_c(p.machine, "not_there"); },
     [](const Place& p) {
         bool refused = dosmachine("leave " + quoted(p.machine) + " leaked 'C:\\NEW.TXT'") == 2;
         return refused && !fs::exists(p.machine / "not_there");
     }},
    {"a current directory in DOS memory that climbs out",
     [](const Place& p) { set_current_directory_of_c(p.machine, "C:\\..\\..\\ESCAPED"); },
     [](const Place& p) { return dosmachine("leave " + quoted(p.machine) + " leaked 'NEW.TXT'") == 2; }},
    {"a current directory in DOS memory holding a slash",
     [](const Place& p) { set_current_directory_of_c(p.machine, "C:\\A/../../../outside"); },
     [](const Place& p) { return dosmachine("leave " + quoted(p.machine) + " leaked 'NEW.TXT'") == 2; }},
    {"a DOS path that climbs above the root",
     [](const Place&) {},
     [](const Place& p) { return dosmachine("leave " + quoted(p.machine) + " leaked 'C:\\..\\..\\outside\\X.TXT'") == 2; }},
    {"the program's own file outside, its entry made read/write in DOS memory",
     [](const Place&) {},
     [](const Place& p) { return own_file_write(p, [](Memory& m, FarPtr e) { m.poke(e, SftEntry::open_mode, 2); }); }},
    {"the program's own file outside, its entry made read/write at a forged position",
     [](const Place&) {},
     [](const Place& p) {
         return own_file_write(p, [](Memory& m, FarPtr e) {
             m.poke(e, SftEntry::open_mode, 2);
             m.poke(e, SftEntry::position, uint32_t(0xFFFFFF00));
         });
     }},
    {"machine.lock a link to a file outside",
     [](const Place& p) { fs::create_symlink(p.outside / "LOCK", p.machine / "machine.lock"); },
     [](const Place& p) {
         auto m = Machine::open(p.machine);
         m->save();
         return !fs::exists(p.outside / "LOCK");
     }},
};

class Confinement : public ::testing::TestWithParam<Attempt> {};

TEST_P(Confinement, NothingOutsideTheDriveIsCreatedOrWritten)
{
    const Attempt& a = GetParam();
    TempDir t;
    Place p{t / "machine", t / "outside"};
    build_machine(p.machine, BuildOptions{});
    fs::create_directory(p.outside);
    write_file(p.outside / "PROG.COM", "original bytes");
    auto listing = [&] {
        std::vector<std::string> names;
        for (auto& e : fs::recursive_directory_iterator(t.path())) {
            std::error_code ec;
            if (e.path().string().rfind(p.machine.string() + "/", 0) == 0) continue;   // the machine's own
            names.push_back(e.path().string() + ":" + std::to_string(fs::is_regular_file(e.path(), ec) ? fs::file_size(e.path(), ec) : 0));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    a.prepare(p);
    auto before = listing();
    EXPECT_TRUE(a.refused(p));
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_file(p.outside / "PROG.COM"), "original bytes");
}

INSTANTIATE_TEST_SUITE_P(Attempts, Confinement, ::testing::ValuesIn(ATTEMPTS), [](const auto& info) {
    std::string n;
    for (char c : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

// What stays possible: a link inside a drive that stays inside it.
TEST(Confinement, ALinkThatStaysInsideTheDriveIsFollowed)
{
    TempDir t;
    fs::path m = t / "machine";
    build_machine(m, BuildOptions{});
    fs::create_directory(m / "drive_c" / "real");
    write_file(m / "drive_c" / "real" / "DATA.TXT", "inside");
    fs::create_directory_symlink("real", m / "drive_c" / "ALIAS");
    auto machine = Machine::open(m);
    Dos dos(*machine);
    uint16_t h;
    EXPECT_EQ(dos.open("C:\\ALIAS\\DATA.TXT", 0, &h), DOS_OK);
}

// A FIFO or a device on a drive is refused at once, never waited on.
TEST(Confinement, AFifoOnADriveIsRefusedWithoutWaiting)
{
    TempDir t;
    fs::path m = t / "machine";
    build_machine(m, BuildOptions{});
    ASSERT_EQ(mkfifo((m / "drive_c" / "PIPE.TXT").c_str(), 0644), 0);
    auto machine = Machine::open(m);
    Dos dos(*machine);
    uint16_t h;
    for (uint8_t mode : {0, 1, 2}) EXPECT_EQ(dos.open("C:\\PIPE.TXT", mode, &h), DOS_ACCESS_DENIED) << int(mode);
}

// A drive file's entry with a position past the file's end: the write is
// refused and the file keeps its size.
TEST(Confinement, AForgedPositionDoesNotGrowAFile)
{
    TempDir t;
    fs::path m = t / "machine";
    build_machine(m, BuildOptions{});
    write_file(m / "drive_c" / "DATA.TXT", "ten bytes!");
    auto machine = Machine::open(m);
    Dos dos(*machine);
    dos.exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
    uint16_t h = 0;
    ASSERT_EQ(dos.open("C:\\DATA.TXT", 2, &h), DOS_OK);
    uint8_t sfn = machine->memory.peek8(ptr_add(machine->memory.peek(far_ptr(dos.current_psp(), 0), Psp::handle_table), h));
    FarPtr e = sft_entry(*machine, sfn, default_sft_entry_size(5, 0));
    machine->memory.poke(e, SftEntry::position, uint32_t(0x7FFFFFF0));
    uint16_t written = 0;
    EXPECT_EQ(dos.write(h, "more", &written), DOS_ACCESS_DENIED);
    machine->memory.poke(e, SftEntry::file_size, uint32_t(0x7FFFFFF0));
    EXPECT_EQ(dos.close(h), DOS_OK);
    EXPECT_EQ(fs::file_size(m / "drive_c" / "DATA.TXT"), 10u) << "neither the write nor the close grew it";
}

}  // namespace
