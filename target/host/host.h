// The host target: a Linux program that runs as a process inside a modelled
// DOS machine. main() opens the machine and starts the program as DOS EXEC
// does; the primitives forward every DOS call and memory access to the model.
#pragma once
#include <cstdint>
#include "model/model.h"

namespace host {

// The DOS of the running program; valid from start-up to exit.
model::Dos& dos();

// Memory accesses a run may make before it is taken to be looping.
constexpr uint64_t ACCESS_BOUND = 200'000'000;

}  // namespace host
