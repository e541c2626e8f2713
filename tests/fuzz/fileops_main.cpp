// The entry of fileops as a Linux program: one program of its own, so no
// choice by name; its help is fileops_help (fileops.cpp is compiled so) and
// its .COM twin fileops_com_twin (made by the build from FILEOPS.COM).
#include "platform/prims.h"
#include "platform/host/host.h"
#include "platform/host/programs.h"

extern const char fileops_help[];
extern const host::ComTwin fileops_com_twin;
// The help the run time prints (see DOSINT_CHOSEN_HELP in CMakeLists.txt).
const char (*dosint_program_help)[] = &fileops_help;

const host::ComTwin& host::chosen_com_twin() { return fileops_com_twin; }
const char* host::chosen_help() { return fileops_help; }

int main(int argc, char** argv)
{
    if (int refused = host::start_run(argc, argv))
        return refused;
    rt_start();
}
