// The builder's drive options: SUBST, JOIN, network drives and current
// directories laid out in the current directory structures of a built
// machine.
#pragma once
#include <string>
#include <vector>

#include "model/building.h"

namespace model {

// Lays out the SUBST, JOIN, network and current-directory options in the
// current directory structures of a built machine; returns the local
// directories ("C:\\WORK") they need to exist.
std::vector<std::string> lay_out_drive_mappings(Memory& memory, const Config& config, const BuildOptions& options);

}  // namespace model
