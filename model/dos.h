// The DOS of one run, over an open machine: the services of
// records/services.def as the host target calls them and as the emulator's
// INT 21h reaches them, and what the run may spend; its parts do the work,
// each of one subject.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/far_ptr.h"
#include "model/dos_drives.h"
#include "model/dos_files.h"
#include "model/dos_memory.h"
#include "model/dos_process.h"
#include "model/layout.h"
#include "model/machine.h"

namespace model {

// 16-bit registers as INT 21h sees them.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    bool carry = false;
};

// What one run may spend beyond the program's own work: links followed
// through DOS's chains by the model's services, and bytes written to standard
// output and error. Generous for the largest real report (systab over a
// system file table of 65,535 entries writes about 4 MB) and reached within
// seconds by a chain that loops.
constexpr uint64_t RUN_STEP_BOUND = 20'000'000;
constexpr uint64_t RUN_OUTPUT_BOUND = 16 * 1024 * 1024;
// Bytes a run may write to files on mounted drives: a program that writes
// in a loop fills no disk.
constexpr uint64_t RUN_FILE_BOUND = 64 * 1024 * 1024;

// The DOS of one run, over an open machine: the face of its parts, one per
// subject (processes, memory, files, drives and names), each in the header
// of its own.
class Dos {
public:
    explicit Dos(Machine& machine);
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    Processes& processes() { return processes_; }
    const Processes& processes() const { return processes_; }
    MemoryArena& arena() { return arena_; }
    const MemoryArena& arena() const { return arena_; }
    FileTables& files() { return files_; }
    const FileTables& files() const { return files_; }
    Drives& drives() { return drives_; }
    const Drives& drives() const { return drives_; }

    // The services of records/services.def, each with its row's signature:
    // what the host target calls, and the register handlers below. Each
    // hands the call to the part of its subject (files, drives), which says
    // what it does; the facts (get_list_of_lists, get_int_vector) and these
    // two are the face's own:
    // - display_string: the bytes from text up to the first '$', to standard output.
    // - true_name: the name read up to its NUL, the qualified name and its NUL
    //   written to the buffer on success only.
#define DOS_SERVICE(function, result, name, parameters, arguments) result name parameters;
#include "records/services.def"

    uint16_t get_version();                              // 30h: AL major, AH minor
    uint8_t get_oem();                                   // 30h: BH
    void set_int_vector(uint8_t n, FarPtr handler);      // 25h

    // The INT 21h dispatcher for the emulator: reads and sets registers.
    // Returns false when the program has ended (4Ch; exit status in
    // processes().exit_status()). An unknown function answers carry set,
    // AX = 1, and is named in one line on standard error, counted as the
    // program's output.
    bool int21(Regs& regs);

    // What the program writes to standard output and error (and the model's
    // notices) is held, in order, until release_output() writes it out: a
    // run writes it once the program has ended by itself, so that a run
    // stopped before (a bound, damaged tables) prints only its message. A
    // write the host refuses (a full disk) throws MachineError: the run then
    // writes nothing back, so no change lands that its report did not tell.
    void release_output();
    // Bytes for standard output (1) or error (2), counted against the run's
    // bound on output.
    void hold_output(int fd, std::string_view bytes);
    // The message of a run stopped from outside the program (a fault, a
    // bound): why, and before it the first function the model does not
    // provide when the program asked for one, since what follows such a
    // call is most often its consequence. One line.
    std::string stop_message(std::string_view why) const;

    // What the run spends against its bounds. One link of a chain followed,
    // or one slot looked at, is a step; past the run's bound the run stops
    // (MachineError). The walkers charge their links themselves when they
    // read through tables().
    void step(const char* chain, uint64_t links = 1) const;
    RunMemory tables() const;
    void spend_file_bytes(size_t bytes);

    Machine& machine() { return machine_; }
    const Machine& machine() const { return machine_; }
    Memory& memory() { return machine_.memory; }
    const Layout& layout() const { return layout_; }

private:
    // The register handlers of the rows of records/services.def; false: the
    // program has ended.
#define DOS_SERVICE(function, result, name, parameters, arguments) bool int21_##name(Regs&);
#define DOS_FUNCTION(function, name) bool int21_##name(Regs&);
#include "records/services.def"

    uint16_t max_function() const;
    FarPtr lol() const { return machine_.config.list_of_lists; }

    // What the run has spent of its bounds.
    struct Spent {
        uint64_t steps = 0;
        uint64_t output_bytes = 0;
        uint64_t file_bytes = 0;
    };

    Machine& machine_;
    Layout layout_;
    mutable Spent spent_;
    std::vector<std::pair<int, std::string>> held_output_;   // by stream, in order
    std::string unprovided_;                                  // the first function asked for and not provided
    // The parts, after the layout they read.
    Processes processes_;
    MemoryArena arena_;
    FileTables files_;
    Drives drives_;
};

}  // namespace model
