/*
 * Starts host commands and bounds how long they are waited for. spawn and wait_until wrap the
 * child helpers for both ways of use: run_command waits for the end and returns the output, while
 * a Child runs on beside its owner until it is waited for or killed. must_run adds the rule that
 * anything but status 0 within the limit is an exception.
 */
#include "tests/realdos/process.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "tests/support/child.h"

namespace realdos {

namespace {

using test_support::Clock;

// Each in a process group of its own, so that a kill reaches whatever it
// started too.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const fs::path& out, const fs::path& err)
{
    pid_t pid = test_support::start_child({argv, test_support::environment_with(environment), out, err, {}, true});
    // A failed start throws here, so callers always hold a real pid.
    if (pid < 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// Waits for pid until the deadline; the status, or -1 when it is still running.
int wait_until(pid_t pid, Clock::time_point deadline)
{
    int wstatus = 0;
    return test_support::wait_child(pid, deadline, wstatus) ? test_support::exit_status(wstatus) : -1;
}

}  // namespace

std::string read_file(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string; callers that must know the difference
    // check the size.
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
    // mkdtemp writes the final name over the X's, so this must be a writable array. A directory
    // for each call keeps the output of simultaneous commands apart.
    char templ[] = "/tmp/dosint-realdos-cmd-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("cannot make a temporary directory");
    fs::path dir = templ;
    Outcome o;
    pid_t pid = spawn(argv, environment, dir / "out", dir / "err");
    o.status = wait_until(pid, Clock::now() + limit);
    if (o.status < 0) {
        o.timed_out = true;
        // The status now comes from the killed process, so timed_out is what tells this case from
        // a normal end.
        o.status = test_support::exit_status(test_support::kill_child(pid, true));
    }
    o.out = read_file(dir / "out");
    o.err = read_file(dir / "err");
    fs::remove_all(dir);
    return o;
}

std::string must_run(const std::vector<std::string>& argv)
{
    Outcome o = run_command(argv);
    // timed_out is tested on its own, so a command that overran counts as failed whatever status
    // the kill reported.
    if (o.status != 0 || o.timed_out) {
        std::string line = argv[0];
        for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
        // Only the first line of the error output goes into the message; with no newline, find
        // gives npos and the whole text is taken.
        std::string why = o.err.substr(0, o.err.find('\n'));
        throw std::runtime_error(line + (o.timed_out ? ": did not end" : ": status " + std::to_string(o.status)) +
                                 (why.empty() ? "" : ": " + why));
    }
    return o.out;
}

// Standard error goes to a second file, the log's name plus ".err".
Child::Child(const std::vector<std::string>& argv, const fs::path& log) : pid_(spawn(argv, {}, log, log.string() + ".err")) {}

Child::~Child() { kill_now(); }

int Child::wait_for(std::chrono::milliseconds limit)
{
    // A pid_ of -1 means the process has ended and been waited for. Its status is kept for later
    // calls, and the old pid, which the system may reuse, is not touched again.
    if (pid_ < 0) return status_;
    int s = wait_until(pid_, Clock::now() + limit);
    if (s >= 0) {
        status_ = s;
        pid_ = -1;
    }
    return s;
}

// With a limit of 0 this only polls. If the process has ended, the poll also stores its status for
// a later wait_for.
bool Child::running() { return wait_for(std::chrono::milliseconds(0)) < 0; }

void Child::kill_now()
{
    if (pid_ < 0) return;
    status_ = test_support::exit_status(test_support::kill_child(pid_, true));
    pid_ = -1;
}

}  // namespace realdos
