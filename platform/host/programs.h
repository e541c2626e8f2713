// The Linux programs are one executable, bin/dosint: the name it is started
// under chooses the program, and bin/NAME of every program is a link to it;
// the program that reads its mode from its name (unitflag, and unitkill a
// link to it) also has an executable of its own, which runs it under any
// name.
#pragma once
#include "platform/host/com_twin.h"

namespace host {

// Chooses the program that the executable's name (argv[0] without its
// directory) names: in bin/dosint the program of that name, or unitkill for
// a name that holds UNITKILL in any case; in a program's own executable that
// program. -1 when one is chosen; else the exit status: 0 after dosint's own
// --help or --version, 2 after one line that names the programs.
int choose_program(int argc, char** argv);

// The chosen program's help, as "/?" prints it.
const char* chosen_help();

// The chosen program's .COM twin.
const ComTwin& chosen_com_twin();

}  // namespace host
