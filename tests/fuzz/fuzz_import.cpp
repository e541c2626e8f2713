// The fuzzing of imports: snapshots that SNAPSHOT.COM took on machines of
// every version, damaged at random (MEMORY.BIN cut short, made longer, bytes
// changed in DOS's tables and in the snapshot's own process; MACHINE.TOM cut,
// a byte changed, a key rewritten, dropped or given twice; the files renamed,
// doubled or made something else than a file), then imported by the sanitized
// dosmachine. A refused import ends with status 2 and one line on standard
// error ("dosmachine: ...", no control byte in it) and writes nothing, neither
// beside the machine directory nor into the snapshot; an accepted one makes
// the machine directory and nothing else, and `dosmachine check`, `dosmachine
// show` and a program run on it (as the Linux program or as its .COM) end by
// themselves with status 0, 1 or 2 (2 with one line) and no sanitizer report.
//
//   fuzz_import --bin SANITIZED_BIN --com COM_DIR [--runs N | --seconds T]
//               [--seed S] [--only N] [--jobs J] [--keep DIR]
//
// A run is its seed and number: "--seed S --only N" repeats it alone, and
// --keep keeps the damaged snapshot of every failure.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/chains.h"
#include "model/building.h"
#include "model/dos.h"
#include "model/versions.h"
#include "tests/fuzz/fuzz_options.h"
#include "tests/fuzz/toml_keys.h"
#include "tests/support/child.h"
#include "tests/support/programs.h"

namespace fs = std::filesystem;

namespace {

using Random = std::mt19937_64;
constexpr int ASAN_STATUS = 86, UBSAN_STATUS = 87;

uint64_t pick(Random& r, uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, n - 1)(r); }

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spill(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

// The names in a directory, sorted.
std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : " ") + n;
    return "[" + all + "]";
}

// What a command did: its status (-1 when a signal or the clock ended it),
// standard error, and the size of standard output.
struct Ran {
    int status = -1;
    std::string err, why;   // why: what went wrong with the run itself
    uintmax_t out_bytes = 0;
};

Ran spawn_and_wait(const std::vector<std::string>& argv, const fs::path& scratch, const std::string& machine)
{
    std::vector<std::string> env = test_support::environment_with(
        {"DOSINT_MACHINE=" + machine, "ASAN_OPTIONS=detect_leaks=0:exitcode=" + std::to_string(ASAN_STATUS),
         "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=" + std::to_string(UBSAN_STATUS)});
    fs::path out = scratch / "out", err = scratch / "err";
    Ran ran;
    test_support::ChildEnd end = test_support::run_child({argv, env, out, err}, std::chrono::seconds(60));
    if (!end.started) {
        ran.why = "cannot start " + argv[0];
        return ran;
    }
    if (end.timed_out) {
        ran.why = "did not end within 60 seconds";
        return ran;
    }
    int wstatus = end.wstatus;
    ran.err = slurp(err);
    std::error_code ec;
    ran.out_bytes = fs::file_size(out, ec);
    if (WIFSIGNALED(wstatus)) ran.why = "killed by signal " + std::to_string(WTERMSIG(wstatus));
    else ran.status = WEXITSTATUS(wstatus);
    if (ran.status == ASAN_STATUS || ran.status == UBSAN_STATUS) ran.why = "sanitizer report: " + ran.err.substr(0, 2000);
    else if (ran.status > 2) ran.why = "exit status " + std::to_string(ran.status);
    return ran;
}

// Status 0, 1 or 2, and a status 2 says why in one line.
std::string judged(const Ran& ran)
{
    if (!ran.why.empty()) return ran.why;
    size_t lines = size_t(std::count(ran.err.begin(), ran.err.end(), '\n'));
    if (ran.status == 2 && lines != 1) return "status 2 with " + std::to_string(lines) + " lines: " + ran.err.substr(0, 500);
    if (ran.out_bytes > model::RUN_OUTPUT_BOUND + 64) return "standard output past the run's bound";
    return "";
}

// A snapshot as SNAPSHOT.COM wrote it, for damaging.
struct Base {
    std::string memory, facts;
    model::Config config;
    uint16_t snapshot_psp = 0;
};

// Records worth damaging: DOS's tables and the two processes.
std::vector<uint32_t> hot_places(const Base& b)
{
    model::Memory m;
    std::copy(b.memory.begin(), b.memory.end(), m.bytes.begin());
    FarPtr lol = b.config.list_of_lists;
    std::vector<uint32_t> at = {ptr_linear(lol), ptr_linear(ptr_add(lol, uint16_t(-2))), ptr_linear(ptr_add(lol, 0x20))};
    for (uint16_t psp : {b.config.shell_psp, b.snapshot_psp}) {
        FarPtr p = segment_record(psp);
        at.push_back(ptr_linear(p));
        at.push_back(ptr_linear(field_at(p, Psp::handle_table)));
        at.push_back(ptr_linear(Mcb::of_block(psp)));
        at.push_back(ptr_linear(Mcb::of_block(m.peek(p, Psp::env_segment))));
    }
    at.push_back(ptr_linear(m.peek(lol, ListOfLists::first_sft_block)));
    model::walk_mcbs(m, m.peek(lol, ListOfLists::first_mcb_seg), [&](const model::McbBlock& block) {
        at.push_back(ptr_linear(segment_record(block.seg)));
        return at.size() < 60;
    });
    return at;
}

// A value for a key of the facts, of any shape.
std::string any_value(Random& r)
{
    static const char* shapes[] = {"\"0E\\nA9\"", "\"\\u001B[2J\\u0007\"", "\"\"", "\"FFFF\"", "\"0000\"", "\"0116:0026\"",
                                   "\"FFFF:FFFF\"", "\"Z\"", "-1", "0", "99999999999999999999", "7", "2", "3.5", "true",
                                   "[1, 2]", "{ C = \"drive_c\" }", "\"C\\u0000\""};
    if (pick(r, 3) == 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "\"%04X\"", unsigned(pick(r, 0x10000)));
        return hex;
    }
    return shapes[pick(r, std::size(shapes))];
}

const char* const KEYS[] = {"dos_major", "dos_minor", "list_of_lists", "shell_psp", "current_drive",
                            "drive_letters", "snapshot_psp", "sft_entry_size", "no_disk"};

// One damage of the snapshot's two files; returns what it did, for the report.
std::string damage(const Base& b, Random& r, std::string& memory, std::string& facts, int* files)
{
    switch (pick(r, 10)) {
    case 0: case 1: case 2: {   // bytes changed in the tables and the processes
        std::vector<uint32_t> hot = hot_places(b);
        unsigned n = unsigned(1 + pick(r, 8));
        for (unsigned i = 0; i < n && !memory.empty(); ++i) {
            size_t at = std::min<size_t>(hot[pick(r, hot.size())] + pick(r, 0x40), memory.size() - 1);
            memory[at] = pick(r, 2) ? char(memory[at] ^ (1 << pick(r, 8))) : char(pick(r, 256));
        }
        return std::to_string(n) + " bytes changed in the tables";
    }
    case 3:
        for (int i = 0; i < 32 && !memory.empty(); ++i) memory[pick(r, std::min<size_t>(memory.size(), 0xA0000))] = char(pick(r, 256));
        return "32 bytes changed anywhere";
    case 4:
        memory.resize(pick(r, 2) ? pick(r, memory.size()) : memory.size() + 1 + pick(r, 64), '\xEE');
        return "MEMORY.BIN of " + std::to_string(memory.size()) + " bytes";
    case 5:
        if (pick(r, 3) == 0) return "MACHINE.TOM: " + fuzz::non_ascii_key(r, facts);
        if (facts.empty()) return "MACHINE.TOM already empty";
        if (pick(r, 2)) facts.resize(pick(r, facts.size()));
        else facts[pick(r, facts.size())] = char(pick(r, 256));
        return "MACHINE.TOM cut or a byte changed";
    case 6: case 7: {   // a key rewritten, dropped or given twice
        std::string key = KEYS[pick(r, std::size(KEYS))];
        size_t at = facts.find(key + " =");
        size_t end = at == std::string::npos ? at : facts.find('\n', at);
        std::string line = key + " = " + any_value(r);
        unsigned how = unsigned(pick(r, 3));
        if (at == std::string::npos || how == 0) facts = line + "\n" + facts;
        else if (how == 1) facts.replace(at, end - at, line);
        else facts.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
        return std::string(how == 2 ? "dropped " : "MACHINE.TOM: ") + (how == 2 ? key : line);
    }
    case 8: {   // the snapshot's process: its parent, its PSP's first bytes, its block
        FarPtr psp = segment_record(b.snapshot_psp);
        uint32_t field = pick(r, 2) ? ptr_linear(field_at(psp, Psp::parent_psp)) : ptr_linear(Mcb::of_block(b.snapshot_psp));
        field += uint32_t(pick(r, 5));
        if (field < memory.size()) memory[field] = char(pick(r, 256));
        return "the snapshot's PSP or memory block changed";
    }
    default:
        *files = int(1 + pick(r, 5));
        return "the files: kind " + std::to_string(*files);
    }
}

// The snapshot's files as damaged; `files` says what else: 1 the names in
// lower case, 2 a second MEMORY.BIN in lower case, 3 MEMORY.BIN a
// directory, 4 MACHINE.TOM a link to /dev/zero, 5 MEMORY.BIN a FIFO.
void write_snapshot(const fs::path& snap, const std::string& memory, const std::string& facts, int files)
{
    fs::create_directories(snap);
    std::string memory_name = files == 1 ? "memory.bin" : "MEMORY.BIN", facts_name = files == 1 ? "machine.tom" : "MACHINE.TOM";
    if (files == 3) fs::create_directory(snap / memory_name);
    else if (files == 5) mkfifo((snap / memory_name).c_str(), 0644);
    else spill(snap / memory_name, memory);
    if (files == 2) spill(snap / "memory.bin", memory);
    if (files == 4) fs::create_symlink("/dev/zero", snap / facts_name);
    else spill(snap / facts_name, facts);
}

using fuzz::Options;

class ImportFuzzer {
public:
    explicit ImportFuzzer(const Options& o) : o_(o) {}

    int go()
    {
        for (const model::DosVersion& v : model::VERSIONS)
            if (v.plan) bases_.push_back(take_snapshot(v.major, v.minor));   // the versions the builder lays out
        o_.run_jobs([&](const fs::path& work, uint64_t number) { one(work, number), ++done_; });
        std::printf("fuzz_import: %llu imports (%llu accepted, %llu refused), %llu failures (seed %llu)\n",
                    (unsigned long long)done_.load(), (unsigned long long)accepted_.load(),
                    (unsigned long long)(done_.load() - accepted_.load()), (unsigned long long)failures_.count(),
                    (unsigned long long)o_.seed);
        return failures_.count() ? 1 : 0;
    }

private:
    // SNAPSHOT.COM run under dosmachine on a builder machine of the version.
    Base take_snapshot(uint8_t major, uint8_t minor)
    {
        fs::path machine = o_.scratch / ("base-" + std::to_string(major) + "." + std::to_string(minor));
        model::BuildOptions options;
        options.dos_major = major;
        options.dos_minor = minor;
        if (major >= 3) options.leftovers = {{model::Leftover::leaked, "C:\\LEAKED.TMP"}};
        model::build_machine(machine, options);
        fs::create_directory(machine / "drive_c" / "SNAP");
        Ran ran = spawn_and_wait({(o_.bin / "dosmachine").string(), "run", "--machine", machine.string(),
                                  (o_.com / "SNAPSHOT.COM").string(), "SNAP"},
                                 o_.scratch, machine.string());
        if (ran.status != 0) throw std::runtime_error("SNAPSHOT.COM failed on " + machine.string() + ": " + ran.err + ran.why);
        Base b;
        b.memory = slurp(machine / "drive_c" / "SNAP" / "MEMORY.BIN");
        b.facts = slurp(machine / "drive_c" / "SNAP" / "MACHINE.TOM");
        b.config = model::Machine::open(machine)->config;
        size_t at = b.facts.find("snapshot_psp = \"");
        if (at == std::string::npos || b.memory.size() != MEMORY_IMAGE_BYTES) throw std::runtime_error("a snapshot without its facts");
        b.snapshot_psp = uint16_t(std::stoul(b.facts.substr(at + 16, 4), nullptr, 16));
        return b;
    }

    void one(const fs::path& work, uint64_t number)
    {
        Random r(o_.seed * 0xD1B54A32D192ED03ull + number);
        const Base& b = bases_[pick(r, bases_.size())];
        std::string memory = b.memory, facts = b.facts, what;
        int files = 0;
        for (uint64_t d = 0, n = 1 + pick(r, 3); d < n; ++d) what += (d ? "; " : "") + damage(b, r, memory, facts, &files);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::path snap = work / "snap", m = work / "m";
        write_snapshot(snap, memory, facts, files);
        const std::vector<std::string> snap_before = listing(snap);

        Ran ran = spawn_and_wait({(o_.bin / "dosmachine").string(), "import", snap.string(), m.string()}, work, m.string());
        std::string failure = judged(ran);
        if (failure.empty() && ran.status == 1) failure = "an import ended with status 1";
        if (failure.empty() && listing(snap) != snap_before) failure = "the import changed the snapshot directory";
        bool memory_a_file = files != 3 && files != 5;
        if (failure.empty() && memory_a_file && slurp(snap / (files == 1 ? "memory.bin" : "MEMORY.BIN")) != memory)
            failure = "the import changed MEMORY.BIN";
        std::vector<std::string> beside = listing(work);
        if (failure.empty() && ran.status == 2) {
            if (ran.err.rfind("dosmachine: ", 0) != 0) failure = "a refusal without dosmachine's prefix: " + ran.err;
            else if (std::any_of(ran.err.begin(), ran.err.end() - 1, [](char c) { return c >= 0 && (c < 0x20 || c == 0x7F); }))
                failure = "a control byte in the refusal: " + ran.err;
            else if (beside != std::vector<std::string>{"err", "out", "snap"})
                failure = "a refused import left " + joined(beside);
        }
        if (failure.empty() && ran.status == 0) {
            ++accepted_;
            if (beside != std::vector<std::string>{"err", "m", "out", "snap"} ||
                listing(m) != std::vector<std::string>{"machine.toml", "memory.bin"})
                failure = "an accepted import left " + joined(beside) + " and in m " + joined(listing(m));
            else
                failure = use_machine(work, m, r);
        }
        if (!failure.empty()) failures_.report(number, failure, {{"snapshot", what}}, snap, "import");
    }

    // `check`, `show` and a program on the imported machine.
    std::string use_machine(const fs::path& work, const fs::path& m, Random& r)
    {
        // The argument a program takes, where it needs one.
        static const std::map<std::string, std::string> argument = {
            {"handlemax", "30"}, {"unitflag", "C:"}, {"qualify", "X.TXT"}};
        static const std::vector<test_support::ProgramName> programs = test_support::linux_programs();
        const test_support::ProgramName& p = programs[pick(r, programs.size())];
        std::vector<std::vector<std::string>> commands = {
            {(o_.bin / "dosmachine").string(), "check", m.string()},
            {(o_.bin / "dosmachine").string(), "show", m.string()},
            pick(r, 2) ? std::vector<std::string>{(o_.bin / p.name).string()}
                       : std::vector<std::string>{(o_.bin / "dosmachine").string(), "run", "--machine", m.string(),
                                                  (o_.com / p.dos_file).string()}};
        if (auto given = argument.find(p.name); given != argument.end()) commands.back().push_back(given->second);
        for (const auto& command : commands) {
            std::string failure = judged(spawn_and_wait(command, work, m.string()));
            if (!failure.empty()) return command[1] + " " + (command.size() > 2 ? command[2] : "") + ": " + failure;
        }
        return "";
    }

    const Options& o_;
    std::vector<Base> bases_;
    std::atomic<uint64_t> done_{0}, accepted_{0};
    fuzz::Failures failures_{o_};
};

}  // namespace

int main(int argc, char** argv)
{
    return fuzz::fuzz_main("fuzz_import", argc, argv, [](const Options& o) { return ImportFuzzer(o).go(); });
}
