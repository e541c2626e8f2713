// The same configuration on the model's 4.00: a machine from dosmachine new
// (and leave) with the options that make what the setup made on real DOS,
// and every run made on it twice, by the Linux program and by the .COM under
// dosmachine run, each on its own copy of the machine.
#pragma once
#include <filesystem>
#include <vector>

#include "tests/realdos/configurations.h"
#include "tests/realdos/process.h"

namespace realdos {

struct ModelRun {
    Outcome host, emulated;
};

// The machine dir made for the configuration; throws with one line.
void make_model_machine(const Configuration& c, const fs::path& dir, const fs::path& bin);

// The DOS path COMMAND.COM passes to EXEC for a program the configuration
// types: "" for one it finds in the current directory, which the model
// writes by default; for one it finds through PATH, the directory of PATH
// and the file (C:\TOOLS\DOSINT\OPENLIST.COM), which the model is given.
std::string shell_dos_path(const Configuration& c, const std::string& program);

// Each run in order on copies of machine under scratch (host/, emulated/),
// started under the DOS path the shell writes (DOSINT_AS, dosmachine run --as).
std::vector<ModelRun> run_on_model(const Configuration& c, const fs::path& machine, const fs::path& scratch,
                                   const fs::path& bin);

// The DOS file of a program typed as name: FILECOUN.COM for filecount.
std::string com_file(const std::string& name);

}  // namespace realdos
