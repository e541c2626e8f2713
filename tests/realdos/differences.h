// Where the model's 4.00 still reports otherwise than MS-DOS 4.00 itself in
// the same configuration: each a known difference of the model's tables,
// stated as the text the model prints and the text real DOS prints in its
// place. The tier demands exactly that difference, so a difference mended
// in the model fails the tier until its entry here is taken away: the list
// only shrinks.
#pragma once
#include <string>
#include <vector>

namespace realdos {

struct KnownDifference {
    std::string configuration;   // its name in configurations.cpp
    std::string run;             // the run's id
    std::string model_text;      // what the model prints (its first place in the report)
    std::string real_text;       // what real DOS prints there instead
    std::string why;
};

// The entry for a run, or nullptr when the reports must agree.
const KnownDifference* known_difference(const std::string& configuration, const std::string& run);

// The model's report with the known difference put right: the report real
// DOS gives if nothing else differs. Empty when model_text is not in it.
std::string as_real_dos_reports(const KnownDifference& d, const std::string& model_report);

const std::vector<KnownDifference>& known_differences();

}  // namespace realdos
