// The run of a host program: one model::RunSession from start-up to exit, and
// the options answered without one.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/messages.h"
#include "model/session.h"
#include "platform/heap.h"
#include "platform/host/host.h"
#include "platform/host/programs.h"

namespace host {

bool names_unitkill(std::string_view name)
{
    constexpr std::string_view WORD = "UNITKILL";
    for (size_t at = 0; at + WORD.size() <= name.size(); ++at) {
        size_t i = 0;
        while (i < WORD.size() && std::toupper(static_cast<unsigned char>(name[at + i])) == WORD[i])
            ++i;
        if (i == WORD.size())
            return true;
    }
    return false;
}

namespace {

std::unique_ptr<model::RunSession> running;

std::string base_name(const char* argv0)
{
    std::string base = argv0;
    if (auto slash = base.rfind('/'); slash != std::string::npos)
        base = base.substr(slash + 1);
    return base;
}

// The DOS file name of the program: the executable's own name, at most eight
// letters, in upper case, with .COM, as the .COM twin is called. A name that
// holds UNITKILL is UNITKILL.COM, which eight letters of it may not be: the
// program reads its mode from the name DOS gives it.
std::string dos_file_name(const char* argv0)
{
    std::string name = base_name(argv0);
    if (names_unitkill(name))
        return "UNITKILL.COM";
    std::string base = name.substr(0, 8);
    for (char& c : base)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return base + ".COM";
}

// DOSINT_AS, the DOS path to start the program under as given; "" when unset.
std::string dos_path_from_environment()
{
    const char* as = std::getenv("DOSINT_AS");
    if (!as || !*as)
        return "";
    if (std::string why = model::dos_path_refusal(as); !why.empty())
        throw model::MachineError("DOSINT_AS: " + why);
    return as;
}

}  // namespace

int answer_linux_option(int argc, char** argv)
{
    if (argc < 2)
        return -1;
    std::string_view option = argv[1];
    if (option == "--help")
        std::fputs(chosen_help(), stdout);
    else if (option == "--version")
        std::printf("%s %s\n", base_name(argv[0]).c_str(), DOSINT_VERSION);
    else
        return -1;
    return output_written();
}

int output_written()
{
    // Output that cannot be written is a failure, not a silent status 0.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    model::say(std::string("standard output cannot be written") + (errno ? std::string(": ") + std::strerror(errno) : ""));
    return 2;
}

model::Dos& dos() { return running->dos(); }
const model::Process& process() { return running->process(); }

int start_run(int argc, char** argv)
{
    try {
        const std::string dos_path = dos_path_from_environment();
        running = std::make_unique<model::RunSession>(model::machine_dir_from_environment());
        const ComTwin& twin = chosen_com_twin();
        const std::vector<uint8_t> image(twin.image, twin.image + twin.size);
        running->start(dos_file_name(argv[0]), dos_path, std::vector<std::string>(argv + 1, argv + argc),
                       "/proc/self/exe", &image);
    } catch (const std::exception& e) {
        running.reset();
        return model::stop_run(e.what());
    }
    // As the .COM's start-up: the message, then back to DOS as INT 20h goes.
    if (!room_for_stack(running->process().initial_sp, chosen_com_twin().bss_end)) {
        uint16_t written;
        try {
            running->dos().write_file(1, NO_ROOM_TEXT "\n", sizeof(NO_ROOM_TEXT "\n") - 1, &written);
        } catch (const std::exception& e) {
            abort_run(e.what());
        }
        end_run(0);
    }
    return 0;
}

void end_run(uint8_t status)
{
    int code = running->finish(status);
    running.reset();
    _exit(code);
}

void abort_run(const char* message) { _exit(model::stop_run(message)); }

}  // namespace host
