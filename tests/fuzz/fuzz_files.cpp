// The fuzzing of files: the create, open, write and close services (INT 21h
// 3Ch, 3Dh, 40h, 3Eh) on drives holding what a host directory can hold
// (links out of the drive and back to the machine, a hard link to a file
// outside, a FIFO, a read-only file, a file larger than DOS addresses, names
// in any case), on machines of every version, driven two ways:
// - operations at random given to fileops, once as the Linux program and
//   once as FILEOPS.COM emulated, each on its own copy of the machine: both
//   must end with the same status and output and leave the same drive and
//   the same memory (outside what is free);
// - the four functions with registers at random, from a .COM made for the
//   run, emulated.
// Every run must end by itself with status 0, 1 or 2 (2 with one line on
// standard error) and no sanitizer report; nothing outside the drive may be
// changed or made, nothing but the machine's two files may appear beside
// them, and a file larger than DOS addresses keeps its size unless a create
// cut it.
//
//   fuzz_files --bin SANITIZED_BIN --com FILEOPS_DIR [--runs N | --seconds T]
//              [--seed S] [--only N] [--jobs J] [--keep DIR]
// SANITIZED_BIN holds dosmachine and fileops, FILEOPS_DIR FILEOPS.COM.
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
#include <thread>

#include "model/dos.h"
#include "tests/fuzz/file_inputs.h"
#include "tests/fuzz/fuzz_options.h"
#include "tests/support/child.h"

using namespace fuzz_files;

namespace {

constexpr int ASAN_STATUS = 86, UBSAN_STATUS = 87;
constexpr auto RUN_TIME = std::chrono::seconds(60);

using fuzz::Options;

// Everything under dir as one text: names, kinds, sizes, modes and the bytes
// of small files; links are not followed.
std::string describe_tree(const fs::path& dir)
{
    std::map<std::string, std::string> all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::file_status st = it->symlink_status(ec);
        std::string d = std::to_string(int(st.type())) + " " + std::to_string(int(st.permissions()));
        if (fs::is_regular_file(st)) {
            uint64_t size = fs::file_size(it->path(), ec);
            d += " " + std::to_string(size) + (size < (1 << 20) ? " " + read_file(it->path()) : "");
        } else if (fs::is_symlink(st)) {
            d += " -> " + fs::read_symlink(it->path(), ec).string();
        }
        all[fs::relative(it->path(), dir).string()] = d;
    }
    std::string text;
    for (auto& [name, d] : all) text += name + ": " + d + "\n";
    return text;
}

struct Outcome {
    int status = -1;
    std::string out, err, failure;
};

// Runs argv with DOSINT_MACHINE set, its output in files of dir, killed at
// RUN_TIME; a failure says what went wrong.
Outcome run(const std::vector<std::string>& argv, const fs::path& machine, const fs::path& dir)
{
    std::string out = (dir / "out").string(), err = (dir / "err").string();
    std::vector<std::string> env = {"DOSINT_MACHINE=" + machine.string(),
                                    "ASAN_OPTIONS=detect_leaks=0:exitcode=" + std::to_string(ASAN_STATUS),
                                    "UBSAN_OPTIONS=halt_on_error=1:exitcode=" + std::to_string(UBSAN_STATUS)};
    // In dir: what a run makes by a relative name lands there.
    test_support::ChildEnd end = test_support::run_child({argv, env, out, err, dir}, RUN_TIME);
    if (!end.started) return {-1, "", "", "cannot start " + argv[0]};
    if (end.timed_out) return {-1, "", "", "did not end within 60 seconds"};
    int status = end.wstatus;
    Outcome o;
    o.out = read_file(out);
    o.err = read_file(err);
    if (WIFSIGNALED(status)) o.failure = "killed by signal " + std::to_string(WTERMSIG(status));
    else if ((o.status = WEXITSTATUS(status)) == ASAN_STATUS || o.status == UBSAN_STATUS) o.failure = "sanitizer report";
    else if (o.status > 2) o.failure = "exit status " + std::to_string(o.status);
    else if (o.status == 2 && std::count(o.err.begin(), o.err.end(), '\n') != 1) o.failure = "status 2 without one line";
    if (!o.failure.empty()) o.failure += ": " + o.err.substr(0, 1500);
    return o;
}

std::string without_cr(const std::string& s)
{
    std::string t;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) t += s[i];
    return t;
}

bool inside(const std::vector<model::LinearRange>& ranges, uint32_t a)
{
    for (auto r : ranges)
        if (a >= r.begin && a < r.end) return true;
    return false;
}

// memory.bin and what is free in it, from a machine that opens.
struct Image {
    model::ImageBytes bytes;
    std::vector<model::LinearRange> free;
};

std::optional<Image> image_of(const fs::path& m)
{
    try {
        auto machine = model::Machine::open(m);
        model::Dos dos(*machine);
        return Image{machine->memory.bytes, dos.arena().free_memory()};
    } catch (const model::MachineError&) {
        return std::nullopt;
    }
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// The first line where two descriptions differ, from each.
std::string first_difference(const std::string& a, const std::string& b)
{
    std::istringstream x(a), y(b);
    for (std::string l, m;;) {
        bool more_x = bool(std::getline(x, l)), more_y = bool(std::getline(y, m));
        if (!more_x && !more_y) return "";
        if (l != m || more_x != more_y) return "host \"" + l.substr(0, 200) + "\", emulated \"" + m.substr(0, 200) + "\"";
    }
}

// What one way of running left.
struct Left {
    Outcome outcome;
    std::string machine;   // the machine directory described, its root's path as ROOT
    std::optional<Image> image;
};

// One way of running on its own copy in root: the run, then what must hold
// whatever the program did. Returns a failure, or "".
// Machines are laid out one at a time: a new machine reads the process's
// umask by setting it, which would change the modes of what another thread
// makes meanwhile.
std::mutex laying_out;

std::string one_way(const Options& o, const fs::path& root, const Recipe& k, const std::vector<std::string>& args,
                    bool emulated, uint64_t most_written, Left* left)
{
    {
        std::lock_guard<std::mutex> one_at_a_time(laying_out);
        lay_out(root, k, o.com / "FILEOPS.COM");
    }
    fs::path m = root / "m";
    std::string outside = describe_tree(root / "outside");
    std::string own_files = read_file(m / "memory.bin") + read_file(m / "machine.toml");
    std::vector<std::string> top = names_in(m);
    std::vector<std::string> argv;
    if (emulated) argv = {(o.bin / "dosmachine").string(), "run", "--machine", m.string()};
    else argv = {(o.bin / "fileops").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    left->outcome = run(argv, m, root);
    if (!left->outcome.failure.empty()) return left->outcome.failure;
    if (describe_tree(root / "outside") != outside) return "the directory beside the machine changed";
    if (names_in(m) != top) return "the machine directory holds other names after the run";
    // A drive that leads back to the machine directory refuses the machine:
    // its own files stay as they were.
    if (k.back != 0 && read_file(m / "memory.bin") + read_file(m / "machine.toml") != own_files)
        return "the machine's own files changed through a drive that leads back to them";
    for (const std::string& n : names_in(root))
        if (n != "m" && n != "outside" && n != "out" && n != "err" && n != "RAW.COM") return "made " + n + " beside the machine";
    std::error_code ec;
    uint64_t big = fs::file_size(m / "drive_c" / "BIG.DAT", ec);
    if (k.big && k.back != 1 && !ec && big != BIG_SIZE && big > most_written)
        return "BIG.DAT is " + std::to_string(big) + " bytes: cut by something other than a create";
    left->machine = replaced(describe_tree(m), root.string(), "ROOT");
    left->image = image_of(m);
    if (k.key_damage) {
        // A key that is not ASCII: refused before the run, in one line.
        if (left->outcome.status != 2) return "a machine.toml key that is not ASCII not refused";
        if (left->outcome.err.find("not ASCII") == std::string::npos) return "refused for another reason: " + left->outcome.err;
        if (read_file(m / "memory.bin") + read_file(m / "machine.toml") != own_files) return "the refused machine's files changed";
    } else if (k.back == 0 && !left->image) {
        return "the machine does not open after the run";
    }
    return "";
}

// Both ways' memory agrees outside what is free before the run and after
// both.
std::string compare_memory(const Image& before, const Image& host, const Image& emulated)
{
    for (uint32_t a = 0; a < host.bytes.size(); ++a)
        if (host.bytes[a] != emulated.bytes[a] &&
            !(inside(before.free, a) && inside(host.free, a) && inside(emulated.free, a))) {
            char at[64];
            std::snprintf(at, sizeof at, "memory differs at %05X: host %02X, emulated %02X", a, host.bytes[a], emulated.bytes[a]);
            return at;
        }
    return "";
}

// One run: its recipe, its operations, both ways or the raw calls.
std::string one(const Options& o, const fs::path& work, uint64_t number, std::string* what)
{
    Random r(o.seed * 0x9E3779B97F4A7C15ull + number);
    Recipe k = recipe(r);
    bool raw = pick(r, 4) == 0;
    *what = describe(k);
    fs::remove_all(work);
    if (raw) {
        unsigned calls = 0;
        std::string program = raw_program(r, &calls);
        fs::create_directories(work / "emulated");
        write_file(work / "emulated" / "RAW.COM", program);
        *what += "; raw calls emulated";
        Left left;
        return one_way(o, work / "emulated", k, {(work / "emulated" / "RAW.COM").string()}, true, uint64_t(calls) * 0xFFFF, &left);
    }
    std::vector<std::string> ops = operations(r);
    uint64_t writes = 0;
    for (auto& op : ops) {
        *what += " " + op;
        writes += op[0] == 'w' ? 4096 : 0;
    }
    fs::create_directories(work / "host");
    fs::create_directories(work / "emulated");
    Left host, emulated;
    std::vector<std::string> com_ops = ops;
    com_ops.insert(com_ops.begin(), (o.com / "FILEOPS.COM").string());
    if (std::string f = one_way(o, work / "host", k, ops, false, writes, &host); !f.empty()) return "host: " + f;
    if (std::string f = one_way(o, work / "emulated", k, com_ops, true, writes, &emulated); !f.empty()) return "emulated: " + f;
    if (host.outcome.status != emulated.outcome.status)
        return "status " + std::to_string(host.outcome.status) + " on the host, " + std::to_string(emulated.outcome.status) +
               " emulated: " + host.outcome.err.substr(0, 300) + " | " + emulated.outcome.err.substr(0, 300);
    if (without_cr(host.outcome.out) != without_cr(emulated.outcome.out)) return "the output differs";
    // The two differ only in the name in front: dosmachine's, the programs' own.
    std::string emulated_err = replaced(emulated.outcome.err, "dosmachine: ", "dosint: ");
    if (replaced(host.outcome.err, (work / "host").string(), "ROOT") != replaced(emulated_err, (work / "emulated").string(), "ROOT"))
        return "standard error differs: " + host.outcome.err.substr(0, 300) + " | " + emulated.outcome.err.substr(0, 300);
    if (host.machine != emulated.machine) return "the machines differ after the run: " + first_difference(host.machine, emulated.machine);
    if (host.image && emulated.image) {
        fs::path fresh = work / "fresh";
        {
            std::lock_guard<std::mutex> one_at_a_time(laying_out);
            lay_out(fresh, k, o.com / "FILEOPS.COM");
        }
        std::optional<Image> before = image_of(fresh / "m");
        if (before) return compare_memory(*before, *host.image, *emulated.image);
    }
    return "";
}

class Fuzzer {
public:
    explicit Fuzzer(const Options& o) : o_(o) {}

    int go()
    {
        for (const char* needed : {"dosmachine", "fileops"})
            if (!fs::exists(o_.bin / needed)) throw std::runtime_error("no " + std::string(needed) + " in " + o_.bin.string());
        if (!fs::exists(o_.com / "FILEOPS.COM")) throw std::runtime_error("no FILEOPS.COM in " + o_.com.string());
        o_.run_jobs([&](const fs::path& work, uint64_t number) { one_run(work, number); });
        std::printf("fuzz_files: %llu runs, %llu failures (seed %llu)\n", (unsigned long long)done_.load(),
                    (unsigned long long)failures_.count(), (unsigned long long)o_.seed);
        return failures_.count() ? 1 : 0;
    }

private:
    void one_run(const fs::path& work, uint64_t number)
    {
        ++done_;
        std::string what, failure;
        try {
            failure = one(o_, work, number, &what);
        } catch (const std::exception& e) {
            failure = std::string("the fuzzer itself: ") + e.what();
        }
        if (failure.empty()) return;
        failures_.report(number, failure, {{"machine and operations", what}}, work, "files");
    }

    const Options& o_;
    std::atomic<uint64_t> done_{0};
    fuzz::Failures failures_{o_};
};

}  // namespace

int main(int argc, char** argv)
{
    return fuzz::fuzz_main("fuzz_files", argc, argv, [](const Options& o) { return Fuzzer(o).go(); });
}
