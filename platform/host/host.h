// The host target: a Linux program that runs as a process inside a modelled
// DOS machine. main() starts the run as DOS EXEC does; the primitives forward
// every DOS call and memory access to the model.
#pragma once
#include <cstdint>
#include <string_view>
#include "model/dos.h"

namespace host {

// The options a Linux program answers itself, before any machine is opened or
// any DOS command line made: --help (the program's help, as "/?" gives it)
// and --version (its name and the release), each as the first argument. The
// exit status, or -1 when the first argument is neither.
int answer_linux_option(int argc, char** argv);

// What went to standard output written out: 0, or 2 after one line saying
// it could not be.
int output_written();

// Whether a name holds UNITKILL in any mix of case: unitflag, which reads its
// mode from its name, then runs as unitkill.
bool names_unitkill(std::string_view name);

// Opens the machine and starts the program under the DOS path DOSINT_AS
// gives, else the one the shell writes for the current drive and directory; 0, or the exit status 2 after
// the message when the machine or the start is refused.
int start_run(int argc, char** argv);

// The DOS of the running program and the program as EXEC started it; valid
// from start-up to exit.
model::Dos& dos();
const model::Process& process();

// The program's end however it ends: termination, the machine written back.
[[noreturn]] void end_run(uint8_t status);

// A run stopped from outside the program's logic (a looping table chain):
// nothing is written back.
[[noreturn]] void abort_run(const char* message);

// Memory accesses a run may make before it is taken to be looping.
constexpr uint64_t ACCESS_BOUND = 200'000'000;

}  // namespace host
