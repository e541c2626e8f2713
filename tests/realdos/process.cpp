#include "tests/realdos/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace realdos {

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const fs::path& out, const fs::path& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : environment)
            replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced) env_strings.push_back(entry);
    }
    env_strings.insert(env_strings.end(), environment.begin(), environment.end());
    std::vector<char*> env, args;
    for (auto& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::vector<std::string> copy = argv;
    for (auto& s : copy) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    // Each in a process group of its own, so that a kill reaches whatever
    // it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int decode(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

// Waits for pid until the deadline; the status, or -1 when it is still running.
int wait_until(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        int wstatus = 0;
        if (waitpid(pid, &wstatus, WNOHANG) == pid) return decode(wstatus);
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Outcome run_command(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                    std::chrono::seconds limit)
{
    char templ[] = "/tmp/dosint-realdos-cmd-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("cannot make a temporary directory");
    fs::path dir = templ;
    Outcome o;
    pid_t pid = spawn(argv, environment, dir / "out", dir / "err");
    o.status = wait_until(pid, Clock::now() + limit);
    if (o.status < 0) {
        kill(-pid, SIGKILL);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        o.timed_out = true;
        o.status = decode(wstatus);
    }
    o.out = read_file(dir / "out");
    o.err = read_file(dir / "err");
    fs::remove_all(dir);
    return o;
}

std::string must_run(const std::vector<std::string>& argv)
{
    Outcome o = run_command(argv);
    if (o.status != 0 || o.timed_out) {
        std::string line = argv[0];
        for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
        std::string why = o.err.substr(0, o.err.find('\n'));
        throw std::runtime_error(line + (o.timed_out ? ": did not end" : ": status " + std::to_string(o.status)) +
                                 (why.empty() ? "" : ": " + why));
    }
    return o.out;
}

Child::Child(const std::vector<std::string>& argv, const fs::path& log) : pid_(spawn(argv, {}, log, log.string() + ".err")) {}

Child::~Child() { kill_now(); }

int Child::wait_for(std::chrono::milliseconds limit)
{
    if (pid_ < 0) return status_;
    int s = wait_until(pid_, Clock::now() + limit);
    if (s >= 0) {
        status_ = s;
        pid_ = -1;
    }
    return s;
}

bool Child::running() { return wait_for(std::chrono::milliseconds(0)) < 0; }

void Child::kill_now()
{
    if (pid_ < 0) return;
    kill(-pid_, SIGKILL);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    status_ = decode(wstatus);
    pid_ = -1;
}

}  // namespace realdos
