// The fuzzing of machines: machines of every version damaged at random
// (bytes flipped in DOS's tables, memory.bin or machine.toml cut short or
// rewritten, chains made to loop), and a program run on each, as the Linux
// program or as its .COM under `dosmachine run`, or one of dosmachine's
// reports (show, show --svg, show --json, check, check --json; the machine's
// directory at times named to break them), all built with AddressSanitizer
// and UndefinedBehaviorSanitizer. Every run must end by itself within its
// time, with status 0, 1 or 2 (2 with one line on standard error), with no
// sanitizer report, bounded output, nothing made outside the machine, and a
// report's output as tests/fuzz/report_forms.h says.
//
//   fuzz_machines --bin SANITIZED_BIN --com COM_DIR [--runs N | --seconds T]
//                 [--seed S] [--jobs J] [--keep DIR]       (J: one per processor)
//
// A run is its seed and number: "--seed S --only N" repeats it alone, and
// --keep keeps the machine of every failure.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/chains.h"
#include "model/layout.h"
#include "model/building.h"
#include "model/dos.h"
#include "model/versions.h"
#include "tests/fuzz/report_forms.h"
#include "tests/fuzz/toml_keys.h"
#include "tests/fuzz/fuzz_options.h"
#include "tests/support/child.h"
#include "tests/support/programs.h"

namespace fs = std::filesystem;
using Random = std::mt19937_64;

namespace {

constexpr int ASAN_STATUS = 86, UBSAN_STATUS = 87;
constexpr auto RUN_TIME = std::chrono::seconds(60);   // a run's bounds end it well before

using fuzz::Options;


std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A number below n. A pick among nothing (n = 0) would draw any 64-bit number.
uint64_t pick(Random& r, uint64_t n)
{
    if (n == 0) throw std::logic_error("a pick among nothing");
    return std::uniform_int_distribution<uint64_t>(0, n - 1)(r);
}

// A base machine as the builders make it, read back for damaging.
struct Base {
    fs::path dir;
    model::Config config;
    model::Layout layout;
    model::Memory memory;
    std::string toml;
};

// Records worth damaging, from the machine's own pointers.
std::vector<FarPtr> hot_places(const Base& b)
{
    const model::Memory& m = b.memory;
    FarPtr lol = b.config.list_of_lists;
    FarPtr shell = segment_record(b.config.shell_psp);
    std::vector<FarPtr> at = {field_at(lol, ListOfLists::first_mcb_seg), lol, ptr_add(lol, 0x10), ptr_add(lol, 0x20),
                              shell, field_at(shell, Psp::default_handles), Mcb::of_block(b.config.shell_psp),
                              segment_record(m.peek(shell, Psp::env_segment))};
    FarPtr sft = m.peek(lol, ListOfLists::first_sft_block);
    at.push_back(sft);
    at.push_back(m.peek(sft, SftBlock::next_block));
    at.push_back(m.peek(lol, ListOfLists::first_dpb));
    if (b.layout.lol_cds) at.push_back(m.peek(lol, *b.layout.lol_cds));
    model::walk_mcbs(m, m.peek(lol, ListOfLists::first_mcb_seg), [&](const model::McbBlock& block) {
        at.push_back(segment_record(block.seg));
        return at.size() < 80;
    });
    return at;
}

// One damage of the machine's files; returns what it did, for the report.
std::string damage(const Base& b, Random& r, model::Memory& m, size_t* memory_size, std::string& toml)
{
    std::vector<FarPtr> hot = hot_places(b);
    FarPtr lol = b.config.list_of_lists;
    FarPtr shell = segment_record(b.config.shell_psp);
    switch (pick(r, 10)) {
    case 0: case 1: case 2: case 3: {   // bytes flipped in the tables
        unsigned n = unsigned(1 + pick(r, 8));
        for (unsigned i = 0; i < n; ++i) {
            FarPtr at = ptr_add(hot[pick(r, hot.size())], uint16_t(pick(r, 0x40)));
            uint8_t v = m.peek8(at);
            m.poke8(at, pick(r, 2) ? uint8_t(v ^ (1 << pick(r, 8))) : uint8_t(pick(r, 256)));
        }
        return std::to_string(n) + " bytes flipped in the tables";
    }
    case 4:   // bytes anywhere in conventional memory
        for (int i = 0; i < 32; ++i) m.bytes[pick(r, 0xA0000)] = uint8_t(pick(r, 256));
        return "32 bytes changed anywhere";
    case 5:   // a chain made to loop
        switch (pick(r, 5)) {
        case 0: {   // an SFT block points at itself or back at the first
            FarPtr first = m.peek(lol, ListOfLists::first_sft_block);
            FarPtr block = pick(r, 2) ? first : m.peek(first, SftBlock::next_block);
            m.poke(block, SftBlock::next_block, first);
            if (pick(r, 2)) m.poke(block, SftBlock::entry_count, uint16_t(pick(r, 2) ? 0xFFFF : 0));
            return "a system file table block that loops";
        }
        case 1: {   // the device chain back to NUL
            FarPtr nul = ptr_add(lol, b.layout.lol_nul);
            FarPtr at = pick(r, 2) ? nul : m.peek(nul, DeviceHeader::next_device);
            m.poke(at, DeviceHeader::next_device, nul);
            return "a device chain that loops";
        }
        case 2: {   // the first DPB points at itself
            FarPtr dpb = m.peek(lol, ListOfLists::first_dpb);
            m.poke(dpb, b.layout.dpb_next, dpb);
            return "a drive parameter block chain that loops";
        }
        case 3:   // a handle table of 65535 handles anywhere
            m.poke(shell, Psp::handle_count, 0xFFFF);
            m.poke(shell, Psp::handle_table, FarPtr{uint32_t(pick(r, uint64_t(1) << 32))});
            return "the shell's handle table made huge and wild";
        default: {   // a memory block of a wild size
            FarPtr at = hot[pick(r, hot.size())];
            m.poke(at, Mcb::mcb_type, pick(r, 2) ? Mcb::MORE : Mcb::LAST);
            m.poke(at, Mcb::mcb_size, uint16_t(pick(r, 0x10000)));
            return "a memory block of a wild size";
        }
        }
    case 6:   // memory.bin cut short or made longer
        *memory_size = pick(r, 2) ? pick(r, MEMORY_IMAGE_BYTES) : MEMORY_IMAGE_BYTES + 1 + pick(r, 64);
        return "memory.bin of " + std::to_string(*memory_size) + " bytes";
    case 7:   // machine.toml cut short or a byte changed; an empty one grows a byte
        if (pick(r, 3) == 0) return fuzz::non_ascii_key(r, toml);
        if (toml.empty()) toml += char(pick(r, 256));
        else if (pick(r, 2)) toml.resize(pick(r, toml.size()));
        else toml[pick(r, toml.size())] = char(pick(r, 256));
        return "machine.toml cut or changed";
    case 8: {   // a fact of machine.toml changed
        static const char* lines[] = {"shell_psp = \"%04X\"", "list_of_lists = \"%04X:0026\"", "current_drive = \"%c\"",
                                      "drive_letters = %u", "sft_entry_size = %u"};
        unsigned which = unsigned(pick(r, 5));
        unsigned value = which == 2   ? unsigned('A' + pick(r, 26))
                         : which == 3 ? unsigned(pick(r, 256))
                         : which == 4 ? unsigned(16 + pick(r, 240))
                                      : unsigned(pick(r, 0x10000));
        char line[64];
        std::snprintf(line, sizeof line, lines[which], value);
        std::string key = std::string(lines[which]).substr(0, std::string(lines[which]).find(' '));
        size_t at = toml.find(key + " =");
        if (at == std::string::npos) toml = std::string(line) + "\n" + toml;
        else toml.replace(at, toml.find('\n', at) - at, line);
        return std::string("machine.toml: ") + line;
    }
    default:   // the shell's parent another PSP, or its environment emptied or moved
        if (pick(r, 2)) m.poke(shell, Psp::parent_psp, uint16_t(pick(r, 0x10000)));
        else if (pick(r, 2)) m.poke8(segment_record(m.peek(shell, Psp::env_segment)), 0);
        else m.poke(shell, Psp::env_segment, uint16_t(pick(r, 0x10000)));
        return "the shell's parent or environment changed";
    }
}

struct Program {
    std::string linux_name, com_name;
};

// Arguments of a program, plausible and otherwise.
std::vector<std::string> arguments(const std::string& name, Random& r)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", unsigned(pick(r, 0x10000)));
    if (name == "openlist") return pick(r, 2) ? std::vector<std::string>{hex} : std::vector<std::string>{};
    if (name == "handlemax") return {std::to_string(pick(r, 2) ? pick(r, 300) : pick(r, 70000))};
    if (name == "unitflag") {
        static const char* words[] = {"net", "phys", "join", "subst", "-net", "+phys", "bogus"};
        std::string drive = std::string(1, char('A' + pick(r, 26))) + ":";
        return pick(r, 3) ? std::vector<std::string>{drive, words[pick(r, 7)]} : std::vector<std::string>{drive};
    }
    if (name == "qualify") return {pick(r, 2) ? "C:\\DOS\\..\\X.TXT" : "CON"};
    return {};
}

struct Outcome {
    bool failed = false;
    std::string why;
    int status = -1;
};

// Runs the command with the machine, bounded in time, and judges the run.
Outcome run(const Options& o, const fs::path& work, const fs::path& machine, const std::vector<std::string>& argv)
{
    fs::path out = work / "out", err = work / "err";
    std::vector<std::string> env = test_support::environment_with(
        {"DOSINT_MACHINE=" + machine.string(), "ASAN_OPTIONS=exitcode=" + std::to_string(ASAN_STATUS) + ":detect_leaks=0",
         "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=" + std::to_string(UBSAN_STATUS)});
    // In work: what a run makes by a relative name lands there.
    test_support::ChildEnd end = test_support::run_child({argv, env, out, err, work}, RUN_TIME);
    if (!end.started) return {true, "cannot start " + argv[0]};
    if (end.timed_out) return {true, "did not end within 60 seconds"};
    int status = end.wstatus;
    std::string e = read_file(err);
    std::string first_line = e.substr(0, e.find('\n'));
    if (WIFSIGNALED(status)) return {true, "killed by signal " + std::to_string(WTERMSIG(status)) + ": " + first_line};
    int code = WEXITSTATUS(status);
    if (code == ASAN_STATUS || code == UBSAN_STATUS) return {true, "sanitizer report: " + e.substr(0, 2000)};
    if (code > 2) return {true, "exit status " + std::to_string(code) + ": " + first_line};
    size_t lines = size_t(std::count(e.begin(), e.end(), '\n'));
    if (code == 2 && lines != 1) return {true, "status 2 with " + std::to_string(lines) + " lines on standard error: " + e.substr(0, 500)};
    std::error_code ec;
    if (fs::file_size(out, ec) > model::RUN_OUTPUT_BOUND + 64) return {true, "standard output past the run's bound"};
    return {false, "", code};
}

// The second machine of a diff of two.
constexpr const char* OTHER = "other";

// Whatever lies in the work directory besides the machines and the run's
// own outputs was made outside the machine.
std::string made_outside(const fs::path& work, const fs::path& machine)
{
    for (auto& e : fs::directory_iterator(work)) {
        std::string n = e.path().filename().string();
        if (n != machine.filename().string() && n != OTHER && n != "out" && n != "err" && n != "PROGRAM.COM") return n;
    }
    return "";
}

class Fuzzer {
public:
    explicit Fuzzer(const Options& o) : o_(o) {}

    int go()
    {
        for (const test_support::ProgramName& p : test_support::linux_programs()) {
            std::error_code ec;
            if (!fs::exists(o_.bin / p.name, ec)) continue;
            programs_.push_back({p.name, p.dos_file});
        }
        if (programs_.empty() || !fs::exists(o_.bin / "dosmachine")) {
            std::fprintf(stderr, "fuzz_machines: no sanitized programs in %s\n", o_.bin.c_str());
            return 2;
        }
        if (!fuzz::have_xmllint()) {
            std::fprintf(stderr, "fuzz_machines: xmllint does not run (Debian's libxml2-utils: scripts/setup.sh)\n");
            return 2;
        }
        for (const model::DosVersion& v : model::VERSIONS) {
            if (!v.plan) continue;   // the versions the builder lays out
            Base b;
            b.dir = o_.scratch / ("base-" + std::to_string(v.major) + "." + std::to_string(v.minor));
            model::BuildOptions options;
            options.dos_major = v.major;
            options.dos_minor = v.minor;
            if (v.major >= 3) options.leftovers = {{model::Leftover::orphan, "C:\\REDIR.TXT"}};
            model::build_machine(b.dir, options);
            auto machine = model::Machine::open(b.dir);
            b.config = machine->config;
            b.layout = model::layout_for(b.config.dos_major, b.config.dos_minor, b.config.sft_entry_size);
            b.memory = machine->memory;
            b.toml = read_file(b.dir / "machine.toml");
            bases_.push_back(b);
        }
        o_.run_jobs([&](const fs::path& work, uint64_t number) {
            one(work, number);
            ++done_;
        });
        std::printf("fuzz_machines: %llu runs (%llu ended with status 0, %llu with 1, %llu with 2), %llu failures (seed %llu)\n",
                    (unsigned long long)done_.load(), (unsigned long long)by_status_[0].load(),
                    (unsigned long long)by_status_[1].load(), (unsigned long long)by_status_[2].load(),
                    (unsigned long long)failures_.count(), (unsigned long long)o_.seed);
        return failures_.count() ? 1 : 0;
    }

private:
    void one(const fs::path& work, uint64_t number)
    {
        Random r(o_.seed * 0x9E3779B97F4A7C15ull + number);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::path m = work / "m";
        std::string what = damaged(r, m);

        const Program& p = programs_[pick(r, programs_.size())];
        std::vector<std::string> argv;
        std::string way;
        const fuzz::ReportForm* report = nullptr;
        bool two = false;
        switch (pick(r, 5)) {
        case 0: case 1:
            way = "the Linux program " + p.linux_name;
            argv = {(o_.bin / p.linux_name).string()};
            break;
        case 2: case 3:
            way = "the emulated " + p.com_name;
            argv = {(o_.bin / "dosmachine").string(), "run", "--machine", m.string(), (o_.com / p.com_name).string()};
            break;
        default:
            report = &fuzz::report_forms()[pick(r, fuzz::report_forms().size())];
            way = "dosmachine " + report->name;
            if (pick(r, 2)) {
                fs::path named = work / fuzz::hostile_names()[pick(r, fuzz::hostile_names().size())];
                fs::rename(m, named);
                m = named;
            }
            argv = {(o_.bin / "dosmachine").string()};
            argv.insert(argv.end(), report->args.begin(), report->args.end());
            argv.push_back(m.string());
            if (report->twice && pick(r, 2)) {
                // Two different damaged machines, of any versions.
                fs::path other = work / OTHER;
                what += " | against another: " + damaged(r, other);
                argv.push_back(other.string());
                two = true;
            } else if (report->twice) {
                argv.push_back(m.string());
            }
        }
        if (!report)
            for (const std::string& a : arguments(p.linux_name, r)) argv.push_back(a);
        Outcome result = run(o_, work, m, argv);
        if (!result.failed && report && result.status != 2) {
            std::string fault = fuzz::judge_report(*report, result.status, work / "out", two);
            if (!fault.empty()) result = {true, fault};
        }
        if (!result.failed) {
            std::string outside = made_outside(work, m);
            if (!outside.empty()) result = {true, "made " + outside + " outside the machine"};
        }
        if (!result.failed) {
            ++by_status_[result.status];
            return;
        }
        std::string command;
        for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
        failures_.report(number, result.why, {{"machine", what}, {"run", command}}, m, "run",
                         " (damaged again by the run, as it left it)");
    }

    // A copy of a machine of any version at dir, damaged one to three times;
    // what was done, for the report.
    std::string damaged(Random& r, const fs::path& dir)
    {
        const Base& b = bases_[pick(r, bases_.size())];
        fs::copy(b.dir, dir, fs::copy_options::recursive);
        model::Memory memory = b.memory;
        size_t memory_size = MEMORY_IMAGE_BYTES;
        std::string toml = b.toml;
        std::string what;
        for (uint64_t d = 0, n = 1 + pick(r, 3); d < n; ++d) what += (d ? "; " : "") + damage(b, r, memory, &memory_size, toml);
        std::string bytes(memory.bytes.begin(), memory.bytes.end());
        bytes.resize(memory_size, '\xEE');
        write_file(dir / "memory.bin", bytes);
        write_file(dir / "machine.toml", toml);
        return what;
    }

    const Options& o_;
    std::vector<Program> programs_;
    std::vector<Base> bases_;
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> by_status_[3] = {};
    fuzz::Failures failures_{o_};
};

}  // namespace

int main(int argc, char** argv)
{
    return fuzz::fuzz_main("fuzz_machines", argc, argv, [](const Options& o) { return Fuzzer(o).go(); });
}
