// The JSON forms of dosmachine's reports (--json); their schemas are in
// docs/json.md.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dosmachine/check.h"

namespace dosmachine {

constexpr const char* CHECK_SCHEMA = "dosint.check/1";

// {"schema": "dosint.check/1", "machine": DIR, "findings": [{"address":
// "SSSS:OOOO", "record": ..., "finding": ...}, ...]}; DIR is the machine
// directory's name as given, through json_name.
nlohmann::ordered_json findings_json(const std::string& machine_dir, const std::vector<Finding>& findings);

// The document as text, indented by two; its strings are UTF-8 (DIR through
// json_name, DOS text through dos_text), so it always can be.
std::string json_text(const nlohmann::ordered_json& document);

}  // namespace dosmachine
