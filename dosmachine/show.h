// dosmachine show: a machine's tables as a person reads them.
#pragma once
#include <ostream>

#include "model/model.h"

namespace dosmachine {

// Writes the report. Damaged tables are reported where they are met; the
// walk goes on with the next table.
void show_machine(const model::Machine& machine, std::ostream& out);

}  // namespace dosmachine
