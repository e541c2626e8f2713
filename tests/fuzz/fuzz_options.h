// What the fuzzers share: their command line, the runs it asks for, their
// scratch directory, and the report of a failure with its copy kept for later.
//
//   NAME --bin SANITIZED_BIN --com COM_DIR [--runs N | --seconds T]
//        [--seed S] [--only N] [--jobs J] [--keep DIR]       (J: one per processor)
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fuzz {

namespace fs = std::filesystem;

struct Options {
    fs::path bin, com, keep, scratch;
    uint64_t runs = 0, seconds = 0, seed = 1, only = ~uint64_t(0);
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());

    // Takes run after run from next, shared by the workers, while the options
    // want more (counting from the start of the fuzzing), and makes each by
    // its number: with --only, that one.
    void take_runs(std::atomic<uint64_t>& next, std::chrono::steady_clock::time_point started,
                   const std::function<void(uint64_t number)>& make) const
    {
        for (uint64_t n = next.fetch_add(1);; n = next.fetch_add(1)) {
            bool wanted = only != ~uint64_t(0) ? n == 0
                          : runs               ? n < runs
                                               : std::chrono::steady_clock::now() - started < std::chrono::seconds(seconds);
            if (!wanted) return;
            make(only != ~uint64_t(0) ? only : n);
        }
    }

    // Makes the runs on jobs threads at once, each thread in a scratch
    // directory of its own (scratch/jobN), as take_runs hands them out from
    // now on; returns when all have ended.
    void run_jobs(const std::function<void(const fs::path& work, uint64_t number)>& make) const
    {
        std::atomic<uint64_t> next{0};
        auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (unsigned j = 0; j < jobs; ++j)
            workers.emplace_back([&, work = scratch / ("job" + std::to_string(j))] {
                take_runs(next, started, [&](uint64_t number) { make(work, number); });
            });
        for (auto& w : workers) w.join();
    }

    // A copy of what failed as keep/name, said on standard output: links as
    // links, FIFOs made again (a copy would wait on them), a file past 1 GiB
    // as a sparse one of its size.
    void keep_copy(const fs::path& what, const std::string& name, const char* note = "") const
    {
        if (keep.empty()) return;
        fs::path kept = keep / name;
        std::error_code ec;
        fs::remove_all(kept, ec);
        fs::create_directories(kept, ec);
        for (auto it = fs::recursive_directory_iterator(what, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            fs::path there = kept / fs::relative(it->path(), what);
            fs::file_status st = it->symlink_status(ec);
            uint64_t size = fs::is_regular_file(st) ? fs::file_size(it->path(), ec) : 0;
            if (fs::is_symlink(st)) fs::copy_symlink(it->path(), there, ec);
            else if (fs::is_directory(st)) fs::create_directories(there, ec);
            else if (fs::is_fifo(st)) ::mkfifo(there.c_str(), 0644);
            else if (size > (uint64_t(1) << 30)) {
                std::ofstream(there).close();
                fs::resize_file(there, size, ec);
            } else if (fs::is_regular_file(st)) {
                fs::copy_file(it->path(), there, ec);
            }
        }
        std::printf("  kept in %s%s\n", kept.c_str(), note);
    }
};

// The failures of a fuzzing, counted and each said on standard output at
// once, whole, however many workers fail together.
class Failures {
public:
    explicit Failures(const Options& o) : o_(o) {}

    // "FAIL run N (--seed S --only N): WHY", a line "  LABEL: TEXT" for each
    // of about, and a copy of what as keep/KIND-SEED-N (Options::keep_copy).
    void report(uint64_t number, const std::string& why, const std::vector<std::pair<const char*, std::string>>& about,
                const fs::path& what, const std::string& kind, const char* note = "")
    {
        ++count_;
        std::lock_guard<std::mutex> lock(mutex_);
        std::printf("FAIL run %llu (--seed %llu --only %llu): %s\n", (unsigned long long)number,
                    (unsigned long long)o_.seed, (unsigned long long)number, why.c_str());
        for (const auto& [label, text] : about) std::printf("  %s: %s\n", label, text.c_str());
        o_.keep_copy(what, kind + "-" + std::to_string(o_.seed) + "-" + std::to_string(number), note);
        std::fflush(stdout);
    }

    uint64_t count() const { return count_; }

private:
    const Options& o_;
    std::atomic<uint64_t> count_{0};
    std::mutex mutex_;
};

// Reads the command line, makes the scratch directory, runs go and removes
// the scratch again. A wrong command line, or go throwing, is one line on
// standard error and status 2.
inline int fuzz_main(const char* name, int argc, char** argv, const std::function<int(const Options&)>& go)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], v = i + 1 < argc ? argv[++i] : "";
        try {
            if (v.empty()) throw std::invalid_argument("needs a value");
            if (a == "--bin") o.bin = fs::absolute(v);
            else if (a == "--com") o.com = fs::absolute(v);
            else if (a == "--keep") o.keep = fs::absolute(v);
            else if (a == "--runs") o.runs = std::stoull(v);
            else if (a == "--seconds") o.seconds = std::stoull(v);
            else if (a == "--seed") o.seed = std::stoull(v);
            else if (a == "--only") o.only = std::stoull(v);
            else if (a == "--jobs") o.jobs = unsigned(std::stoul(v));
            else throw std::invalid_argument("is not an option");
        } catch (const std::exception&) {
            std::fprintf(stderr, "usage: %s --bin DIR --com DIR [--runs N | --seconds T] [--seed S] [--only N] [--jobs J] [--keep DIR]\n",
                         name);
            return 2;
        }
    }
    if (o.bin.empty() || o.com.empty() || (!o.runs && !o.seconds && o.only == ~uint64_t(0)) || o.jobs == 0) {
        std::fprintf(stderr, "%s: --bin, --com and --runs or --seconds are needed\n", name);
        return 2;
    }
    std::string scratch = (fs::temp_directory_path() / (std::string("dosint-") + name + "-XXXXXX")).string();
    if (!mkdtemp(scratch.data())) return 2;
    o.scratch = scratch;
    int status = 2;
    try {
        status = go(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
    }
    std::error_code ec;
    fs::remove_all(o.scratch, ec);
    return status;
}

}  // namespace fuzz
