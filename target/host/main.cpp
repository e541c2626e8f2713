#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "target/host/host.h"

namespace host {
namespace {
std::unique_ptr<model::Machine> running_machine;
std::unique_ptr<model::Dos> running_dos;
}

model::Dos& dos() { return *running_dos; }

// The end of the run, however the program ends: DOS termination, then the
// machine written back in one step, then the lock released.
[[noreturn]] void end_run(uint8_t status)
{
    int code = status;
    try {
        running_dos->terminate(status);
        running_machine->save();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dosint: %s\n", e.what());
        code = 2;
    }
    running_dos.reset();
    running_machine.reset();
    std::fflush(stdout);
    _exit(code);
}

// A run stopped from outside the program's own logic (a looping table chain):
// nothing is written back.
[[noreturn]] void abort_run(const char* message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "dosint: %s\n", message);
    _exit(2);
}

}  // namespace host

// The DOS name of the program: the executable's own name, at most eight
// letters, in upper case, with .COM, as the .COM twin is called.
static std::string dos_file_name(const char* argv0)
{
    std::string base = argv0;
    if (auto slash = base.rfind('/'); slash != std::string::npos)
        base = base.substr(slash + 1);
    base = base.substr(0, 8);
    for (char& c : base)
        c = char(rt_toupper(c));
    return base + ".COM";
}

int main(int argc, char** argv)
{
    try {
        host::running_machine = model::Machine::open(model::machine_dir_from_environment());
        host::running_dos = std::make_unique<model::Dos>(*host::running_machine);
        std::vector<std::string> args(argv + 1, argv + argc);
        std::string dos_path = model::default_dos_path(host::running_machine->config, dos_file_name(argv[0]));
        host::running_dos->exec(dos_path, model::command_tail(args), "/proc/self/exe", nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dosint: %s\n", e.what());
        return 2;
    }
    rt_start();
}
