// The programs of an executable and the choice between them. Each program's
// main routine and help are compiled under names of their own (NAME_main,
// NAME_help: see dosint_program in cmake/programs.cmake); the build writes
// programs.def, one row DOSINT_PROGRAM(name, program) for every name a
// program is run under. bin/dosint holds every program and runs the one its
// name names; an executable of one program's own (DOSINT_ONE_PROGRAM: the
// program that reads its mode from its name) runs it under any name.
#include "platform/host/programs.h"
#include "platform/host/host.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "model/messages.h"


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

// Bytes of a name the message quotes, at most.
constexpr size_t NAME_SHOWN = 64;

#ifndef DOSINT_ONE_PROGRAM
std::string_view base_name(const char* argv0)
{
    std::string_view name = argv0 ? argv0 : "";
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    return name;
}

// "filecount, openlist, ..."; with a width, broken into lines of at most
// that many columns.
std::string program_names(size_t width = 0)
{
    std::string names;
    size_t line = 0;
    for (const Program& program : PROGRAMS) {
        std::string item = std::string(program.name) + (&program + 1 == std::end(PROGRAMS) ? "" : ",");
        if (line > 0 && width && line + 1 + item.size() > width) {
            names += "\n";
            line = 0;
        } else if (line > 0) {
            names += " ";
            ++line;
        }
        names += item;
        line += item.size();
    }
    return names;
}

const Program* named(std::string_view name)
{
    for (const Program& program : PROGRAMS)
        if (name == program.name) return &program;
    return nullptr;
}

// bin/dosint started as itself.
int answer_as_dosint(int argc, char** argv)
{
    std::string_view option = argc > 1 ? argv[1] : "";
    if (option == "--version") {
        std::printf("dosint %s\n", DOSINT_VERSION);
    } else if (option == "--help") {
        std::printf("usage: PROGRAM [ARGUMENTS]   (PROGRAM: a link to dosint named as the program)\n"
                    "       dosint --help | --version\n"
                    "The Linux programs in one executable: started under a program's name, it\n"
                    "runs that program as one DOS process inside the modelled DOS machine that\n"
                    "DOSINT_MACHINE names (else the default machine), started under the DOS\n"
                    "path DOSINT_AS gives (else the one the shell writes for the current drive\n"
                    "and directory). Each program answers /?, --help and --version. The programs:\n"
                    "%s\n",
                    program_names(76).c_str());
    } else {
        std::fprintf(stderr, "dosint: run a program by its name, a link to dosint: %s (see dosint --help)\n",
                     program_names().c_str());
        return 2;
    }
    return host::output_written();
}

#endif

}  // namespace

int host::choose_program(int argc, char** argv)
{
#ifdef DOSINT_ONE_PROGRAM
    (void)argc;
    (void)argv;
    chosen = &PROGRAMS[0];
#else
    std::string_view name = base_name(argv[0]);
    chosen = named(name);
    if (!chosen && host::names_unitkill(name)) chosen = named("unitkill");
    if (!chosen && name == "dosint") return answer_as_dosint(argc, argv);
    if (!chosen) {
        // The name as every message shows what comes from outside: escaped, short.
        model::say("no program is called '" + model::shortened(name, NAME_SHOWN) + "'; run one by its name: " +
                   program_names());
        return 2;
    }
#endif
    dosint_program_help = chosen->help;
    return -1;
}

const host::ComTwin& host::chosen_com_twin() { return *chosen->com_twin; }

const char* host::chosen_help() { return *chosen->help; }

// The start-up calls the chosen program's main routine.
int program_main(int argc, char** argv) { return chosen->main(argc, argv); }
