// dosmachine show: a machine's tables as a person reads them.
#pragma once
#include <ostream>
#include <string>

#include "dosmachine/view.h"
#include "model/machine.h"

namespace dosmachine {

// Writes the report. Damaged tables are reported where they are met; the
// walk goes on with the next table. Its bound is the stream's (ReportOut).
void show_machine(const model::Machine& machine, std::ostream& out);
void show_view(const MachineView& view, std::ostream& out);

// A field of the List of Lists as the report gives it: "0B1D", "0116:00CC",
// "512 bytes", "C:", "FFFF (none)".
std::string lol_value(const MachineView& view, const LolField& field);

// An SFT entry's owner as the report gives it: "0DEE (shell); orphan of the
// shell", "-" under DOS 2.
std::string sft_owner_text(const SftRecord& entry);

// What a memory block holds, as the report says it: "free memory",
// "program, PSP 0DEE", "environment of 0DEE".
std::string block_holds_text(const McbRecord& block);

}  // namespace dosmachine
