// dosmachine leave: a file left open on a machine as real machines end up.
#include "dosmachine/command.h"

#include "model/building.h"
#include "model/host_files.h"

namespace dosmachine {

namespace {

struct LeaveCommand : Command {
    std::optional<std::string> dir;
    std::string kind, dos_path;

    void add(CLI::App& app) override
    {
        auto* c = app.add_subcommand("leave", "Leave a file open on an existing machine as real machines end up");
        c->add_option("DIR", dir, DEFAULT_DIR_HELP);
        // Given two words, they are KIND and DOSPATH.
        c->positionals_at_end();
        c->add_option("KIND", kind,
                      "resident: a resident program (TSR) holds it open; leaked: a program that has ended "
                      "left it open; orphan: the shell opened it for a redirection and gave its handle slot back; "
                      "redirected: the output of a resident program started as TSR >DOSPATH")
            ->required()
            ->check(CLI::IsMember({"resident", "leaked", "orphan", "redirected"}));
        c->add_option("DOSPATH", dos_path, "The file, e.g. C:\\TSR.DAT, on a mounted drive (created if missing)")
            ->required();
        c->callback([this] { run(); });
    }

    void run()
    {
        auto machine = model::Machine::open(machine_named(dir, "DIR"));   // the machine's lock, as a run takes it
        machine->refuse_read_only_memory();
        // A leave refused on the way, or at its save, leaves no file made.
        model::MadeOnDrive made;
        model::leave_file(*machine, {*model::leftover_from_name(kind), dos_path}, &made);
        machine->save();
        made.keep();
    }
};

}  // namespace

std::unique_ptr<Command> leave_command() { return std::make_unique<LeaveCommand>(); }

}  // namespace dosmachine
