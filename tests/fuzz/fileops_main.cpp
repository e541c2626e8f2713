// The entry of fileops as a Linux program: one program of its own, so no
// choice by name; its help is fileops_help (fileops.cpp is compiled so).
#include "runtime/runtime.h"
#include "target/host/host.h"

extern const char fileops_help[];
// The help the run time prints (see DOSINT_CHOSEN_HELP in CMakeLists.txt).
const char (*dosint_program_help)[] = &fileops_help;

int main(int argc, char** argv)
{
    if (int refused = host::start_run(argc, argv))
        return refused;
    rt_start();
}
