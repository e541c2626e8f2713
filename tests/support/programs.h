// The programs as their rows in programs/programs.txt name them, which the
// build writes out for the tests (program_names.inc, cmake/programs.cmake):
// each name a program runs under, in the rows' order. A test that runs every
// program takes them from here, so that a new program's row is enough for
// it to be run.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct ProgramName {
    const char* name;       // its name on Linux (bin/NAME), or on DOS for a program for DOS alone
    const char* program;    // the program it runs: programs/PROGRAM/, its help tests/help/PROGRAM.txt
    const char* dos_file;   // its DOS file: FILECOUN.COM
    bool on_linux;          // a Linux program too, not for DOS alone
};

inline constexpr ProgramName PROGRAM_NAMES[] = {
#include "program_names.inc"
};

// Every name a Linux program runs under: a program's own names and its
// second names (unitkill).
inline std::vector<ProgramName> linux_names()
{
    std::vector<ProgramName> names;
    for (const ProgramName& p : PROGRAM_NAMES)
        if (p.on_linux) names.push_back(p);
    return names;
}

// Each Linux program once, under its own name.
inline std::vector<ProgramName> linux_programs()
{
    std::vector<ProgramName> programs;
    for (const ProgramName& p : PROGRAM_NAMES)
        if (p.on_linux && std::string(p.name) == p.program) programs.push_back(p);
    return programs;
}

}  // namespace test_support
