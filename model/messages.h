// The one-line messages of a run or a command on standard error:
// "NAME: text", where NAME is the program's ("dosint" for the Linux
// programs, "dosmachine" for every dosmachine command), and the control
// bytes a text can carry from a machine or a name (a newline in a
// snapshot's facts, ESC in a directory name) are shown escaped, so that a
// message is always one line and never reaches the terminal as a command.
#pragma once
#include <string>
#include <string_view>

namespace model {

// The name in front of every message; "dosint" until set.
void set_program_name(std::string_view name);

// The text with its control bytes (00h to 1Fh, 7Fh) escaped as \xHH, as the
// reports show them: a newline is \x0A.
std::string printable(std::string_view text);

// The text cut to its first `keep` bytes (never within a UTF-8 sequence)
// and "..." when it is longer: a name a message quotes from outside (a
// program's own name, a path given) keeps the message short.
std::string shortened(std::string_view text, size_t keep);

// "NAME: text\n", the text printable.
std::string message_line(std::string_view text);
// That line on standard error.
void say(std::string_view text);

// The host's limits met with one line each, never a signal or a library's
// text: a file-size limit (ulimit -f) is a write that fails, as a full disk
// is, instead of SIGXFSZ; memory the host refuses (ulimit -v) ends the
// program with "NAME: not enough memory" and status 2, wherever it was
// asked for. Called once, first thing, by each program's main.
void meet_host_limits();

// The line that says memory ran out, and the end of the program with status
// 2; it allocates nothing.
[[noreturn]] void out_of_memory(std::string_view what);

}  // namespace model
