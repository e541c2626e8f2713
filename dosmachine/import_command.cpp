// dosmachine import: a machine made from a snapshot taken on a DOS.
#include "dosmachine/command.h"

#include "model/building.h"

namespace dosmachine {

namespace {

// The parser fills both strings before the callback reads them, so this object must live until
// parsing is done.
struct ImportCommand : Command {
    std::string snapshot_dir, dir;

    void add(CLI::App& app) override
    {
        auto* c = app.add_subcommand("import", "Make a machine from a snapshot that SNAPSHOT.COM took on a DOS");
        c->add_option("SNAPDIR", snapshot_dir, "Directory holding MEMORY.BIN and MACHINE.TOM (names in any case)")
            ->required();
        c->add_option("DIR", dir, "Machine directory to create (must not exist or be empty)")->required();
        c->footer("The snapshot's own process is ended as DOS ends a program, so the machine is at the prompt.");
        // All the work is done in the callback, which runs only when import is the subcommand
        // given; the paths go on as typed, and checking them is left to import_snapshot.
        c->callback([this] { model::import_snapshot(snapshot_dir, dir); });
    }
};

}  // namespace

std::unique_ptr<Command> import_command() { return std::make_unique<ImportCommand>(); }

}  // namespace dosmachine
