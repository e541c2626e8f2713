// dosmachine show: a machine's tables as text, as JSON or as a picture of memory.
#include "dosmachine/command.h"

#include "dosmachine/json_stream.h"
#include "dosmachine/memory_map.h"
#include "dosmachine/show.h"
#include "dosmachine/show_json.h"
#include "dosmachine/view.h"

namespace dosmachine {

namespace {

// Holds the options of show and, once they are parsed, picks one of three writers for the opened
// machine. The defaults matter: run tells whether a scale was asked for by comparing it with
// "log".
struct ShowCommand : Command {
    std::optional<std::string> dir;
    bool svg = false;
    bool json = false;
    std::string scale = "log";

    void add(CLI::App& app) override
    {
        auto* c = app.add_subcommand("show", "Print a machine's DOS tables: List of Lists, SFT, MCB chain, PSPs");
        c->add_option("DIR", dir, DEFAULT_DIR_HELP);
        c->add_flag("--svg", svg, "Draw the first MiB instead, as an SVG picture: blocks by owner, tables marked");
        c->add_flag("--json", json, "The tables as JSON, record by record (schema dosint.show/1)");
        c->add_option("--scale", scale,
                      "With --svg, how the bar is drawn: log keeps DOS's first tens of KiB readable (the default), "
                      "linear draws every byte the same height")
            ->type_name("{log,linear}")
            ->default_str("log");
        c->callback([this] { run(); });
    }

    void run()
    {
        // Conflicting options are refused before the machine is looked up or opened.
        if (svg && json) throw CLI::ValidationError("--json", "a picture or JSON: give --svg or --json, not both");
        if (scale != "log" && scale != "linear")
            throw CLI::ValidationError("--scale", "\"" + scale + "\" is not log or linear");
        // An explicit "--scale log" without --svg passes, since it cannot be told from the
        // default.
        if (!svg && scale != "log") throw CLI::ValidationError("--scale", "scales the picture: give --svg with it");
        std::filesystem::path named = machine_named(dir, "DIR");
        auto machine = model::Machine::open(named);
        // The lambda returns whether the output was cut. The text branch returns false because a
        // cut there leaves show_machine as a thrown ReportCut; the JSON branch has to ask its
        // stream, which records the cut instead.
        report([&](ReportOut& out) {
            if (svg) return write_svg(memory_map(*machine), out, scale == "linear" ? Scale::linear : Scale::log);
            if (!json) {
                show_machine(*machine, out.text());
                return false;
            }
            JsonStream stream(out);
            write_show_json(view_machine(*machine), stream);
            return stream.cut();
        });
    }
};

}  // namespace

std::unique_ptr<Command> show_command() { return std::make_unique<ShowCommand>(); }

}  // namespace dosmachine
