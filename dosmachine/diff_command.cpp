// dosmachine diff: what differs between two machines, table by table.
#include "dosmachine/command.h"

#include "dosmachine/diff.h"
#include "dosmachine/json_stream.h"

namespace dosmachine {

namespace {

// The parser writes the arguments into these members and the callback holds this, so the object
// must outlive the parse.
struct DiffCommand : Command {
    std::string a, b;
    bool json = false, bytes = false;
    // Set at the end of run(); it stays 0 if run() never gets that far.
    int status_ = 0;

    int status() const override { return status_; }

    void add(CLI::App& app) override
    {
        auto* c = app.add_subcommand("diff", "List what differs between two machines, table by table, then the bytes no table explains");
        c->add_option("A", a, "Machine directory: the one before")->required();
        c->add_option("B", b, "Machine directory: the one after")->required();
        c->add_flag("--json", json, "The differences as JSON (schema dosint.diff/1), the ranges of bytes and their areas with them");
        // Read by the text form alone: the JSON form writes both the ranges and the areas whether
        // or not this is given.
        c->add_flag("--bytes", bytes, "List each range of bytes no table explains, not a line per area");
        c->footer("One line per difference under the table's heading, then a line per area with bytes that no table "
                  "explains (how many bytes, in how many ranges); nothing when the machines agree. Exit status "
                  "0: the tables agree (bytes no table explains may still be listed); 1: they differ; 2: a machine "
                  "cannot be read.");
        c->callback([this] { run(); });
    }

    void run()
    {
        // Both sides are read before report() starts, so a machine that cannot be read fails
        // before any of the report is written.
        DiffSide before = read_side(machine_named(a, "A"));
        DiffSide after = read_side(machine_named(b, "B"));
        bool differ = false;
        report([&](ReportOut& out) {
            if (!json) {
                differ = write_diff(before, after, out.text(), bytes);
                // The text form is never cut short by its writer; the JSON form returns whether
                // its stream stopped at the size bound.
                return false;
            }
            JsonStream stream(out);
            differ = write_diff_json(a, b, before, after, stream);
            return stream.cut();
        });
        // From the tables alone: sides that differ only in unexplained bytes give 0, though the
        // report lists those bytes.
        status_ = differ ? 1 : 0;
    }
};

}  // namespace

std::unique_ptr<Command> diff_command() { return std::make_unique<DiffCommand>(); }

}  // namespace dosmachine
