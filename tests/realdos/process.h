// Commands of the host (mtools, dosmachine, the Linux programs), each bounded
// by a time limit so that nothing the tier starts can hang it.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace realdos {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;           // exit status; 128 + signal when killed
    std::string out, err;
    bool timed_out = false;
};

// Runs argv (argv[0] found on PATH unless it holds a slash) with extra
// environment entries "NAME=value", standard input from /dev/null.
Outcome run_command(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                    std::chrono::seconds limit = std::chrono::seconds(60));

// The same, failing with one line (std::runtime_error) unless it ends with 0.
std::string must_run(const std::vector<std::string>& argv);

// A started process whose output goes to a file; killed by its destructor,
// with its process group.
class Child {
public:
    Child(const std::vector<std::string>& argv, const fs::path& log);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The exit status once it has ended within the limit; -1 if it has not.
    int wait_for(std::chrono::milliseconds limit);
    bool running();
    void kill_now();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);

}  // namespace realdos
