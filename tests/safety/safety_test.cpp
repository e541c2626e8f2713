// Runs are safe, in both ways of running: one run at a time per machine, a
// run killed half-way changes nothing, damaged machines are refused with one
// line and status 2, and a looping table chain does not hang the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/model.h"

namespace {

namespace fs = std::filesystem;
const fs::path BIN = DOSINT_BIN_DIR;

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Child {
    pid_t pid;
    fs::path out, err;
};

// Starts a program of the machine: the Linux build, or the .COM emulated
// (with `dosmachine run` options before the file).
Child start(const fs::path& machine, bool emulated, const std::string& program, const fs::path& scratch,
            std::vector<std::string> run_options = {})
{
    Child c{0, scratch / "out", scratch / "err"};
    std::string com = program == "filecount" ? "FILECOUN.COM" : program == "systab" ? "SYSTAB.COM" : "OPENLIST.COM";
    c.pid = fork();
    if (c.pid == 0) {
        int out = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        setenv("DOSINT_MACHINE", machine.c_str(), 1);
        if (emulated) {
            std::vector<std::string> args = {"dosmachine", "run", "--machine", machine.string()};
            args.insert(args.end(), run_options.begin(), run_options.end());
            args.push_back((BIN / com).string());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv((BIN / "dosmachine").c_str(), argv.data());
        } else
            execl((BIN / program).c_str(), program.c_str(), nullptr);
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
    Child run(const std::string& program = "filecount", std::vector<std::string> run_options = {})
    {
        return start(machine_, emulated(), program, root_, std::move(run_options));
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
    Child c = run("filecount", {"--block-bound", "4000000000"});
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
