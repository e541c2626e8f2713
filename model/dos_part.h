// What each part of a run's DOS works on: the machine, its version's layout,
// and the face (model/dos.h), through which a part reaches the other parts
// and the run's bounds.
#pragma once
#include <cstdint>

#include "records/far_ptr.h"
#include "model/layout.h"
#include "model/machine.h"

namespace model {

class Dos;
struct RunMemory;

class DosPart {
protected:
    explicit DosPart(Dos& dos);

    FarPtr lol() const { return machine_.config.list_of_lists; }
    // The run's metered reader of DOS's tables, and one step of its budget
    // (Dos::tables, Dos::step).
    RunMemory tables() const;
    void step(const char* chain, uint64_t links = 1) const;

    Dos& dos_;
    Machine& machine_;
    const Layout& layout_;
};

}  // namespace model
