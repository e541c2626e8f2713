/*
 * Collects the build's list of pages, joins document names to the source tree, and runs shell
 * commands with what they print caught in temporary files. A caller quotes its paths with
 * shell_quoted before putting them in a command, since run_command hands its string to the shell
 * as it is.
 */
#include "tests/docs/commands.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace docs {

std::vector<std::string> doc_pages()
{
    std::vector<std::string> found;
    std::string list = DOC_PAGES;
    // DOC_PAGES separates its paths with '|'. The last one has no bar after it, so its end is the
    // list's, and from then lies one past the size, which ends the loop.
    for (size_t from = 0; from < list.size();) {
        size_t bar = list.find('|', from);
        if (bar == std::string::npos) bar = list.size();
        std::string path = list.substr(from, bar - from);
        found.push_back("docs/" + path.substr(path.rfind('/') + 1));
        from = bar + 1;
    }
    return found;
}

std::string source_path(const std::string& document)
{
    return std::string(SOURCE_DIR) + "/" + document;
}

std::string shell_quoted(const std::string& s)
{
    std::string q = "'";
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Ran run_command(const std::string& command)
{
    char out_name[] = "/tmp/docs-out-XXXXXX", err_name[] = "/tmp/docs-err-XXXXXX";
    int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot make a temporary file");
    close(out_fd);
    close(err_fd);
    // The parentheses make the redirections hold for the whole command, even one such as "a; b".
    std::string line = "(" + command + ") </dev/null >" + out_name + " 2>" + err_name;
    int status = std::system(line.c_str());
    Ran ran;
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.output = read_file(out_name) + read_file(err_name);
    std::remove(out_name);
    std::remove(err_name);
    return ran;
}

}  // namespace docs
