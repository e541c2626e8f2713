// Running the build's commands from the documents tests.
#pragma once

#include <string>
#include <vector>

#include "packaging/text_file.h"

namespace docs {

struct Ran {
    int status = -1;       // the exit status, -1 when it did not exit
    std::string output;    // standard output, standard error after it
};

// COMMAND run by /bin/sh, its standard input empty.
Ran run_command(const std::string& command);

using text_file::lines_of;
using text_file::read_file;

// Every page of docs/, as the build found them: "docs/json.md", ...
std::vector<std::string> doc_pages();

// The path of DOCUMENT ("README.md", "docs/json.md") in the source tree.
std::string source_path(const std::string& document);

// S in single quotes for the shell.
std::string shell_quoted(const std::string& s);

}  // namespace docs
