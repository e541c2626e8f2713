// Waiting for a machine's lock, the flock of its directory: at once when
// nobody holds it; otherwise in DOS's queue of waiters, saying once after a
// second which process holds the machine, and giving up after the limit
// DOSINT_LOCK_WAIT sets, if any.
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "model/machine.h"
#include "model/messages.h"

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace model {

namespace {

using Clock = std::chrono::steady_clock;

// The seconds DOSINT_LOCK_WAIT gives, -1 when it is not set (wait on).
long lock_wait_limit()
{
    const char* text = std::getenv("DOSINT_LOCK_WAIT");
    if (!text || !*text) return -1;
    long seconds = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || seconds > LOCK_WAIT_MAX) {
            seconds = LOCK_WAIT_MAX + 1;
            break;
        }
        seconds = seconds * 10 + (*c - '0');
    }
    if (seconds > LOCK_WAIT_MAX)
        throw MachineError("DOSINT_LOCK_WAIT=" + std::string(text).substr(0, 40) + " is not a number of seconds from 0 to " +
                           std::to_string(LOCK_WAIT_MAX));
    return seconds;
}

// "process N" for the process that holds the flock of fd, as /proc/locks
// names it ("1: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF"; a waiter's
// line has "->" after the number).
std::string holder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "another process";
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        fields >> number >> kind >> advisory >> mode >> pid >> where;
        if (kind == "FLOCK" && where == file && std::atol(pid.c_str()) > 0) return "process " + pid;
    }
    return "another process";
}

// A signal to this thread every quarter of a second while it waits, which
// ends a blocking flock early (EINTR) so that the wait can look at the time;
// everything is as it was once it goes away.
class Ticks {
public:
    Ticks()
    {
        struct sigaction quiet {};
        quiet.sa_handler = [](int) {};
        sigemptyset(&quiet.sa_mask);
        quiet.sa_flags = 0;   // no SA_RESTART: the flock returns
        ::sigaction(SIGALRM, &quiet, &old_action_);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::pthread_sigmask(SIG_UNBLOCK, &alarm, &old_mask_);
        sigevent to_me {};
        to_me.sigev_notify = SIGEV_THREAD_ID;
        to_me.sigev_signo = SIGALRM;
        to_me.sigev_notify_thread_id = ::gettid();
        running_ = ::timer_create(CLOCK_MONOTONIC, &to_me, &timer_) == 0;
        itimerspec quarter {{0, 250'000'000}, {0, 250'000'000}};
        if (running_) ::timer_settime(timer_, 0, &quarter, nullptr);
    }
    ~Ticks()
    {
        if (running_) ::timer_delete(timer_);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        timespec none {};
        while (::sigtimedwait(&alarm, nullptr, &none) == SIGALRM) {
        }
        ::sigaction(SIGALRM, &old_action_, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    bool running() const { return running_; }
    Ticks(const Ticks&) = delete;
    Ticks& operator=(const Ticks&) = delete;

private:
    struct sigaction old_action_ {};
    sigset_t old_mask_ {};
    timer_t timer_ {};
    bool running_ = false;
};

[[noreturn]] void cannot_lock(const fs::path& dir)
{
    throw MachineError(dir.string() + ": cannot lock: " + std::strerror(errno));
}

}  // namespace

void lock_machine_directory(int fd, const fs::path& dir)
{
    long limit = lock_wait_limit();
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) cannot_lock(dir);
    auto give_up = [&] {
        throw MachineError(dir.string() + ": in use by " + holder(fd) + "; gave up waiting after " + std::to_string(limit) +
                           (limit == 1 ? " second" : " seconds") + " (DOSINT_LOCK_WAIT=" + std::to_string(limit) + ")");
    };
    if (limit == 0) give_up();
    const Clock::time_point start = Clock::now();
    bool said = false;
    Ticks ticks;
    for (;;) {
        // Without ticks, the wait looks again every twentieth of a second.
        if (::flock(fd, ticks.running() ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return;
        if (errno == EWOULDBLOCK && !ticks.running()) ::usleep(50'000);
        else if (errno != EINTR) cannot_lock(dir);
        auto waited = Clock::now() - start;
        if (limit > 0 && waited >= std::chrono::seconds(limit)) give_up();
        if (!said && waited >= std::chrono::seconds(1)) {
            say(dir.string() + ": in use by " + holder(fd) + ", waiting (DOSINT_LOCK_WAIT=N gives up after N seconds)");
            said = true;
        }
    }
}

}  // namespace model
