// dosmachine check: where a machine's tables depart from what its DOS
// version itself would hold.
#pragma once
#include <string>
#include <vector>

#include "model/machine.h"

namespace dosmachine {

// One departure: where it is, the record it is in and what departs.
struct Finding {
    FarPtr at;
    std::string record;   // "List of Lists", "memory block", "SFT", "PSP", "CDS", "DPB", "device"
    std::string text;
};

// More findings than this come of tables that are mostly not what DOS holds:
// the report stops there with one finding (record "report") saying so.
constexpr unsigned MAX_FINDINGS = 10000;

// Reads the tables as the machine's version lays them out. A chain that is
// broken or loops is one finding, and its records past that point are not
// read (a chain that comes back to a record loops).
std::vector<Finding> check_machine(const model::Machine& machine);

// "SSSS:OOOO".
std::string address_text(FarPtr p);

// "SSSS:OOOO  record: text".
std::string finding_line(const Finding& finding);

}  // namespace dosmachine
