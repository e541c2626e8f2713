// The programs of the one executable and the choice between them. Each
// program's main routine and help are compiled under names of their own
// (NAME_main, NAME_help: see dosint_program in CMakeLists.txt); the build
// writes programs.def, one row DOSINT_PROGRAM(name, program) for every name
// a program is run under.
#include "platform/host/programs.h"

#include <cstdio>
#include <cstring>
#include <string>


#define DOSINT_PROGRAM(name, program)                                                                                  \
    int program##_main(int argc, char** argv);                                                                         \
    extern const char program##_help[];                                                                                \
    extern const host::ComTwin program##_com_twin;
#include "programs.def"
#undef DOSINT_PROGRAM

// The help the run time prints, program_help in this executable.
const char (*dosint_program_help)[];

namespace {

struct Program {
    const char* name;
    int (*main)(int argc, char** argv);
    const char (*help)[];
    const host::ComTwin* com_twin;
};

constexpr Program PROGRAMS[] = {
#define DOSINT_PROGRAM(name, program) {#name, program##_main, &program##_help, &program##_com_twin},
#include "programs.def"
#undef DOSINT_PROGRAM
};

const Program* chosen;

}  // namespace

int host::choose_program(const char* argv0)
{
    const char* name = argv0 ? argv0 : "";
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    for (const Program& program : PROGRAMS)
        if (std::strcmp(program.name, name) == 0) {
            chosen = &program;
            dosint_program_help = program.help;
            return 0;
        }
    std::string names;
    for (const Program& program : PROGRAMS)
        names += std::string(names.empty() ? "" : ", ") + program.name;
    std::fprintf(stderr, "dosint: no program is called '%s'; run one by its name: %s\n", name, names.c_str());
    return 2;
}

const host::ComTwin& host::chosen_com_twin() { return *chosen->com_twin; }

const char* host::chosen_help() { return *chosen->help; }

// The start-up calls the chosen program's main routine.
int program_main(int argc, char** argv) { return chosen->main(argc, argv); }
