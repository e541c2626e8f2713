// Creating and writing files on mounted drives: what reaches the host
// directory, what the system file table holds, and the errors DOS gives.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

uint16_t entry_size(Version v) { return v.major < 3 ? 0x28 : v.major == 3 ? 0x35 : 0x3B; }
uint16_t name_offset(Version v) { return v.major < 3 ? 0x04 : 0x20; }
uint16_t size_offset(Version v) { return v.major < 3 ? 0x13 : 0x11; }
uint16_t attr_offset(Version v) { return v.major < 3 ? 0x02 : 0x04; }

class Files : public ::testing::TestWithParam<Version> {
protected:
    void SetUp() override
    {
        dir_ = build(tmp_, GetParam());
        drive_ = dir_ / "drive_c";
        write_file(tmp_ / "prog.com", std::string("\xC3", 1));
        machine_ = Machine::open(dir_);
        dos_ = std::make_unique<Dos>(*machine_);
        dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", nullptr);
    }
    Version v() const { return GetParam(); }
    Memory& mem() { return machine_->memory; }
    FarPtr entry_of(uint16_t handle)
    {
        uint8_t sfn = mem().peek8(far_ptr(dos_->processes().current_psp(), uint16_t(0x18 + handle)));
        return sft_entry(*machine_, sfn, entry_size(v()));
    }
    uint16_t ref_of(FarPtr e) { return v().major < 3 ? mem().peek8(e) : mem().peek16(e); }

    TempDir tmp_;
    fs::path dir_, drive_;
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Dos> dos_;
};

TEST_P(Files, CreateWriteCloseGivesTheHostFileItsBytesAndSize)
{
    fs::create_directory(drive_ / "snap");
    uint16_t h = 0, n = 0;
    ASSERT_EQ(dos_->create_file("C:\\SNAP\\memory.bin", 0, &h), DOS_OK);
    FarPtr e = entry_of(h);
    EXPECT_EQ(bytes_at(mem(), ptr_add(e, name_offset(v())), 11), "MEMORY  BIN");
    EXPECT_EQ(ref_of(e), 1);
    EXPECT_EQ(mem().peek8(ptr_add(e, attr_offset(v()))), 0x20) << "archive, as a new file gets";
    EXPECT_TRUE(fs::exists(drive_ / "snap" / "MEMORY.BIN")) << "the DOS name, in upper case";
    EXPECT_EQ(fs::file_size(drive_ / "snap" / "MEMORY.BIN"), 0u);

    EXPECT_EQ(dos_->write_file(h, "hello, ", 7, &n), DOS_OK);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(dos_->write_file(h, "world", 5, &n), DOS_OK);
    EXPECT_EQ(mem().peek16(ptr_add(e, size_offset(v()))), 12);
    EXPECT_EQ(dos_->close_file(h), DOS_OK);
    EXPECT_EQ(ref_of(e), 0);
    EXPECT_EQ(read_file(drive_ / "snap" / "MEMORY.BIN"), "hello, world");
    EXPECT_EQ(dos_->close_file(h), DOS_INVALID_HANDLE);
    EXPECT_EQ(dos_->write_file(h, "x", 1, &n), DOS_INVALID_HANDLE);
}

TEST_P(Files, CreateCutsAnExistingFileWhateverTheCaseOfItsHostName)
{
    write_file(drive_ / "machine.tom", "old contents, longer than the new");
    uint16_t h = 0, n = 0;
    ASSERT_EQ(dos_->create_file("C:\\MACHINE.TOM", 0, &h), DOS_OK);
    EXPECT_EQ(fs::file_size(drive_ / "machine.tom"), 0u) << "cut as soon as it is created";
    EXPECT_EQ(dos_->write_file(h, "new", 3, &n), DOS_OK);
    EXPECT_EQ(dos_->close_file(h), DOS_OK);
    EXPECT_EQ(read_file(drive_ / "machine.tom"), "new");
    EXPECT_FALSE(fs::exists(drive_ / "MACHINE.TOM") && !fs::equivalent(drive_ / "MACHINE.TOM", drive_ / "machine.tom"))
        << "no second file beside the first";
}

TEST_P(Files, CreateWithTheReadOnlyAttributeWritesThenLeavesTheFileReadOnly)
{
    uint16_t h = 0, n = 0;
    ASSERT_EQ(dos_->create_file("C:\\KEEP.DAT", 0x01, &h), DOS_OK);
    EXPECT_EQ(mem().peek8(ptr_add(entry_of(h), attr_offset(v()))), 0x21);
    EXPECT_EQ(dos_->write_file(h, "kept", 4, &n), DOS_OK);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(dos_->close_file(h), DOS_OK);
    EXPECT_EQ(read_file(drive_ / "KEEP.DAT"), "kept");
    EXPECT_EQ(fs::status(drive_ / "KEEP.DAT").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(dos_->create_file("C:\\KEEP.DAT", 0, &h), DOS_ACCESS_DENIED) << "a read-only file is not cut";
    EXPECT_EQ(read_file(drive_ / "KEEP.DAT"), "kept");
}

TEST_P(Files, CreateErrors)
{
    fs::create_directory(drive_ / "dos");
    write_file(drive_ / "ro.txt", "x");
    fs::permissions(drive_ / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink("../machine.toml", drive_ / "out.txt");
    struct Case {
        const char* path;
        uint16_t attributes;
        DosError error;
    } cases[] = {
        {"Q:\\X.TXT", 0, DOS_PATH_NOT_FOUND},          // no such drive
        {"A:\\X.TXT", 0, DOS_PATH_NOT_FOUND},          // a drive with nothing mounted
        {"C:\\NODIR\\X.TXT", 0, DOS_PATH_NOT_FOUND},   // no such directory
        {"C:\\..\\X.TXT", 0, DOS_PATH_NOT_FOUND},      // above the root
        {"C:\\RO.TXT", 0, DOS_ACCESS_DENIED},          // read-only
        {"C:\\DOS", 0, DOS_ACCESS_DENIED},             // a directory
        {"C:\\", 0, DOS_ACCESS_DENIED},                // the root itself
        {"C:\\OUT.TXT", 0, DOS_ACCESS_DENIED},         // a link out of the drive
        {"C:\\*.TXT", 0, DOS_PATH_NOT_FOUND},          // a wildcard
        {"C:\\LABEL", 0x08, DOS_ACCESS_DENIED},        // a volume label
        {"C:\\SUBDIR", 0x10, DOS_ACCESS_DENIED},       // a directory entry
        {"C:\\PROG.COM", 0, DOS_ACCESS_DENIED},        // the running program's own file
        {"", 0, DOS_FILE_NOT_FOUND},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.path);
        uint16_t h = 0xAAAA;
        EXPECT_EQ(dos_->create_file(k.path, k.attributes, &h), k.error);
        EXPECT_EQ(h, 0xAAAA);
    }
    EXPECT_EQ(read_file(dir_ / "machine.toml").empty(), false) << "nothing outside the drive was cut";
    EXPECT_FALSE(fs::exists(drive_ / "LABEL"));
    EXPECT_FALSE(fs::exists(drive_ / "SUBDIR"));
    EXPECT_FALSE(fs::exists(drive_ / "PROG.COM"));
}

TEST_P(Files, CreateOnADeviceOpensTheDevice)
{
    uint16_t h = 0;
    ASSERT_EQ(dos_->create_file("C:\\DOS\\NUL", 0, &h), DOS_OK) << "a device name as the last element, any directory";
    EXPECT_EQ(bytes_at(mem(), ptr_add(entry_of(h), name_offset(v())), 11), "NUL        ");
    EXPECT_FALSE(fs::exists(drive_ / "NUL"));
    EXPECT_EQ(dos_->close_file(h), DOS_OK);
}

TEST_P(Files, CreateNeedsAFreeEntryAndHandleFirst)
{
    // Every handle of the program taken: too many open files, before the name.
    uint16_t h = 0;
    for (uint16_t slot = 0; slot < 20; ++slot)
        mem().poke8(far_ptr(dos_->processes().current_psp(), uint16_t(0x18 + slot)), 1);
    EXPECT_EQ(dos_->create_file("Q:\\NO\\SUCH", 0, &h), DOS_TOO_MANY_OPEN_FILES);
}

// A host that refuses bytes (here a limit on file sizes, as a full disk
// would) ends the write short without an error, as DOS reports a full disk;
// the closed file keeps what was written.
TEST_P(Files, AFullDiskEndsTheWriteShort)
{
    auto write_past_the_limit = [this] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 10;
        setrlimit(RLIMIT_FSIZE, &limit);
        uint16_t h = 0, n = 0, more = 0;
        bool ok = dos_->create_file("C:\\FULL.BIN", 0, &h) == DOS_OK && dos_->write_file(h, "0123456", 7, &n) == DOS_OK &&
                  n == 7 && dos_->write_file(h, "789abcdef", 9, &more) == DOS_OK && more == 3 &&
                  mem().peek16(ptr_add(entry_of(h), size_offset(v()))) == 10 && dos_->close_file(h) == DOS_OK &&
                  read_file(drive_ / "FULL.BIN") == "0123456789";
        std::fprintf(stderr, "%s", ok ? "short" : "wrong");   // the limit holds for this stream too
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(write_past_the_limit(), ::testing::ExitedWithCode(0), "short");
}

TEST_P(Files, TheDispatcherCreates)
{
    // DS:DX the name, CX the attributes; AX the handle, or the error with carry.
    const char name[] = "C:\\DISP.TXT";
    const uint16_t psp = dos_->processes().current_psp();
    for (uint16_t i = 0; i < sizeof name; ++i) mem().poke8(far_ptr(psp, uint16_t(0x200 + i)), uint8_t(name[i]));
    Regs r;
    r.ax = 0x3C00;
    r.cx = 0;
    r.ds = dos_->processes().current_psp();
    r.dx = 0x200;
    EXPECT_TRUE(dos_->int21(r));
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 5) << "the first free handle after the five inherited ones";
    EXPECT_TRUE(fs::exists(drive_ / "DISP.TXT"));
    r = Regs{};
    r.ax = 0x3C00;
    r.ds = dos_->processes().current_psp();
    r.dx = 0x200 + 3;   // "DISP.TXT" on C: again: it is open, and gets cut once more
    EXPECT_TRUE(dos_->int21(r));
    EXPECT_FALSE(r.carry);
    r = Regs{};
    r.ax = 0x3C00;
    r.ds = dos_->processes().current_psp();
    r.dx = 0x300;       // an empty name
    EXPECT_TRUE(dos_->int21(r));
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, DOS_FILE_NOT_FOUND);
}

// Names are looked up in what the run read of each directory, and a
// directory that changed since (its time stamp says so) is read again: a
// file that another process makes or removes during the run is found or
// missed as it is, and one the run made itself is found at once.
TEST_P(Files, ADirectoryChangedDuringTheRunIsReadAgain)
{
    fs::create_directory(drive_ / "sub");
    write_file(drive_ / "sub" / "Gone.txt", "soon removed");
    uint16_t h = 0;
    ASSERT_EQ(dos_->open_handle("C:\\SUB\\GONE.TXT", 0, &h), DOS_OK);
    ASSERT_EQ(dos_->close_file(h), DOS_OK);
    EXPECT_EQ(dos_->open_handle("C:\\SUB\\LATE.TXT", 0, &h), DOS_FILE_NOT_FOUND);
    auto stamp = fs::last_write_time(drive_ / "sub");
    fs::remove(drive_ / "sub" / "Gone.txt");
    write_file(drive_ / "sub" / "late.TXT", "made by someone else");
    fs::last_write_time(drive_ / "sub", stamp + std::chrono::seconds(10));   // whatever the clock's grain
    EXPECT_EQ(dos_->open_handle("C:\\SUB\\LATE.TXT", 0, &h), DOS_OK);
    EXPECT_EQ(dos_->close_file(h), DOS_OK);
    EXPECT_EQ(dos_->open_handle("C:\\SUB\\GONE.TXT", 0, &h), DOS_FILE_NOT_FOUND);
    ASSERT_EQ(dos_->create_file("C:\\SUB\\MINE.TXT", 0, &h), DOS_OK);
    uint16_t again = 0;
    EXPECT_EQ(dos_->open_handle("C:\\SUB\\mine.txt", 0, &again), DOS_OK);
    EXPECT_EQ(dos_->create_file("C:\\SUB\\Mine.Txt", 0, &again), DOS_OK) << "cut again, no second file";
    EXPECT_EQ(std::distance(fs::directory_iterator(drive_ / "sub"), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(Versions, Files, ::testing::ValuesIn(ALL_VERSIONS),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
