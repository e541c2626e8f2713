// The Linux programs are one executable, bin/dosint: the name it is started
// under chooses the program, and bin/NAME of every program is a link to it.
#pragma once
#include "platform/host/com_twin.h"

namespace host {

// Chooses the program that the executable's name (argv[0] without its
// directory) names; 0, or the exit status 2 after one line that names the
// programs.
int choose_program(const char* argv0);

// The chosen program's help, as "/?" prints it.
const char* chosen_help();

// The chosen program's .COM twin.
const ComTwin& chosen_com_twin();

}  // namespace host
