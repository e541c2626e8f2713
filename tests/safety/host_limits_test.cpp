// The host's limits give one line and a defined status, never a signal or a
// library's text: a limit on file sizes (ulimit -f) reached by a save, and a
// limit on memory (ulimit -v) reached by a report or by the emulator.
#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/building.h"
#include "records/list_of_lists.h"
#include "records/sft.h"
#include "tests/support/child.h"

namespace {

namespace fs = std::filesystem;
const fs::path BIN = DOSINT_BIN_DIR;

using test_support::read_file;

// The names in a directory, hidden ones included.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Ended {
    int status;
    std::string out, err;
};

class HostLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // What this process ignores its children would ignore too.
        std::signal(SIGXFSZ, SIG_DFL);
        root_ = fs::temp_directory_path() / ("dosint-limits-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(root_);
    }

    // The command (a program of the build and its arguments) under `ulimit LIMIT`.
    Ended run(const std::string& limit, const std::vector<std::string>& command, const fs::path& machine = {})
    {
        std::vector<std::string> argv = {"bash", "-c", "ulimit " + limit + " && exec \"$@\"", "bash", (BIN / command[0]).string()};
        argv.insert(argv.end(), command.begin() + 1, command.end());
        std::vector<std::string> env = test_support::environment_with(
            {"DOSINT_MACHINE=" + (machine.empty() ? (root_ / "none").string() : machine.string()),
             "XDG_STATE_HOME=" + root_.string()});
        test_support::ChildEnd end = test_support::run_child({argv, env, root_ / "out", root_ / "err", root_},
                                                              std::chrono::seconds(120));
        EXPECT_TRUE(end.started && !end.timed_out);
        return {end.status(), read_file(root_ / "out"), read_file(root_ / "err")};
    }

    fs::path root_;
};

// The message is one line of the program's own, naming what the host refused.
void expect_one_line(const std::string& err, const std::string& program, const std::string& says)
{
    EXPECT_EQ(err.rfind(program + ": ", 0), 0u) << err;
    EXPECT_NE(err.find(says), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

// A save past the limit on file sizes: the write fails as on a full disk, the
// command says so in one line with status 2, and nothing is left of it: no
// temporary beside the files, no file made on the drive, the machine as it was.
struct SaveCase {
    const char* name;
    std::vector<std::string> command;   // on the machine `m` in the scratch directory
    const char* program;                // whose line it is
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

const SaveCase save_cases[] = {
    {"new", {"dosmachine", "new", "made"}, "dosmachine"},
    {"releasing_systab", {"systab"}, "dosint"},
    {"releasing_systab_emulated", {"dosmachine", "run", "SYSTAB.COM"}, "dosmachine"},
    {"leave", {"dosmachine", "leave", "m", "resident", "C:\\TSR.DAT"}, "dosmachine"},
};

class FileSizeLimit : public HostLimits, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(FileSizeLimit, EndsTheSaveWithOneLineAndLeavesNothing)
{
    const fs::path machine = root_ / "m";
    model::BuildOptions options;
    options.leftovers.push_back({model::Leftover::leaked, "C:\\LEAKED.TMP"});   // for systab to release
    model::build_machine(machine, options);
    const std::string memory = read_file(machine / "memory.bin");
    const std::vector<std::string> files = names_in(machine), drive = names_in(machine / "drive_c");
    std::vector<std::string> command = GetParam().command;
    if (command.back() == "SYSTAB.COM")
        command.back() = (BIN / "SYSTAB.COM").string();
    auto scratch_names = [this] {
        std::vector<std::string> names = names_in(root_);
        std::erase_if(names, [](const std::string& n) { return n == "out" || n == "err"; });
        return names;
    };
    const std::vector<std::string> scratch = scratch_names();

    Ended e = run("-f 64", command, machine);   // 64 KiB: less than memory.bin

    EXPECT_EQ(e.status, 2) << e.err;
    expect_one_line(e.err, GetParam().program, "File too large");
    EXPECT_EQ(names_in(machine), files) << "a temporary is left in the machine";
    EXPECT_EQ(names_in(machine / "drive_c"), drive);
    EXPECT_TRUE(read_file(machine / "memory.bin") == memory) << "memory.bin changed";
    EXPECT_EQ(scratch_names(), scratch) << "a new machine or its temporary is left beside it";
}

INSTANTIATE_TEST_SUITE_P(Saves, FileSizeLimit, ::testing::ValuesIn(save_cases), [](const auto& info) { return info.param.name; });

// A system file table of 60,000 more blocks of one entry, their headers six
// bytes apart in free memory: a machine whose reports and whose difference
// from a new machine take far more memory than 100 MiB of address space.
void many_sft_blocks(const fs::path& dir)
{
    auto m = model::Machine::open(dir);
    FarPtr block = m->memory.peek(m->config.list_of_lists, ListOfLists::first_sft_block);
    while (!ptr_ends_chain(m->memory.peek(block, SftBlock::next_block)))
        block = m->memory.peek(block, SftBlock::next_block);
    for (uint32_t i = 0, at = 0x20000; i < 60000; ++i, at += SftBlock::entries) {
        FarPtr next = far_ptr(uint16_t(at >> 4), uint16_t(at & 15));
        m->memory.poke(block, SftBlock::next_block, next);
        m->memory.poke(next, SftBlock::next_block, far_ptr(0xFFFF, 0xFFFF));
        m->memory.poke(next, SftBlock::entry_count, uint16_t(1));
        block = next;
    }
    m->save();
}

// Each report either fits (its status and standard error, as without the
// limit) or ends with "not enough memory" in one line and status 2: never
// the library's words for it, never SIGABRT. The JSON forms of `many` pass
// the reports' bound of 16 MiB: they are cut, with status 2 and a line that
// says so.
struct MemoryCase {
    const char* name;
    std::vector<std::string> command;   // on the machines `new` and `many`
    int status;                         // when the report fits
    const char* err = "";               // and standard error then
};

constexpr const char* CUT = "dosmachine: the report passed its bound of 16777216 bytes and is cut (a table chain that loops?)\n";

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

const MemoryCase memory_cases[] = {
    {"diff_json", {"dosmachine", "diff", "--json", "new", "many"}, 2, CUT},
    {"diff", {"dosmachine", "diff", "new", "many"}, 1},
    {"show_json", {"dosmachine", "show", "--json", "many"}, 2, CUT},
};

class MemoryLimit : public HostLimits, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryLimit, EndsAReportWithOneLine)
{
    model::build_machine(root_ / "new", {});
    model::build_machine(root_ / "many", {});
    many_sft_blocks(root_ / "many");

    Ended e = run("-v 100000", GetParam().command);

    if (e.status == GetParam().status && e.err == GetParam().err)
        return;   // it fitted
    EXPECT_EQ(e.status, 2) << e.err;
    EXPECT_EQ(e.err, "dosmachine: not enough memory\n");
}

INSTANTIATE_TEST_SUITE_P(Reports, MemoryLimit, ::testing::ValuesIn(memory_cases), [](const auto& info) { return info.param.name; });

// The emulator's translation buffer: Unicorn takes 1 GiB unless the run can
// ask for less (2.1 lets it; it asks for 32 MiB). Under a limit below 1 GiB
// the run either fits, with its smaller buffer, or says in one line that
// memory ran out, with status 2; and under a limit below 32 MiB it says so:
// never Unicorn's own line with status 1, a program's status.
class EmulatorMemory : public HostLimits, public ::testing::WithParamInterface<const char*> {};

TEST_P(EmulatorMemory, RunThatCannotHaveItsBufferSaysSo)
{
    model::build_machine(root_ / "m", {});

    Ended e = run(GetParam(), {"dosmachine", "run", "--machine", (root_ / "m").string(), (BIN / "FILECOUN.COM").string()});

    if (e.status == 0) {
        EXPECT_EQ(e.out, "FILES=30\r\n");   // as DOS ends a line
        EXPECT_EQ(e.err, "");
        return;
    }
    EXPECT_EQ(e.status, 2) << e.err;
    expect_one_line(e.err, "dosmachine", "not enough memory");
    EXPECT_EQ(e.out, "");
}

INSTANTIATE_TEST_SUITE_P(Limits, EmulatorMemory, ::testing::Values("-v 600000", "-v 40000"),
                         [](const auto& info) { return std::string(info.param[3] == '6' ? "below_1_gib" : "below_32_mib"); });

}  // namespace
