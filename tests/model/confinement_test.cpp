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

// A case's name as a test's name: letters and digits, the rest "_".
std::string test_name(const std::string& text)
{
    std::string n;
    for (char c : text) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
}

// A MS-DOS 5.00 machine in t, C: in drive_c.
fs::path new_machine(const TempDir& t)
{
    fs::path m = t / "machine";
    build_machine(m, BuildOptions{});
    return m;
}

char read_file_start(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return char(in.get());
}

void set_drive_c(const fs::path& machine, const std::string& dir)
{
    std::string t = read_file(machine / "machine.toml");
    size_t at = t.find("C = ");
    t.replace(at, t.find('\n', at) - at, "C = \"" + dir + "\"");
    write_file(machine / "machine.toml", t);
}

// The system file table entry behind a handle of the current process.
FarPtr entry_of(const Machine& m, const Dos& dos, uint16_t handle)
{
    uint8_t sfn = m.memory.peek8(ptr_add(m.memory.peek(far_ptr(dos.processes().current_psp(), 0), Psp::handle_table), handle));
    return sft_entry(m, sfn, default_sft_entry_size(5, 0));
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
    dos.processes().exec("C:\\PROG.COM", "", p.outside / "PROG.COM", nullptr);
    uint16_t h = 0;
    if (dos.open_handle("C:\\PROG.COM", 0, &h) != DOS_OK) return true;
    FarPtr e = entry_of(*m, dos, h);
    forge(m->memory, e);
    uint16_t written = 0;
    bool refused = dos.write_file(h, "OVERWRITTEN", 11, &written) != DOS_OK || written == 0;
    dos.processes().terminate(0);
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
         return dos.open_handle("C:\\KEEP.TXT", 2, &h) != DOS_OK;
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

INSTANTIATE_TEST_SUITE_P(Attempts, Confinement, ::testing::ValuesIn(ATTEMPTS), [](const auto& info) { return test_name(info.param.name); });

// What stays possible: a link inside a drive that stays inside it.
TEST(Confinement, ALinkThatStaysInsideTheDriveIsFollowed)
{
    TempDir t;
    fs::path m = new_machine(t);
    fs::create_directory(m / "drive_c" / "real");
    write_file(m / "drive_c" / "real" / "DATA.TXT", "inside");
    fs::create_directory_symlink("real", m / "drive_c" / "ALIAS");
    auto machine = Machine::open(m);
    Dos dos(*machine);
    uint16_t h;
    EXPECT_EQ(dos.open_handle("C:\\ALIAS\\DATA.TXT", 0, &h), DOS_OK);
}

// A FIFO or a device on a drive is refused at once, never waited on.
TEST(Confinement, AFifoOnADriveIsRefusedWithoutWaiting)
{
    TempDir t;
    fs::path m = new_machine(t);
    ASSERT_EQ(mkfifo((m / "drive_c" / "PIPE.TXT").c_str(), 0644), 0);
    auto machine = Machine::open(m);
    Dos dos(*machine);
    uint16_t h;
    for (uint8_t mode : {0, 1, 2}) EXPECT_EQ(dos.open_handle("C:\\PIPE.TXT", mode, &h), DOS_ACCESS_DENIED) << int(mode);
}

// A drive file's entry with a position past the file's end: the write is
// refused and the file keeps its size.
TEST(Confinement, AForgedPositionDoesNotGrowAFile)
{
    TempDir t;
    fs::path m = new_machine(t);
    write_file(m / "drive_c" / "DATA.TXT", "ten bytes!");
    auto machine = Machine::open(m);
    Dos dos(*machine);
    dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
    uint16_t h = 0;
    ASSERT_EQ(dos.open_handle("C:\\DATA.TXT", 2, &h), DOS_OK);
    FarPtr e = entry_of(*machine, dos, h);
    machine->memory.poke(e, SftEntry::position, uint32_t(0x7FFFFFF0));
    uint16_t written = 0;
    EXPECT_EQ(dos.write_file(h, "more", 4, &written), DOS_ACCESS_DENIED);
    machine->memory.poke(e, SftEntry::file_size, uint32_t(0x7FFFFFF0));
    EXPECT_EQ(dos.close_file(h), DOS_OK);
    EXPECT_EQ(fs::file_size(m / "drive_c" / "DATA.TXT"), 10u) << "neither the write nor the close grew it";
}


// A drive directory that a link leads back to the machine directory: the
// machine is refused at load, in one line, so no program can create or
// write memory.bin, machine.toml or their temporaries through the drive.
struct LinkBack {
    const char* name;
    std::function<void(const fs::path& machine)> make;
    char drive;
};

void add_drive(const fs::path& machine, char letter, const std::string& dir)
{
    write_file(machine / "machine.toml",
               read_file(machine / "machine.toml") + std::string(1, letter) + " = \"" + dir + "\"\n");
}

const LinkBack LINKS_BACK[] = {
    {"drive_c a link to the machine directory",
     [](const fs::path& m) {
         fs::remove_all(m / "drive_c");
         fs::create_directory_symlink(".", m / "drive_c");
     },
     'C'},
    {"a drive through a link in drive_c that climbs to it",
     [](const fs::path& m) {
         fs::create_directory_symlink("..", m / "drive_c" / "UP");
         add_drive(m, 'D', "drive_c/UP");
     },
     'D'},
    {"a drive two directories down a link that climbs two",
     [](const fs::path& m) {
         fs::create_directories(m / "drive_c" / "A");
         fs::create_directory_symlink("../..", m / "drive_c" / "A" / "B");
         add_drive(m, 'D', "drive_c/A/B");
     },
     'D'},
};

class LinkedBack : public ::testing::TestWithParam<LinkBack> {};

TEST_P(LinkedBack, TheMachineIsRefusedAndItsFilesStayAsTheyWere)
{
    TempDir t;
    fs::path m = new_machine(t);
    GetParam().make(m);
    std::string memory = read_file(m / "memory.bin"), toml = read_file(m / "machine.toml");
    auto names = [&] {
        std::vector<std::string> all;
        for (auto& e : fs::directory_iterator(m)) all.push_back(e.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    auto before = names();
    std::string drive(1, GetParam().drive);
    try {
        Machine::open(m);
        ADD_FAILURE() << "opened";
    } catch (const MachineError& e) {
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("drive " + drive + ":"), std::string::npos) << e.what();
    }
    for (const char* name : {"MEMORY.BIN", "MACHINE.TOM", ".MEMORY.BIN.NEW"}) {
        SCOPED_TRACE(name);
        Result left = dosmachine(t, "leave " + quoted(m) + " leaked '" + drive + ":\\" + name + "'");
        EXPECT_EQ(left.status, 2);
        EXPECT_EQ(std::count(left.err.begin(), left.err.end(), '\n'), 1) << left.err;
        Result ran = run_com(t, m, file_program(0x3C, 0, drive + ":\\" + name));
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    }
    EXPECT_TRUE(read_file(m / "memory.bin") == memory);
    EXPECT_EQ(read_file(m / "machine.toml"), toml);
    EXPECT_EQ(names(), before);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedBack, ::testing::ValuesIn(LINKS_BACK), [](const auto& info) { return test_name(info.param.name); });

// A drive may still lie inside another drive's directory, or inside the
// machine directory beside it.
TEST(Confinement, ADriveInsideADriveIsAccepted)
{
    TempDir t;
    fs::path m = new_machine(t);
    fs::create_directories(m / "drive_c" / "SUB");
    add_drive(m, 'D', "drive_c/SUB");
    fs::create_directory_symlink("drive_c/SUB", m / "to_sub");
    add_drive(m, 'E', "to_sub");
    EXPECT_NO_THROW(Machine::open(m));
}

// A hard link in a drive to a file outside it: a drive file of more than
// one link is opened for reading only, so creating over it, opening it for
// writing and creating it read-only are refused with access denied (5), the
// Linux way (the model's services) and the emulated one (a .COM), and the
// file outside keeps its bytes.
struct LinkedFileUse {
    const char* name;
    uint8_t function;   // 3Ch create, 3Dh open
    uint8_t mode_or_attributes;
};

const LinkedFileUse LINKED_FILE_USES[] = {
    {"created over", 0x3C, 0x00},
    {"created read_only over", 0x3C, 0x01},
    {"opened for writing", 0x3D, 0x01},
    {"opened for reading and writing", 0x3D, 0x02},
};

// A machine in t whose C:\\KEEP.TXT is outside/KEEP.TXT, hard linked.
fs::path machine_with_hard_link(const TempDir& t)
{
    fs::path m = new_machine(t);
    fs::create_directory(t / "outside");
    write_file(t / "outside" / "KEEP.TXT", "kept outside");
    fs::create_hard_link(t / "outside" / "KEEP.TXT", m / "drive_c" / "KEEP.TXT");
    return m;
}

class HardLinked : public ::testing::TestWithParam<LinkedFileUse> {};

TEST_P(HardLinked, IsRefusedWithAccessDeniedBothWays)
{
    const LinkedFileUse& use = GetParam();
    TempDir t;
    fs::path m = machine_with_hard_link(t);
    {
        auto machine = Machine::open(m);
        Dos dos(*machine);
        uint16_t h = 0;
        uint16_t e = use.function == 0x3C ? dos.create_file("C:\\KEEP.TXT", use.mode_or_attributes, &h)
                                          : dos.open_handle("C:\\KEEP.TXT", use.mode_or_attributes, &h);
        EXPECT_EQ(e, DOS_ACCESS_DENIED);
    }
    EXPECT_EQ(run_com(t, m, file_program(use.function, use.mode_or_attributes, "C:\\KEEP.TXT")).status, DOS_ACCESS_DENIED);
    EXPECT_EQ(read_file(t / "outside" / "KEEP.TXT"), "kept outside");
    EXPECT_EQ(fs::hard_link_count(t / "outside" / "KEEP.TXT"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Uses, HardLinked, ::testing::ValuesIn(LINKED_FILE_USES), [](const auto& info) { return test_name(info.param.name); });

// Such a file still opens for reading, marked read-only in its entry, and a
// file left open on it by `leave` is opened so too.
TEST(Confinement, AHardLinkedFileOpensForReadingOnly)
{
    TempDir t;
    fs::path m = machine_with_hard_link(t);
    {
        auto machine = Machine::open(m);
        Dos dos(*machine);
        dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
        uint16_t h = 0;
        ASSERT_EQ(dos.open_handle("C:\\KEEP.TXT", 0, &h), DOS_OK);
        FarPtr e = entry_of(*machine, dos, h);
        EXPECT_EQ(machine->memory.peek(e, SftEntry::file_attr) & 0x01, 0x01) << "the read-only attribute";
        uint16_t written = 0;
        EXPECT_EQ(dos.write_file(h, "x", 1, &written), DOS_ACCESS_DENIED);
    }
    EXPECT_EQ(dosmachine(t, "leave " + quoted(m) + " resident 'C:\\KEEP.TXT'").status, 0);
    EXPECT_EQ(read_file(t / "outside" / "KEEP.TXT"), "kept outside");
}

// A file larger than DOS can address (5 GiB, sparse) opened for writing, one
// byte written at 0 and closed keeps its size, both ways: DOS's sizes are 32
// bits, and the close gives the file the entry's size only where the entry
// can hold the file's.
TEST(Confinement, ACloseNeverCutsAFileLargerThanDosAddresses)
{
    constexpr uint64_t FIVE_GIB = uint64_t(5) << 30;
    TempDir t;
    fs::path m = new_machine(t);
    fs::path big = m / "drive_c" / "BIG.DAT";
    write_file(big, "");
    fs::resize_file(big, FIVE_GIB);
    {
        auto machine = Machine::open(m);
        Dos dos(*machine);
        dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
        uint16_t h = 0, written = 0;
        ASSERT_EQ(dos.open_handle("C:\\BIG.DAT", 2, &h), DOS_OK);
        EXPECT_EQ(dos.write_file(h, "L", 1, &written), DOS_OK);
        EXPECT_EQ(written, 1);
        EXPECT_EQ(dos.close_file(h), DOS_OK);
    }
    EXPECT_EQ(fs::file_size(big), FIVE_GIB);
    EXPECT_EQ(read_file_start(big), 'L');
    EXPECT_EQ(run_com(t, m, file_program(0x3D, 2, "C:\\BIG.DAT")).status, 0);
    EXPECT_EQ(fs::file_size(big), FIVE_GIB);
    EXPECT_EQ(read_file_start(big), 'C');
}

}  // namespace
