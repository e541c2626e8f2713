// What the DOSBox tests share: the one DOSBox start of every run of runs.txt,
// its directory, and the reading of what the runs left there.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

namespace dosbox_tests {

namespace fs = std::filesystem;

// Where snapshots lie on C:: the one taken at the prompt before the runs, and
// the two the runs take before and after the requests for help.
constexpr const char* SNAPSHOT_DIR = "SNAP";
constexpr const char* HELP_BEFORE_DIR = "HELPBEF";
constexpr const char* HELP_AFTER_DIR = "HELPAFT";
// And the two taken at the prompt after every run, before and after
// KEEPOPEN.COM stays resident with RES.DAT open.
constexpr const char* RESIDENT_BEFORE_DIR = "RESBEF";
constexpr const char* RESIDENT_AFTER_DIR = "RESAFT";

// The one DOSBox start, made before the first test.
class DosboxRuns : public ::testing::Environment {
public:
    static inline bool missing = false;
    static inline std::string failure;
    static inline fs::path dir;

    void SetUp() override;
    void TearDown() override;
};

#define SKIP_WITHOUT_DOSBOX()                                                                    \
    do {                                                                                         \
        if (DosboxRuns::missing) GTEST_SKIP() << "dosbox is not installed: DOSBox runs skipped"; \
        ASSERT_TRUE(DosboxRuns::failure.empty()) << DosboxRuns::failure;                         \
    } while (0)

std::string read_file(const fs::path& path);
std::string upper(std::string s);
std::string without_cr(std::string text);

// The KEY=VALUE lines of a run's results file (ID.RES).
std::map<std::string, std::string> read_results(const fs::path& file);

// An expected line as a pattern: {psp} and {parent} are the segments from the
// results file ({any}: any segment), and {eol} marks the end of a line that
// ends in blanks.
std::regex line_pattern(const std::string& line, const std::map<std::string, std::string>& results);

struct Command {
    int status;
    std::string out, err;
};

// A command of the build's bin/ with its output in files of the run's directory.
Command run_bin(const std::string& command, const std::string& environment = "");

// The snapshot imported: the machine DOSBox was, on Linux.
fs::path imported_snapshot();

}  // namespace dosbox_tests
