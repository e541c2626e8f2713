#include "dosmachine/json.h"

#include "dosmachine/text.h"

namespace dosmachine {

nlohmann::ordered_json findings_json(const std::string& machine_dir, const std::vector<Finding>& findings)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Finding& f : findings)
        list.push_back({{"address", address_text(f.at)}, {"record", f.record}, {"finding", f.text}});
    return {{"schema", CHECK_SCHEMA}, {"machine", json_name(machine_dir)}, {"findings", list}};
}

std::string json_text(const nlohmann::ordered_json& document)
{
    // Should a byte that is not UTF-8 slip through, it is replaced, not fatal.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace dosmachine
