// dosmachine check: where a machine's tables depart from what its DOS version holds.
#include "dosmachine/command.h"

#include "dosmachine/check.h"
#include "dosmachine/json.h"

namespace dosmachine {

namespace {

// CLI11 fills dir and json as it parses and then calls back into run(), so this object must
// outlive the parse that add() prepares.
struct CheckCommand : Command {
    std::optional<std::string> dir;
    bool json = false;
    int status_ = 0;

    int status() const override { return status_; }

    void add(CLI::App& app) override
    {
        auto* c = app.add_subcommand("check", "List where a machine's tables depart from what its DOS version holds");
        c->add_option("DIR", dir, DEFAULT_DIR_HELP);
        c->add_flag("--json", json, "The findings as JSON (schema dosint.check/1)");
        c->footer("One line per finding, with its address. Exit status 0: none; 1: some; 2: a machine it cannot read.");
        c->callback([this] { run(); });
    }

    void run()
    {
        std::filesystem::path named = machine_named(dir, "DIR");
        auto machine = model::Machine::open(named);
        std::vector<Finding> findings = check_machine(*machine);
        // False means the output was not cut; a ReportCut raised while writing is caught by
        // report(), which ends the text and throws MachineError.
        report([&](ReportOut& out) {
            if (json) {
                out.put(json_text(findings_json(named.string(), findings)) + "\n");
                return false;
            }
            for (auto& f : findings) out.text() << finding_line(f) << "\n";
            return false;
        });
        // Set last, because report() throws when the output was cut: status_ then stays 0 and the
        // exception alone carries the failure.
        status_ = findings.empty() ? 0 : 1;
    }
};

}  // namespace

std::unique_ptr<Command> check_command() { return std::make_unique<CheckCommand>(); }

}  // namespace dosmachine
