/*
 * Starts a command with its output sent to files, polls until it ends or a deadline passes, and
 * kills it in the latter case. run_child ties the steps together: start_child gives a pid,
 * wait_child fills in the raw wait status, and kill_child supplies it instead after a timeout.
 * Both waits reap the child, so its pid must not be used afterwards.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace test_support {

// A child that exits with 3 gives 3; one ended by SIGKILL (9) gives 128 + 9 = 137.
int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int ChildEnd::status() const { return exit_status(wstatus); }

std::vector<std::string> environment_with(const std::vector<std::string>& entries)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The compared length includes the '=', so "PATH=x" replaces "PATH=..." but leaves
        // "PATHEXT=..." alone.
        for (const std::string& extra : entries)
            replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), entries.begin(), entries.end());
    return env;
}

pid_t start_child(const ChildStart& start)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order added, so relative out and err paths are resolved inside dir.
    if (!start.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, start.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, start.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (start.own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid, which kill_child relies on
        // when it signals -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> argv = start.argv, env = start.env;
    std::vector<char*> args, envp;
    for (std::string& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = args[0] ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) : -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool wait_child(pid_t pid, Clock::time_point deadline, int& wstatus)
{
    for (;;) {
        // Checked before the deadline, so even a limit of zero notices a child that has already
        // ended.
        if (waitpid(pid, &wstatus, WNOHANG) == pid) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int kill_child(pid_t pid, bool group)
{
    kill(group ? -pid : pid, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return wstatus;
}

ChildEnd run_child(const ChildStart& start, Clock::duration limit)
{
    ChildEnd end;
    pid_t pid = start_child(start);
    if (pid < 0) return end;
    end.started = true;
    if (!wait_child(pid, Clock::now() + limit, end.wstatus)) {
        end.timed_out = true;
        end.wstatus = kill_child(pid, start.own_group);
    }
    return end;
}

}  // namespace test_support
