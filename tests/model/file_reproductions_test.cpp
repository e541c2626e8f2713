// What a hostile drive once let a program do, each a machine and one run of
// fileops (the file services one operation an argument), both ways: as the
// Linux program and as FILEOPS.COM under `dosmachine run`, each on a machine
// of its own laid out the same. Both ways must print what DOS answers, end
// alike, leave the same drive, and keep what must hold: the machine's own
// files, a file outside the drive, a file larger than DOS addresses.
#include <sys/stat.h>

#include <functional>
#include <map>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

constexpr uint64_t FIVE_GIB = uint64_t(5) << 30;

// The places of one way's run: root holds the machine and, beside it, a
// directory outside every drive.
struct Place {
    fs::path root, machine, outside;
};

struct FileCase {
    const char* name;
    std::function<void(const Place&)> make;   // after a MS-DOS 5.00 machine is built
    std::vector<std::string> ops;
    int status;
    const char* out;      // standard output, LF line ends, when status is 0
    const char* refusal;  // what the one line on standard error says, when status is 2
    std::function<void(const Place&)> check;
};

// How a case names itself when it fails.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

void add_drive(const Place& p, const std::string& line)
{
    write_file(p.machine / "machine.toml", read_file(p.machine / "machine.toml") + line + "\n");
}

// The names, kinds and bytes of what lies under dir (links not followed;
// files past 1 MiB by their size only).
std::string tree(const fs::path& dir)
{
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::directory_entry& e = *it;
        std::string d;
        if (e.is_symlink()) d = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory()) d = "dir";
        else if (e.is_regular_file()) d = e.file_size() < (1 << 20) ? read_file(e.path()) : std::to_string(e.file_size());
        all[fs::relative(e.path(), dir).string()] = d;
    }
    std::string text;
    for (auto& [name, d] : all) text += name + ": " + d + "\n";
    return text;
}

std::string without_cr(const std::string& s)
{
    std::string t;
    for (char c : s)
        if (c != '\r') t += c;
    return t;
}

char first_byte(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return char(in.get());
}

// The machine's own files as they were laid out, and nothing beside them.
std::function<void(const Place&)> machine_files_kept()
{
    return [](const Place& p) {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(p.machine)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"drive_c", "machine.toml", "memory.bin"}));
        EXPECT_TRUE(read_file(p.machine / "memory.bin") == read_file(p.root / "memory.before")) << "memory.bin written";
    };
}

const FileCase CASES[] = {
    {"memory_bin_created_through_drive_c_a_link_to_the_machine_directory",
     [](const Place& p) {
         fs::remove_all(p.machine / "drive_c");
         fs::create_directory_symlink(".", p.machine / "drive_c");
     },
     {"cC:\\MEMORY.BIN", "w5,100", "x5"}, 2, nullptr, "drive C: directory \"drive_c\" leads back to the machine directory",
     machine_files_kept()},
    {"memory_bin_created_on_a_drive_through_a_link_in_drive_c_that_climbs_to_it",
     [](const Place& p) {
         fs::create_directory_symlink("..", p.machine / "drive_c" / "UP");
         add_drive(p, "D = \"drive_c/UP\"");
     },
     {"cD:\\MEMORY.BIN", "w5,100", "x5"}, 2, nullptr, "drive D: directory \"drive_c/UP\" leads back to the machine directory",
     [](const Place& p) {
         EXPECT_TRUE(read_file(p.machine / "memory.bin") == read_file(p.root / "memory.before")) << "memory.bin written";
         EXPECT_FALSE(fs::exists(p.machine / "MEMORY.BIN"));
     }},
    // The same link with no drive of its own: DOS finds no such directory.
    {"memory_bin_created_through_a_link_in_drive_c_that_climbs_to_it",
     [](const Place& p) { fs::create_directory_symlink("..", p.machine / "drive_c" / "UP"); },
     {"cC:\\UP\\MEMORY.BIN", "o02C:\\UP\\MEMORY.BIN", "cC:\\UP\\MACHINE.TOM"}, 0, "cE3\no-\ncE3\n", nullptr,
     [](const Place& p) {
         EXPECT_TRUE(read_file(p.machine / "memory.bin") == read_file(p.root / "memory.before")) << "memory.bin written";
         EXPECT_FALSE(fs::exists(p.machine / "MEMORY.BIN"));
     }},
    // A file of more than one link may be one outside the drive: it opens for
    // reading only, so creating over it or opening it to write is refused
    // with access denied (5), and so is a write through a handle for reading.
    {"a_hard_link_to_a_file_outside_the_drive_created_over_and_opened_to_write",
     [](const Place& p) {
         write_file(p.outside / "KEEP.TXT", "kept outside");
         fs::create_hard_link(p.outside / "KEEP.TXT", p.machine / "drive_c" / "HARD.TXT");
     },
     {"cC:\\HARD.TXT", "aC:\\HARD.TXT", "o01C:\\HARD.TXT", "o02C:\\HARD.TXT", "o00C:\\HARD.TXT", "w5,4", "x5"}, 0,
     "cE5\naE5\no-\no-\no5\nwE5\nx0\n", nullptr,
     [](const Place& p) {
         EXPECT_EQ(read_file(p.outside / "KEEP.TXT"), "kept outside");
         EXPECT_EQ(fs::hard_link_count(p.outside / "KEEP.TXT"), 2u);
     }},
    // DOS's sizes are 32 bits: the entry of a 5 GiB file holds the most it
    // can, and the close leaves the file its own size.
    {"a_5_gib_file_written_at_0_and_closed",
     [](const Place& p) {
         write_file(p.machine / "drive_c" / "BIG.DAT", "");
         fs::resize_file(p.machine / "drive_c" / "BIG.DAT", FIVE_GIB);
     },
     {"o02C:\\BIG.DAT", "w5,1", "x5", "o01C:\\BIG.DAT", "w5,2", "x5"}, 0, "o5\nw1\nx0\no5\nw2\nx0\n", nullptr,
     [](const Place& p) {
         EXPECT_EQ(fs::file_size(p.machine / "drive_c" / "BIG.DAT"), FIVE_GIB);
         EXPECT_EQ(first_byte(p.machine / "drive_c" / "BIG.DAT"), 'A');
     }},
    // Creating files one after another until DOS refuses one (here a file
    // marked read-only): each name is found in what the run read of the
    // directory once, so 12,000 creates are far within the run's bound on
    // steps, which reading the directory for each would pass 70 million.
    {"files_created_until_dos_refuses_one",
     [](const Place& p) {
         write_file(p.machine / "drive_c" / "N0012000", "");
         fs::permissions(p.machine / "drive_c" / "N0012000", fs::perms(0444));
     },
     {"n65535"}, 0, "n12000E5\n", nullptr,
     [](const Place& p) {
         size_t files = 0;
         for (auto& e : fs::directory_iterator(p.machine / "drive_c")) files += e.is_regular_file() ? 1 : 0;
         EXPECT_EQ(files, 12001u);
         EXPECT_TRUE(fs::exists(p.machine / "drive_c" / "N0011999"));
         EXPECT_EQ(fs::file_size(p.machine / "drive_c" / "N0011999"), 0u);
     }},
};

std::string fileops(const char* name) { return (fs::path(FILEOPS_DIR) / name).string(); }

class FileReproduction : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileReproduction, BothWaysAnswerAsDosAndKeepWhatMustHold)
{
    const FileCase& c = GetParam();
    TempDir t;
    Result results[2];
    std::string drives[2];
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "the Linux program" : "FILEOPS.COM");
        Place p{t / (way == 0 ? "host" : "emulated"), {}, {}};
        p.machine = p.root / "machine";
        p.outside = p.root / "outside";
        fs::create_directories(p.outside);
        build_machine(p.machine, BuildOptions{});
        c.make(p);
        fs::copy_file(p.machine / "memory.bin", p.root / "memory.before");
        std::string args;
        for (const std::string& op : c.ops) args += " '" + op + "'";
        std::string m = "'" + p.machine.string() + "'";
        Result& r = results[way];
        r = way == 0 ? sh(t, "DOSINT_MACHINE=" + m + " " + fileops("fileops") + args)
                     : dosmachine(t, "run --machine " + m + " " + fileops("FILEOPS.COM") + args);
        r.out = without_cr(r.out);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        }
        c.check(p);
        drives[way] = fs::exists(p.machine / "drive_c" / "machine.toml") ? "" : tree(p.machine / "drive_c");
        drives[way] += tree(p.outside);
    }
    EXPECT_EQ(results[0].out, results[1].out);
    EXPECT_EQ(results[0].status, results[1].status);
    EXPECT_EQ(drives[0], drives[1]) << "the drives differ after the runs";
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReproduction, ::testing::ValuesIn(CASES), [](const auto& info) { return std::string(info.param.name); });

}  // namespace
