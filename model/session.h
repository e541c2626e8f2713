// One run of a program in a machine, the same for both ways of running (the
// host target and `dosmachine run`): the machine opened under its lock, the
// program started as DOS EXEC starts it, and at the end either DOS
// termination and the machine written back in one step, or a stop with a
// one-line message and exit status 2 that writes nothing back.
//
// Only what stays is written back: memory.bin when some byte differs from
// before the run outside the memory free both before and after it (free
// memory blocks, headers included, and free system file table entries), so
// that a report leaves the machine's files alone; machine.toml when the
// run changed it (the current drive). A machine that cannot be written
// (a read-only directory) still serves a report whose only change is a drive
// parameter block DOS built on its first access (function 32h on a floppy
// never read): the next run builds it again from the same disk.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/dos.h"
#include "model/machine.h"

namespace model {

// How both ways of running start a program, so that host and emulated runs
// of one scenario see the same PSP: the command tail is each argument behind
// one blank (as the command interpreter passes it), and the DOS path is the
// one the command interpreter passes to EXEC for a program it found in the
// current directory: the current drive, its current directory as function
// 47h gives it and the 8.3 file name in upper case (C:\WORK\FILECOUN.COM;
// E:\FILECOUN.COM at the root of a SUBST drive E:). Its length after the
// environment decides where the program's PSP lands.
std::string command_tail(const std::vector<std::string>& args);
std::string default_dos_path(const Dos& dos, std::string_view file_name);

// A DOS path to pass to EXEC as given (dosmachine run --as, DOSINT_AS):
// empty when it is one, else why it is not.
std::string dos_path_refusal(std::string_view dos_path);

class RunSession {
public:
    // Opens the machine and takes its lock (a damaged machine throws
    // MachineError).
    explicit RunSession(const fs::path& machine_dir);

    // EXEC with the arguments as the command tail. dos_path empty: the
    // default DOS path of file_name; else dos_path exactly as given (refused
    // with a MachineError unless dos_path_refusal accepts it). With a .COM
    // image, the image is loaded.
    Process start(std::string_view file_name, std::string_view dos_path, const std::vector<std::string>& args,
                  const fs::path& program_file, const std::vector<uint8_t>* com_image);

    // The program ended by itself: termination, then what stays written back.
    // Returns the exit status, or 2 after the message when either fails (a
    // machine that cannot be written, such as a read-only directory).
    int finish(uint8_t status);

    Dos& dos() { return *dos_; }
    Machine& machine() { return *machine_; }
    const Process& process() const { return process_; }   // as start() made it

private:
    struct Changes {
        bool memory = false;           // outside what is free before and after
        bool beyond_rebuilt = false;   // and outside the blocks DOS rebuilds
    };
    Changes memory_changes();

    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Dos> dos_;
    Process process_;
    std::vector<LinearRange> free_before_;
    std::vector<LinearRange> unbuilt_before_;
};

// A run that cannot go on: standard output flushed, the message on standard
// error as model/messages.h writes it; returns the exit status 2. Nothing is written back.
int stop_run(std::string_view message);

}  // namespace model
