// dosmachine new: the options that say how a machine is laid out, and the
// machine they build.
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "dosmachine/command.h"

namespace dosmachine {

struct NewCommand : Command {
    std::string dir;
    std::string dos = "5.00";
    std::string files = "30";
    std::string lastdrive;
    std::vector<std::string> drives = {"A", "C"};
    std::string sft_entry_size;
    std::string floppies;
    std::string floppy_as = "A";
    std::vector<std::string> no_disk;
    std::vector<std::string> resident_files, leaked_files, orphan_files, redirected_files;
    std::vector<std::string> substs, joins, networks, current_dirs;
    bool umb = false, umb_linked = false, high = false;
    std::vector<std::string> resident_high;
    std::vector<std::string> devices, installs;
    std::vector<std::string> residents;
    std::string nested_shells = "0";
    std::string current_drive;

    void add(CLI::App& app) override;
    void run();
};

}  // namespace dosmachine
