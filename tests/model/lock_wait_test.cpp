// Waiting for a machine that another process holds: the programs and the
// dosmachine commands say once who holds it and wait on, doing then what
// they would have done; with DOSINT_LOCK_WAIT they give up after that many
// seconds in one line. And a HOME that does not exist is not made.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/model/helpers.h"
#include "tests/support/child.h"

using namespace model;
using namespace testing_model;
using test_support::Clock;

namespace {

// A process that has opened the machine, holding its lock, and stopped
// itself; killed when this goes, which lets the lock go.
class StoppedHolder {
public:
    explicit StoppedHolder(const fs::path& dir)
    {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // A group of its own, whose parent stays outside it: a stopped
            // process of a group that loses its last such parent is sent
            // SIGHUP by the kernel, which would let the lock go.
            setpgid(0, 0);
            close(ready[0]);
            auto m = Machine::open(dir);
            char c = 'y';
            if (write(ready[1], &c, 1) != 1) _exit(1);
            raise(SIGSTOP);
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        bool held = read(ready[0], &c, 1) == 1;
        close(ready[0]);
        if (!held) throw std::runtime_error("the holder never took the machine");
    }
    ~StoppedHolder() { let_go(); }
    void let_go()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

struct Command {
    const char* what;
    const char* prefix;              // of its messages
    std::vector<std::string> argv;   // of a run on the held machine
};

std::vector<Command> commands(const fs::path& held, const fs::path& free)
{
    return {{"a program", "dosint", {bin("filecount")}},
            {"show", "dosmachine", {bin("dosmachine"), "show", held.string()}},
            {"check", "dosmachine", {bin("dosmachine"), "check", held.string()}},
            {"diff", "dosmachine", {bin("dosmachine"), "diff", free.string(), held.string()}},
            {"run", "dosmachine", {bin("dosmachine"), "run", "--machine", held.string(), bin("FILECOUN.COM")}}};
}

struct Ran {
    int status;
    std::string out, err;
};

Ran run(const TempDir& t, const Command& c, const fs::path& held, const std::string& wait)
{
    test_support::ChildStart start {c.argv,
                                    test_support::environment_with({"DOSINT_MACHINE=" + held.string(), "DOSINT_LOCK_WAIT=" + wait}),
                                    t / "out", t / "err"};
    test_support::ChildEnd end = test_support::run_child(start, std::chrono::seconds(120));
    return {end.status(), read_file(t / "out"), read_file(t / "err")};
}

// Each command started while the holder is stopped says once, after a
// second, which process holds the machine, and waits; let go, the machine
// gives each what it gives when nobody holds it.
TEST(LockWait, WaitersSayOnceWhoHoldsTheMachineAndGoOn)
{
    TempDir t;
    fs::path held = build(t, {5, 0});
    fs::path free = t / "free";
    build_machine(free, BuildOptions{});
    auto cases = commands(held, free);

    std::vector<Ran> alone;
    for (const Command& c : cases) alone.push_back(run(t, c, held, ""));

    StoppedHolder holder(held);
    struct Waiter {
        pid_t pid;
        fs::path out, err;
    };
    std::vector<Waiter> waiters;
    for (size_t i = 0; i < cases.size(); ++i) {
        fs::path out = t / ("out" + std::to_string(i)), err = t / ("err" + std::to_string(i));
        test_support::ChildStart start {cases[i].argv, test_support::environment_with({"DOSINT_MACHINE=" + held.string(), "DOSINT_LOCK_WAIT="}),
                                        out, err};
        waiters.push_back({test_support::start_child(start), out, err});
        ASSERT_GT(waiters.back().pid, 0);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::string said = std::string(cases[i].prefix) + ": " + held.string() + ": in use by process " +
                           std::to_string(holder.pid()) + ", waiting (DOSINT_LOCK_WAIT=N gives up after N seconds)\n";
        // Bounded wait for the line; the command goes on waiting meanwhile.
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (read_file(waiters[i].err) != said && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(read_file(waiters[i].err), said);
        int wstatus = 0;
        EXPECT_FALSE(test_support::wait_child(waiters[i].pid, Clock::now(), wstatus)) << "it did not wait for the machine";
    }
    holder.let_go();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        int wstatus = 0;
        bool ended = test_support::wait_child(waiters[i].pid, Clock::now() + std::chrono::seconds(120), wstatus);
        if (!ended) wstatus = test_support::kill_child(waiters[i].pid, false);
        EXPECT_TRUE(ended) << "it did not go on once the machine was let go";
        EXPECT_EQ(test_support::exit_status(wstatus), alone[i].status);
        EXPECT_EQ(read_file(waiters[i].out), alone[i].out);
        std::string err = read_file(waiters[i].err);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1 + std::count(alone[i].err.begin(), alone[i].err.end(), '\n'))
            << "said once: " << err;
    }
}

// DOSINT_LOCK_WAIT=0 gives up at once, 1 after a second: one line that
// names the holder, status 2, nothing done.
TEST(LockWait, TheLimitGivesUpInOneLine)
{
    TempDir t;
    fs::path held = build(t, {5, 0});
    fs::path free = t / "free";
    build_machine(free, BuildOptions{});
    std::string memory = read_file(held / "memory.bin");
    StoppedHolder holder(held);
    for (const Command& c : commands(held, free)) {
        for (const char* wait : {"0", "1"}) {
            SCOPED_TRACE(std::string(c.what) + ", DOSINT_LOCK_WAIT=" + wait);
            Ran r = run(t, c, held, wait);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string(c.prefix) + ": " + held.string() + ": in use by process " + std::to_string(holder.pid()) +
                                 "; gave up waiting after " + wait + (wait == std::string("1") ? " second" : " seconds") +
                                 " (DOSINT_LOCK_WAIT=" + wait + ")\n");
        }
    }
    holder.let_go();
    EXPECT_EQ(read_file(held / "memory.bin"), memory);
}

// A limit that is no number of seconds from 0 to a day is refused in one
// line, whether or not anybody holds the machine.
TEST(LockWait, ALimitThatIsNoNumberOfSecondsIsRefused)
{
    TempDir t;
    fs::path held = build(t, {5, 0});
    Command filecount = commands(held, held)[0];
    for (const char* wait : {"x", "-1", "1.5", " 1", "86401", "99999999999999999999999"}) {
        SCOPED_TRACE(wait);
        Ran r = run(t, filecount, held, wait);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("dosint: DOSINT_LOCK_WAIT=") + wait + " is not a number of seconds from 0 to 86400\n");
    }
    Ran r = run(t, filecount, held, "86400");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "FILES=30\n");
}

// A HOME that does not exist, or is not a directory, gets no default
// machine: one line, status 2, nothing made.
TEST(LockWait, AHomeThatDoesNotExistIsNotMade)
{
    TempDir t;
    write_file(t / "file", "");
    struct Case {
        fs::path home;
        const char* problem;
    } cases[] = {{t / "absent", "does not exist"}, {t / "absent" / "deeper", "does not exist"}, {t / "file", "is not a directory"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        for (const std::string& program : {bin("filecount"), bin("dosmachine") + " show"}) {
            Result r = sh(t, "env -u DOSINT_MACHINE -u XDG_STATE_HOME HOME=" + c.home.string() + " " + program);
            std::string prefix = program == bin("filecount") ? "dosint" : "dosmachine";
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, prefix + ": no machine: HOME (" + c.home.string() + ") " + c.problem +
                                 ", and no default machine is made in it (DOSINT_MACHINE names a machine)\n");
        }
    }
    EXPECT_FALSE(fs::exists(t / "absent"));
    EXPECT_TRUE(fs::is_regular_file(t / "file"));
}

}  // namespace
