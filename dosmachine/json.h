// The JSON forms of dosmachine's reports (--json).
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dosmachine/check.h"

namespace dosmachine {

// DIR is the machine directory's name as given, through json_name.
// {"machine": DIR, "findings": [{"address": "SSSS:OOOO", "record": ..., "finding": ...}, ...]}
nlohmann::ordered_json findings_json(const std::string& machine_dir, const std::vector<Finding>& findings);

// The report of show as {"machine": DIR, "summary": [lines], "sections":
// [{"title": heading, "lines": [lines]}, ...]}: its sections and lines as
// they are printed, the two blanks that indent a line taken off.
nlohmann::ordered_json report_json(const std::string& machine_dir, const std::string& report);

// The document as text; its strings are UTF-8 (DIR through json_name, the
// rest as the reports print it), so it always can be.
std::string json_text(const nlohmann::ordered_json& document);

}  // namespace dosmachine
