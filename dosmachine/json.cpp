#include "dosmachine/json.h"

#include <sstream>

#include "dosmachine/text.h"

namespace dosmachine {

nlohmann::ordered_json findings_json(const std::string& machine_dir, const std::vector<Finding>& findings)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Finding& f : findings)
        list.push_back({{"address", address_text(f.at)}, {"record", f.record}, {"finding", f.text}});
    return {{"machine", json_name(machine_dir)}, {"findings", list}};
}

nlohmann::ordered_json report_json(const std::string& machine_dir, const std::string& report)
{
    nlohmann::ordered_json out = {{"machine", json_name(machine_dir)}, {"summary", nlohmann::ordered_json::array()},
                                  {"sections", nlohmann::ordered_json::array()}};
    nlohmann::ordered_json* lines = &out["summary"];
    std::istringstream in(report);
    bool after_blank = false, first = true;
    for (std::string line; std::getline(in, line);) {
        if (first) {
            first = false;   // "Machine DIR", the name shown as text
        } else if (line.empty()) {
            after_blank = true;
        } else if (after_blank) {
            out["sections"].push_back({{"title", line}, {"lines", nlohmann::ordered_json::array()}});
            lines = &out["sections"].back()["lines"];
            after_blank = false;
        } else {
            lines->push_back(line.compare(0, 2, "  ") == 0 ? line.substr(2) : line);
        }
    }
    return out;
}

std::string json_text(const nlohmann::ordered_json& document)
{
    // Should a byte that is not UTF-8 slip through, it is replaced, not fatal.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace dosmachine
