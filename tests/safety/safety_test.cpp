// Runs are safe, in both ways of running: one run at a time per machine, a
// run killed half-way changes nothing, damaged machines are refused with one
// line and status 2, and a looping table chain does not hang the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/building.h"
#include "model/dos.h"
#include "tests/support/child.h"

namespace {

namespace fs = std::filesystem;
const fs::path BIN = DOSINT_BIN_DIR;

using test_support::read_file;

struct Child {
    pid_t pid;
    fs::path out, err;
};

struct RunOptions {
    std::vector<std::string> dosmachine_options;   // before the .COM, emulated
    std::vector<std::string> args;                 // the program's
    // Without the capabilities that let root pass over file permissions,
    // when the tests run as root; the user stays root, so the build and
    // scratch directories stay reachable wherever the checkout lies.
    bool unprivileged = false;
};

// Takes out of the bounding set what lets root read, write or change files
// whatever their modes say, so that what the next exec runs obeys them.
bool drop_permission_overrides()
{
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            return false;
    return true;
}

// Starts a program of the machine: the Linux build, or the .COM emulated.
Child start(const fs::path& machine, bool emulated, const std::string& program, const fs::path& scratch,
            const RunOptions& options = {})
{
    Child c{0, scratch / "out", scratch / "err"};
    std::string com = program.substr(0, 8);
    for (char& ch : com)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    com += ".COM";
    std::vector<std::string> args;
    if (emulated) {
        args = {"dosmachine", "run", "--machine", machine.string()};
        args.insert(args.end(), options.dosmachine_options.begin(), options.dosmachine_options.end());
        args.push_back((BIN / com).string());
    } else {
        args = {program};
    }
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    c.pid = fork();
    if (c.pid == 0) {
        int out = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        setenv("DOSINT_MACHINE", machine.c_str(), 1);
        if (options.unprivileged && geteuid() == 0 && !drop_permission_overrides())
            _exit(126);
        execv((BIN / (emulated ? "dosmachine" : program)).c_str(), argv.data());
        _exit(127);
    }
    return c;
}

int wait_status(const Child& c)
{
    int status = 0;
    waitpid(c.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool still_running(const Child& c)
{
    int status;
    return waitpid(c.pid, &status, WNOHANG) == 0;
}

class Safety : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("dosint-safety-" + std::to_string(getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        machine_ = root_ / "machine";
        model::build_machine(machine_, {});
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(root_);
    }
    bool emulated() const { return GetParam(); }
    // The first system file table block points back at itself.
    void make_sft_chain_loop()
    {
        auto m = model::Machine::open(machine_);
        FarPtr first = m->memory.peek_far(ptr_add(m->config.list_of_lists, 4));
        m->memory.poke_far(first, first);
        m->save();
    }
    Child run(const std::string& program = "filecount", const RunOptions& options = {})
    {
        return start(machine_, emulated(), program, root_, options);
    }

    fs::path root_, machine_;
};

TEST_P(Safety, SecondRunWaitsForTheFirst)
{
    std::unique_ptr<model::Machine> held = model::Machine::open(machine_);
    Child c = run();
    // The run cannot go on while the machine is held; give it time to try.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(still_running(c)) << "the second run did not wait";
    held.reset();
    EXPECT_EQ(wait_status(c), 0);
    EXPECT_EQ(read_file(c.out), emulated() ? "FILES=30\r\n" : "FILES=30\n");
}

TEST_P(Safety, RunKilledHalfWayLeavesTheMachineAsItWas)
{
    make_sft_chain_loop();  // so that the run is still going when it is killed
    std::string before = read_file(machine_ / "memory.bin");
    // Emulated, the loop would reach its bound within a fraction of a second:
    // a bound that takes minutes keeps the run going until it is killed.
    Child c = run("filecount", {{"--block-bound", "4000000000"}});
    // Well inside the run: the bound of a looping chain takes far longer to reach.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(still_running(c));
    kill(c.pid, SIGKILL);
    wait_status(c);
    EXPECT_TRUE(read_file(machine_ / "memory.bin") == before);
    Child again = run();  // the lock went with the killed run
    EXPECT_EQ(wait_status(again), 2);
}

TEST_P(Safety, LoopingChainEndsWithOneLineAndStatusTwo)
{
    make_sft_chain_loop();
    std::string before = read_file(machine_ / "memory.bin");
    Child c = run();
    EXPECT_EQ(wait_status(c), 2);
    std::string err = read_file(c.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read_file(c.out), "");
    EXPECT_TRUE(read_file(machine_ / "memory.bin") == before);
}

// A report over a chain that loops goes on until the run's bound on output
// or on work stops it: one line, status 2, the machine as it was.
TEST_P(Safety, AReportOverALoopingChainEndsWithOneLineAndStatusTwo)
{
    make_sft_chain_loop();
    std::string before = read_file(machine_ / "memory.bin");
    Child c = run("systab");
    EXPECT_EQ(wait_status(c), 2);
    std::string err = read_file(c.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_LE(fs::file_size(c.out), model::RUN_OUTPUT_BOUND);
    EXPECT_TRUE(read_file(machine_ / "memory.bin") == before);
}

// Every file of the machine and every directory in it, with its mode.
std::map<std::string, fs::perms> listing(const fs::path& dir)
{
    std::map<std::string, fs::perms> all;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        all[e.path().string()] = e.status().permissions();
    return all;
}

void set_read_only(const fs::path& dir, bool read_only)
{
    std::vector<fs::path> all = {dir};
    for (const auto& e : fs::recursive_directory_iterator(dir))
        all.push_back(e.path());
    for (const fs::path& p : all) {
        bool is_dir = fs::is_directory(p);
        fs::perms mode = read_only ? (is_dir ? fs::perms(0555) : fs::perms(0444)) : (is_dir ? fs::perms(0755) : fs::perms(0644));
        fs::permissions(p, mode);
    }
}

// A report changes nothing that stays, so a machine nobody may write to
// serves it: no file made or changed.
TEST_P(Safety, ReadOnlyMachineServesEveryReport)
{
    struct Case {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {{"filecount", {}}, {"openlist", {}}, {"systab", {}}, {"curdirs", {}}, {"diskgeom", {}},
                 {"qualify", {"c:foo.txt"}}, {"handlemax", {"30"}}};
    std::string before = read_file(machine_ / "memory.bin");
    set_read_only(machine_, true);
    auto files = listing(machine_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Child child = run(c.program, {{}, c.args, true});
        EXPECT_EQ(wait_status(child), 0) << read_file(child.err);
        for (const char* prefix : {"dosint:", "dosmachine:"})   // openlist reports on standard error
            EXPECT_EQ(read_file(child.err).find(prefix), std::string::npos) << read_file(child.err);
        EXPECT_NE(read_file(child.out) + read_file(child.err), "");
        EXPECT_TRUE(listing(machine_) == files) << "files of the machine made or changed";
    }
    set_read_only(machine_, false);
    EXPECT_TRUE(read_file(machine_ / "memory.bin") == before);
}

// On 4.00 a floppy never read has no geometry in its block until DOS builds
// it; diskgeom's function 32h makes DOS build it. On a machine nobody may
// write to the report stands all the same: the next run builds it again.
TEST_P(Safety, ReadOnlyMachineServesAReportThatMakesDosBuildADriveBlock)
{
    fs::path dos4 = root_ / "dos4";
    model::BuildOptions o;
    o.dos_major = 4;
    model::build_machine(dos4, o);
    std::string before = read_file(dos4 / "memory.bin");
    set_read_only(dos4, true);
    auto files = listing(dos4);
    Child c = start(dos4, emulated(), "diskgeom", root_, {{}, {}, true});
    EXPECT_EQ(wait_status(c), 0) << read_file(c.err);
    EXPECT_EQ(read_file(c.err), "");
    std::string out = read_file(c.out);
    size_t built = out.find("Drive A: 512 bytes/sector * 1 sectors/cluster");
    EXPECT_TRUE(built != std::string::npos && built > out.find("Function 32h")) << out;
    EXPECT_TRUE(listing(dos4) == files);
    set_read_only(dos4, false);
    EXPECT_TRUE(read_file(dos4 / "memory.bin") == before);
}

// systab must lower the count of a leaked file's entry: on a machine nobody
// may write to, the run fails with one line and status 2, and nothing changes.
TEST_P(Safety, WritingRunOnAReadOnlyMachineFailsAndChangesNothing)
{
    fs::path leaky = root_ / "leaky";
    model::BuildOptions o;
    o.leftovers = {{model::Leftover::leaked, "C:\\LEAKED.TMP"}};
    model::build_machine(leaky, o);
    std::string before = read_file(leaky / "memory.bin");
    set_read_only(leaky, true);
    auto files = listing(leaky);
    Child c = start(leaky, emulated(), "systab", root_, {{}, {}, true});
    EXPECT_EQ(wait_status(c), 2);
    std::string err = read_file(c.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.rfind(emulated() ? "dosmachine: " : "dosint: ", 0), 0u) << err;
    EXPECT_NE(read_file(c.out).find("LEAKED"), std::string::npos) << "the listing comes first";
    EXPECT_TRUE(listing(leaky) == files);
    set_read_only(leaky, false);
    EXPECT_TRUE(read_file(leaky / "memory.bin") == before);
}

struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
};

class DamagedMachine : public ::testing::TestWithParam<std::tuple<bool, int>> {};

const std::vector<Damage>& damages()
{
    static const std::vector<Damage> all = {
        {"truncated_memory", [](const fs::path& d) { fs::resize_file(d / "memory.bin", 0x10FFFF); }},
        {"empty_memory", [](const fs::path& d) { fs::resize_file(d / "memory.bin", 0); }},
        {"missing_memory", [](const fs::path& d) { fs::remove(d / "memory.bin"); }},
        {"long_memory", [](const fs::path& d) { fs::resize_file(d / "memory.bin", 0x110001); }},
        {"malformed_toml", [](const fs::path& d) { std::ofstream(d / "machine.toml", std::ios::app) << "dos_major = = 5\n"; }},
        {"missing_key",
         [](const fs::path& d) {
             std::string t = read_file(d / "machine.toml");
             t.erase(t.find("shell_psp"), t.find('\n', t.find("shell_psp")) - t.find("shell_psp") + 1);
             std::ofstream(d / "machine.toml") << t;
         }},
        {"segment_out_of_range",
         [](const fs::path& d) {
             std::string t = read_file(d / "machine.toml");
             size_t at = t.find("list_of_lists");
             t.replace(at, t.find('\n', at) - at, "list_of_lists = \"10116:0026\"");
             std::ofstream(d / "machine.toml") << t;
         }},
        {"drive_outside_the_machine",
         [](const fs::path& d) { std::ofstream(d / "machine.toml", std::ios::app) << "D = \"../..\"\n"; }},
        // Links that lead a drive back to the machine directory, whose own
        // files a program would then write.
        {"drive_a_link_to_the_machine_directory",
         [](const fs::path& d) {
             fs::remove_all(d / "drive_c");
             fs::create_directory_symlink(".", d / "drive_c");
         }},
        {"drive_through_a_link_that_climbs_to_the_machine_directory",
         [](const fs::path& d) {
             fs::create_directory_symlink("..", d / "drive_c" / "UP");
             std::ofstream(d / "machine.toml", std::ios::app) << "D = \"drive_c/UP\"\n";
         }},
    };
    return all;
}

TEST_P(DamagedMachine, IsRefusedWithOneLineAndStatusTwo)
{
    auto [emulated, which] = GetParam();
    const Damage& damage = damages()[which];
    fs::path root = fs::temp_directory_path() / ("dosint-damaged-" + std::to_string(getpid()) + "-" + damage.name +
                                                 (emulated ? "-emulated" : "-host"));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::path machine = root / "machine";
    model::build_machine(machine, {});
    damage.apply(machine);
    std::string memory_before = fs::exists(machine / "memory.bin") ? read_file(machine / "memory.bin") : "";
    std::string toml_before = read_file(machine / "machine.toml");
    Child c = start(machine, emulated, "openlist", root);
    EXPECT_EQ(wait_status(c), 2);
    std::string err = read_file(c.err);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read_file(c.out), "");
    if (fs::exists(machine / "memory.bin"))
        EXPECT_TRUE(read_file(machine / "memory.bin") == memory_before);
    EXPECT_EQ(read_file(machine / "machine.toml"), toml_before);
    if (!::testing::Test::HasFailure())
        fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Ways, Safety, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "emulated" : "host"; });

INSTANTIATE_TEST_SUITE_P(Ways, DamagedMachine,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, int(damages().size()))),
                         [](const auto& info) {
                             return std::string(damages()[std::get<1>(info.param)].name) +
                                    (std::get<0>(info.param) ? "_emulated" : "_host");
                         });

}  // namespace
