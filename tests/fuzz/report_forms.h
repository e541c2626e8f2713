// dosmachine's reports as the fuzzing of machines runs them, and what their
// output must be on any machine, however damaged: text with one item a line
// and no control byte but the newline, a well-formed SVG document, JSON of
// the report's shape; a machine compared with itself, nothing.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

struct ReportForm {
    std::string name;                // "show --svg"
    std::vector<std::string> args;   // after dosmachine, before the machine
    bool twice = false;              // the machine given twice (diff with itself)
};

const std::vector<ReportForm>& report_forms();

// Machine directory names that a report must carry whole and on one line.
const std::vector<std::string>& hostile_names();

// Whether xmllint (Debian's libxml2-utils), which judges the pictures, runs.
bool have_xmllint();

// What is wrong with what the form printed in a run that ended with this
// status (0 or 1; 2 is a refusal, judged elsewhere); "" when nothing is.
// A diff of two different machines (two) is judged as any report: its lines
// and shape, the status as its tables differ, not that nothing differs.
std::string judge_report(const ReportForm& form, int status, const std::filesystem::path& out, bool two = false);

}  // namespace fuzz
