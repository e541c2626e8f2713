// A command of the tests started as a child process: standard input from
// /dev/null, standard output and error into files, waited for within a time
// limit and killed at it, so that nothing a test starts can hang the suite.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

struct ChildStart {
    std::vector<std::string> argv;   // argv[0]: a path, or a name found on PATH
    std::vector<std::string> env;    // the child's whole environment, "NAME=value"
    fs::path out, err;               // standard output and standard error
    fs::path dir;                    // its working directory; empty: this one's
    bool own_group = false;          // in a process group of its own, which a kill reaches whole
};

// How a child ended: not started, killed at the limit, or its wait status.
struct ChildEnd {
    bool started = false;
    bool timed_out = false;
    int wstatus = 0;

    // The exit status, or 128 + the signal that ended it.
    int status() const;
};

// This process's environment with each "NAME=value" of entries in place of
// the entry of that name, or added.
std::vector<std::string> environment_with(const std::vector<std::string>& entries);

// The child's process id; -1 when it cannot be started.
pid_t start_child(const ChildStart& start);

// Waits for the child until the deadline: true, with its wait status, once
// it has ended; false while it still runs.
bool wait_child(pid_t pid, Clock::time_point deadline, int& wstatus);

// Kills the child (its process group with group) and waits for it; its wait
// status.
int kill_child(pid_t pid, bool group);

// Starts the child and waits for it, killed once limit has passed.
ChildEnd run_child(const ChildStart& start, Clock::duration limit);

// The exit status of a wait status, or 128 + the signal that ended it.
int exit_status(int wstatus);

// The bytes of a file, as a child left it (empty when there is none).
std::string read_file(const fs::path& p);

}  // namespace test_support
