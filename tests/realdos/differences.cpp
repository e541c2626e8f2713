#include "tests/realdos/differences.h"

namespace realdos {

namespace {

// Empty: every run of every configuration prints on the model's 4.00 what it
// prints on MS-DOS 4.00. A difference found later goes here as
// {configuration, run, model_text, real_text, why}.
std::vector<KnownDifference> all() { return {}; }

}  // namespace

const std::vector<KnownDifference>& known_differences()
{
    static const std::vector<KnownDifference> d = all();
    return d;
}

const KnownDifference* known_difference(const std::string& configuration, const std::string& run)
{
    for (const KnownDifference& d : known_differences())
        if (d.configuration == configuration && d.run == run) return &d;
    return nullptr;
}

std::string as_real_dos_reports(const KnownDifference& d, const std::string& model_report)
{
    size_t at = model_report.find(d.model_text);
    if (at == std::string::npos) return "";
    return model_report.substr(0, at) + d.real_text + model_report.substr(at + d.model_text.size());
}

}  // namespace realdos
