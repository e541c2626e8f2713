// The benchmark's clock (bench/run.sh runs it): bench_times RUNS COMMAND...
// runs the commands in turn, RUNS rounds of one run of each after two rounds
// of warm-up, so that a change in the machine's load falls on every command
// alike. For each command, in the order given, it prints one line: the
// median wall time of its runs and their median processor time (user and
// system, which a loaded machine disturbs less), in milliseconds, and the
// largest peak of memory (resident set) of any of them, in KiB. A command is
// one argument, its words separated by blanks (no shell); its output goes to
// /dev/null and its exit status is not looked at.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> words(const std::string& command)
{
    std::vector<std::string> out;
    std::istringstream in(command);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

struct Time {
    double wall, cpu;   // milliseconds
    long peak_kib;
};

// One run of a command.
Time run_once(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("bench_times: fork");
        std::exit(2);
    }
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        std::fprintf(stderr, "bench_times: cannot run %s\n", args[0]);
        std::exit(2);
    }
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: bench_times RUNS COMMAND...\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    std::vector<std::vector<std::string>> commands;
    for (int i = 2; i < argc; ++i) commands.push_back(words(argv[i]));
    std::vector<std::vector<double>> wall(commands.size()), cpu(commands.size());
    std::vector<long> peak(commands.size());
    for (int round = -2; round < runs; ++round)
        for (size_t c = 0; c < commands.size(); ++c) {
            Time t = run_once(commands[c]);
            if (round >= 0) {
                wall[c].push_back(t.wall);
                cpu[c].push_back(t.cpu);
                peak[c] = std::max(peak[c], t.peak_kib);
            }
        }
    auto median = [](std::vector<double>& t) {
        std::sort(t.begin(), t.end());
        size_t n = t.size();
        return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    };
    for (size_t c = 0; c < commands.size(); ++c) std::printf("%.2f %.2f %ld\n", median(wall[c]), median(cpu[c]), peak[c]);
    return 0;
}
