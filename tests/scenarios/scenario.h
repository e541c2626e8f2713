// A program scenario: a machine, a command line, and what must come of it.
// Every scenario runs twice, as the Linux build inside the model and as the
// real .COM under emulation against the same model; both runs must meet the
// expectations and agree with each other byte for byte.
#pragma once
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "records/records.h"
#include "model/building.h"

namespace scenario {

// The machine before the run, as the builder left it and the recipe changed it.
struct MachineState {
    model::Memory memory;
    model::Config config;
};

struct Result {
    std::string out;        // standard output, CR LF turned into LF
    std::string first_out;  // of the first run, when the scenario runs twice
    std::string err;        // standard error, likewise
    int status = -1;
    model::Memory before;   // memory.bin before and after the run
    model::Memory after;
    bool rewritten = false; // memory.bin replaced by the run (a new file)
    model::Config config;   // machine.toml of the run
    uint16_t program_psp = 0; // where EXEC puts the program on the machine before the run
};

struct Scenario {
    std::string name;
    std::string program;                      // Linux name; the .COM is its 8.3 twin
    std::vector<std::string> args;
    // The DOS path the program is started under (DOSINT_AS, dosmachine run
    // --as); empty: the one the shell writes for the current directory.
    std::string as;
    model::BuildOptions build;
    // A machine written from scratch instead of by a builder, as other tools
    // write one: memory.bin and machine.toml with only the format's keys.
    std::function<void(const std::filesystem::path& dir)> hand_made;
    std::function<void(MachineState&)> craft; // changes to the built machine
    // Arguments that depend on the machine, after args.
    std::function<std::vector<std::string>(const MachineState&)> args_from;
    std::optional<std::string> out;           // expected standard output
    // With 2, the program runs twice on the same machine; the expectations are
    // about the second run, and Result::first_out holds what the first printed.
    int runs = 1;
    std::optional<std::string> err;           // expected standard error
    int status = 0;
    // Stopped by the run bound: status 2, one line on standard error (worded
    // for each way of running), and memory.bin left as it was.
    bool stopped_by_bound = false;
    std::function<void(const Result&)> check; // further checks (memory afterwards)
};

// A command of its own (the program's path first), run with DOSINT_MACHINE
// naming machine and its output in files under scratch; CR LF turned into LF.
struct RunOutcome {
    std::string out, err;
    int status = -1;
};
RunOutcome run_command(const std::vector<std::string>& command, const std::filesystem::path& machine,
                       const std::filesystem::path& scratch);

// Scenarios register themselves from their files at start-up.
int add(std::vector<Scenario> scenarios);

// A scenario of program on a builder machine of the version, expecting
// nothing on standard error; its name is the program's, "_" and name.
Scenario program_scenario(const std::string& program, const std::string& name, uint8_t major, uint8_t minor);

// Helpers for recipes and checks.
constexpr uint16_t SPARE_SEGMENT = 0xC000;  // above conventional memory: no program or DOS block lies there
void poke_text(model::Memory& m, FarPtr at, std::string_view text);
void set_first_sft_block(MachineState& m, FarPtr block);
// A system file table block's header: its next pointer and its entry count.
void sft_block_header(MachineState& m, FarPtr at, FarPtr next, uint16_t count);
// A system file table block with entries of the version's size; names are
// given in FCB form (11 bytes); every entry gets reference count 1.
void craft_sft_block(MachineState& m, FarPtr at, FarPtr next, const std::vector<std::string>& names);
// The PSP of the program: where the model's EXEC puts it on the machine as it
// was before the run.
uint16_t program_psp(const Result& r);
std::vector<std::string> lines(const std::string& text);
std::string hex4(uint16_t value);   // four upper-case hexadecimal digits
std::vector<std::pair<uint32_t, uint32_t>> free_blocks(const model::Memory& m, const model::Config& c);
// After a program that writes nothing to DOS tables: memory.bin is left as it
// was, not even written again.
void expect_no_trace(const Result& r);
// Memory is as before but for blocks that were free, and those are free again
// (after a run that wrote something else back); nor do the ranges in also count.
void expect_as_before_but_free_blocks(const Result& r, const std::vector<std::pair<uint32_t, uint32_t>>& also = {});
// The drive parameter blocks DOS has not built yet (access flag FFh).
std::vector<std::pair<uint32_t, uint32_t>> unbuilt_dpbs(const model::Memory& m, const model::Config& c);
// After a program that writes nothing to DOS tables but asks DOS for drive
// parameter blocks, which DOS builds on that first access: as expect_no_trace,
// but for the blocks that were not built yet.
void expect_no_trace_but_built_dpbs(const Result& r);
FarPtr list_of_lists(const MachineState& m);
FarPtr first_sft_block(const MachineState& m);
FarPtr sft_entry_at(const MachineState& m, uint16_t index); // in the machine's own layout

}  // namespace scenario

namespace scenario {

// Current directory structures, in the machine's own layout: the places in
// the List of Lists by version, 81-byte entries in DOS 3 and 88 after.
struct CraftedCds {
    std::string path;
    uint16_t flags;
};
uint16_t cds_entry_size(uint8_t dos_major);
FarPtr cds_entry_at(const MachineState& m, uint16_t drive);   // no test of the count
uint16_t cds_flags(const model::Memory& memory, const model::Config& config, uint16_t drive);
// A table of its own at `at`, each entry zero but for its path and flags,
// which the List of Lists points to and counts.
void craft_cds_table(MachineState& m, FarPtr at, const std::vector<CraftedCds>& entries);

}  // namespace scenario
