// Snapshots as SNAPSHOT.COM leaves them, made in the model without the
// emulator: a builder machine with a program started (its PSP a child of the
// shell), its memory as MEMORY.BIN and its facts, snapshot_psp among them, as
// MACHINE.TOM.
#pragma once
#include <cstdio>

#include "model/machine_files.h"
#include "tests/model/helpers.h"

namespace testing_model {

// The snapshot directory `where`, of a machine of version v.
inline fs::path model_snapshot(const fs::path& where, Version v)
{
    fs::path machine = where.string() + ".machine";
    model::BuildOptions o;
    o.dos_major = v.major;
    o.dos_minor = v.minor;
    model::build_machine(machine, o);
    auto m = model::Machine::open(machine);
    model::Dos dos(*m);
    model::Process p = dos.processes().exec("C:\\SNAPSHOT.COM", " A:\\", machine / "SNAPSHOT.COM", nullptr);
    fs::create_directories(where);
    write_file(where / "MEMORY.BIN", std::string(m->memory.bytes.begin(), m->memory.bytes.end()));
    model::Config facts = m->config;
    facts.drives.clear();
    char psp[32];
    std::snprintf(psp, sizeof psp, "snapshot_psp = \"%04X\"\n", p.psp);
    write_file(where / "MACHINE.TOM", model::config_to_toml(facts) + psp);
    m.reset();
    fs::remove_all(machine);
    return where;
}

}  // namespace testing_model
