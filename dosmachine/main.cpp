// dosmachine: create, inspect and run modelled DOS machines.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dosmachine/command.h"
#include "dosmachine/text.h"
#include "emu/unicorn_version.h"
#include "model/messages.h"
#include "model/host_files.h"

namespace {

// "new, show, ... and run".
std::string command_names(CLI::App& app)
{
    std::string names;
    // An empty filter makes CLI11 return every registered subcommand; the overload without an
    // argument would return only those already parsed, and nothing has been parsed yet.
    std::vector<CLI::App*> commands = app.get_subcommands({});
    // The separator goes before each name: none before the first, " and " before the last, a comma
    // otherwise. Three commands give "a, b and c", in the order main added them.
    for (size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
    return names;
}

// The first word names the command; one that names none is refused here, with
// the commands, rather than as a word CLI11 did not expect.
void check_command_word(CLI::App& app, int argc, char** argv)
{
    if (argc < 2) throw std::runtime_error("no command given; the commands are " + command_names(app) + " (see --help)");
    std::string word = argv[1];
    // A word starting with a dash, such as --help or --version, is left to CLI11. An empty word
    // counts as a command name and is refused.
    if (word.empty() || word[0] != '-') {
        std::vector<CLI::App*> commands = app.get_subcommands({});
        if (std::none_of(commands.begin(), commands.end(), [&](CLI::App* c) { return c->get_name() == word; }))
            throw std::runtime_error("\"" + word + "\" is not a command; the commands are " + command_names(app) +
                                     " (see --help)");
    }
}

// What went to standard output and stayed in its buffers written out: a
// write that fails is the command's failure, said in one line.
int written_out(int status)
{
    std::cout.flush();
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return status;
    // The write that failed may have been an earlier one, its reason gone.
    model::say(std::string("standard output cannot be written") + (errno ? std::string(": ") + std::strerror(errno) : ""));
    return dosmachine::EXIT_REFUSED;
}

}  // namespace

int main(int argc, char** argv)
{
    model::set_program_name("dosmachine");
    model::meet_host_limits();
    CLI::App app{"Create, inspect and run modelled DOS machines", "dosmachine"};
    // The release, and the emulator it runs the .COM files on.
    app.set_version_flag("--version", "dosmachine " DOSINT_VERSION "\nbuilt with Unicorn " + emu::unicorn_version());
    app.require_subcommand(1);
    std::unique_ptr<dosmachine::Command> commands[] = {
        dosmachine::new_command(),   dosmachine::show_command(), dosmachine::leave_command(),
        dosmachine::import_command(), dosmachine::check_command(), dosmachine::diff_command(),
        dosmachine::run_command(),
    };
    for (auto& command : commands) command->add(app);
    try {
        check_command_word(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return written_out(app.exit(e));
    } catch (const CLI::ParseError& e) {
        model::say(dosmachine::host_text(e.what()) + " (see --help)");
        return dosmachine::EXIT_REFUSED;
    } catch (const std::exception& e) {
        // A name in the message (a directory's) must not make it two lines.
        model::say(dosmachine::host_text(e.what()));
        return dosmachine::EXIT_REFUSED;
    }
    int status = 0;
    for (auto& command : commands) status |= command->status();
    return written_out(status);
}
