// Every program on MS-DOS 4.00 itself, booted in QEMU, beside the model's 4.00
// made the same: the reports agree line for line, apart from what masks.cpp
// lets differ; and a snapshot of each real machine, imported, has no
// findings of dosmachine check and prints every report exactly as real DOS
// printed it. FreeDOS, as it comes (7.10) and told VERSION=6.22, is held to
// the second: its snapshot imported, every report as FreeDOS printed it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "model/machine.h"
#include "tests/realdos/differences.h"
#include "tests/realdos/masks.h"
#include "tests/realdos/model_side.h"
#include "tests/realdos/qemu.h"
#include "tests/realdos/session.h"

namespace realdos {

namespace {

const fs::path BIN = DOSINT_BIN_DIR;
// QEMU machines booted at once.
constexpr unsigned PARALLEL_BOOTS = 4;

struct Booted {
    RealSession session;
    std::string error;   // one line when the session failed
};

// All configurations booted before the first test, a few at a time.
class Tier : public ::testing::Environment {
public:
    static inline std::string skipped;   // why the tier does not run
    static inline std::string failure;   // why it cannot run
    static inline std::string freedos_skipped;   // why FreeDOS's configurations do not run
    static inline fs::path dir;
    static inline std::map<std::string, Booted> outcomes;

    void SetUp() override
    {
        FoundSetup found = find_real_dos(BIN);
        if (!found.skipped.empty()) {
            skipped = found.skipped;
            std::cout << skipped << std::endl;
            return;
        }
        failure = found.failure;
        if (!failure.empty()) return;
        try {
            dir = make_scratch_directory();
        } catch (const RealDosError& e) {
            failure = e.what();
            return;
        }
        const RealDosSetup& setup = found.setup;
        freedos_skipped = found.freedos_skipped;
        if (!freedos_skipped.empty()) std::cout << freedos_skipped << std::endl;
        std::vector<Configuration> booted = configurations();
        if (freedos_skipped.empty())
            booted.insert(booted.end(), freedos_configurations().begin(), freedos_configurations().end());
        std::mutex lock;
        std::atomic<size_t> next{0};
        auto worker = [&] {
            for (size_t i; (i = next++) < booted.size();) {
                const Configuration& c = booted[i];
                Booted o;
                try {
                    o.session = run_on_real_dos(c, dir / c.name, setup);
                } catch (const std::exception& e) {
                    o.error = e.what();
                }
                std::lock_guard<std::mutex> g(lock);
                outcomes[c.name] = o;
            }
        };
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < PARALLEL_BOOTS; ++t) threads.emplace_back(worker);
        for (auto& t : threads) t.join();
        for (const auto& [name, o] : outcomes)
            std::cout << name << ": " << (o.error.empty() ? std::to_string(o.session.seconds) + " s on real DOS" : o.error)
                      << std::endl;
    }

    void TearDown() override
    {
        bool failed = ::testing::UnitTest::GetInstance()->Failed();
        for (const auto& [name, o] : outcomes) failed = failed || !o.error.empty();
        // REALDOS_KEEP keeps the disks, the real runs' texts (real/) and the
        // model's machines of a passing run too.
        const char* keep = std::getenv("REALDOS_KEEP");
        if (!dir.empty() && !failed && (!keep || !*keep)) fs::remove_all(dir);
        else if (!dir.empty()) std::cout << "the runs are kept in " << dir.string() << std::endl;
    }
};

#define SKIP_WITHOUT_REAL_DOS()                                           \
    do {                                                                  \
        if (!Tier::skipped.empty()) GTEST_SKIP() << Tier::skipped;        \
        ASSERT_TRUE(Tier::failure.empty()) << Tier::failure;              \
    } while (0)

std::string program_of(const Run& r) { return r.line.substr(0, r.line.find(' ')); }

class RealDos : public ::testing::TestWithParam<Configuration> {
protected:
    const RealSession& session()
    {
        const Booted& o = Tier::outcomes.at(GetParam().name);
        if (!o.error.empty()) throw std::runtime_error(o.error);
        return o.session;
    }
    fs::path work() const { return Tier::dir / GetParam().name; }
};

// One run's report on real DOS against one way of running it on a machine:
// with the masks (or, on the real machine's own snapshot, without), and with
// the model's known difference, if it has one for the run, put right first.
void expect_same_report(const Run& run, const RealRun& real, const Outcome& model, bool masks,
                        const KnownDifference* known = nullptr)
{
    std::string program = program_of(run);
    auto form = [&](const std::string& text) { return masks ? masked(program, text) : text; };
    // The known difference must still be there as listed.
    auto put_right = [&](const std::string& text, const std::string& real_text) {
        if (!known) return text;
        EXPECT_NE(form(text), form(real_text)) << "the model now agrees with real DOS here: take the entry ("
                                               << known->why << ") off the list in differences.cpp";
        std::string fixed = as_real_dos_reports(*known, text);
        EXPECT_NE(fixed, "") << "the model no longer prints what differences.cpp lists for this run (" << known->why
                             << ")";
        return fixed;
    };
    EXPECT_EQ(model.status, real.status) << model.err;
    if (run.channel == Channel::file) {
        std::string real_out = without_cr(real.out);
        EXPECT_EQ(form(put_right(without_cr(model.out), real_out)), form(real_out)) << "standard output";
        EXPECT_EQ(screen_form(model.err), real.screen) << "standard error, on the screen";
    } else {
        EXPECT_EQ(form(put_right(screen_form(model.out + model.err), real.screen)), form(real.screen)) << "the screen";
    }
}

TEST_P(RealDos, ReportsAgreeWithTheModel)
{
    SKIP_WITHOUT_REAL_DOS();
    const Configuration& c = GetParam();
    if (!c.model_made) GTEST_SKIP() << c.name << ": its runs are real DOS's alone; its snapshot is compared";
    const RealSession& s = session();
    fs::path machine = work() / "model";
    make_model_machine(c, machine, BIN);
    std::vector<ModelRun> model = run_on_model(c, machine, work() / "model-runs", BIN);
    for (size_t i = 0; i < c.runs.size(); ++i) {
        if (c.runs[i].real_only) continue;
        SCOPED_TRACE(c.runs[i].id + ": " + c.runs[i].line);
        const KnownDifference* known = known_difference(c.name, c.runs[i].id);
        {
            SCOPED_TRACE("Linux program");
            expect_same_report(c.runs[i], s.runs[i], model[i].host, true, known);
        }
        {
            SCOPED_TRACE("emulated .COM");
            expect_same_report(c.runs[i], s.runs[i], model[i].emulated, true, known);
        }
    }
}

// The snapshot imported into dir; for a version above 6, import says once
// that it reads the tables as 6.22's.
void import_snapshot(const RealSession& s, const fs::path& dir)
{
    fs::remove_all(dir);
    Outcome o = run_command({(BIN / "dosmachine").string(), "import", s.snapshot.string(), dir.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    uint8_t major = model::Machine::open(dir)->config.dos_major;
    if (major <= 6) EXPECT_EQ(o.err, "");
    else EXPECT_TRUE(o.err.find("6.22's layouts") != std::string::npos && std::count(o.err.begin(), o.err.end(), '\n') == 1)
        << o.err;
}

void expect_import_without_findings(const RealSession& s, const fs::path& work)
{
    fs::path imported = work / "imported";
    ASSERT_NO_FATAL_FAILURE(import_snapshot(s, imported));
    Outcome check = run_command({(BIN / "dosmachine").string(), "check", imported.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
}

void expect_real_reports_on_import(const Configuration& c, const RealSession& s, const fs::path& work)
{
    fs::path imported = work / "imported-runs";
    ASSERT_NO_FATAL_FAILURE(import_snapshot(s, imported));
    std::vector<ModelRun> runs = run_on_model(c, imported, work / "import-runs", BIN);
    for (size_t i = 0; i < c.runs.size(); ++i) {
        if (c.runs[i].real_only) continue;
        SCOPED_TRACE(c.runs[i].id + ": " + c.runs[i].line);
        {
            SCOPED_TRACE("Linux program");
            expect_same_report(c.runs[i], s.runs[i], runs[i].host, false);
        }
        {
            SCOPED_TRACE("emulated .COM");
            expect_same_report(c.runs[i], s.runs[i], runs[i].emulated, false);
        }
    }
}

// The resident program started as "KEEPOPEN C:\DATA.TMP >C:\TSR.LOG" from
// AUTOEXEC.BAT: TSR.LOG's entry is the shell's with one count, which is the
// program's handle 1. systab flags it and keeps it, run after run, and the
// file KEEPOPEN opens afterwards takes an entry of its own. Rows as the
// screen shows them (tabs expanded): name, size, attribute, handles, owner.
// A run of the configuration on real DOS; throws when it did not boot.
const RealRun& real_run(const std::string& configuration, const std::string& id)
{
    const Booted& o = Tier::outcomes.at(configuration);
    if (!o.error.empty()) throw std::runtime_error(o.error);
    for (const Configuration& c : configurations())
        for (size_t i = 0; c.name == configuration && i < c.runs.size(); ++i)
            if (c.runs[i].id == id) return o.session.runs[i];
    throw std::runtime_error(configuration + " has no run " + id);
}

TEST(RealDosResidentOutput, SystabKeepsItAndTheNextFileTakesAnotherEntry)
{
    SKIP_WITHOUT_REAL_DOS();
    auto run = [](const std::string& id) -> const RealRun& { return real_run("drivers_and_resident_output", id); };
    auto row = [](const std::string& screen, const std::regex& pattern, std::smatch* m) {
        std::istringstream in(screen);
        for (std::string r; std::getline(in, r);) {
            static std::string kept;
            kept = r;
            if (std::regex_match(kept, *m, pattern)) return true;
        }
        return false;
    };
    const std::regex kept(R"(TSR     \.LOG +[0-9]+ +[0-9A-F]{4} +1 +([0-9A-F]{4}) +\[ORPHAN\] \[HELD BY ([0-9A-F]{4})\])");
    std::string shell;
    for (const char* id : {"st", "stagain", "stother"}) {
        SCOPED_TRACE(id);
        std::smatch m;
        ASSERT_TRUE(row(run(id).screen, kept, &m)) << run(id).screen;
        EXPECT_NE(m[1].str(), m[2].str()) << "the owner is the shell, the holder the resident program";
        if (shell.empty()) shell = m[1].str();
        EXPECT_EQ(m[1].str(), shell);
    }
    std::smatch m;
    ASSERT_TRUE(row(run("stother").screen, std::regex(R"(OTHER   \.TMP +[0-9]+ +[0-9A-F]{4} +1 +([0-9A-F]{4}))"), &m))
        << run("stother").screen;
    EXPECT_NE(m[1].str(), shell) << "KEEPOPEN's own entry";
    EXPECT_EQ(run("ko").status, 0);
}

// DOS asks for the diskette when diskgeom turns from A: to E:, DRIVER.SYS's
// letter for the same drive: the harness answers, and the request is not
// taken for the program's standard error.
TEST(RealDosResidentOutput, DosRequestForTheDisketteIsAnsweredAndNotTheProgramsOwn)
{
    SKIP_WITHOUT_REAL_DOS();
    const RealRun& dg = real_run("drivers_and_resident_output", "rdg");
    EXPECT_EQ(dg.status, 0);
    EXPECT_EQ(dg.screen, "");
    EXPECT_NE(dg.out.find("Drive E:"), std::string::npos) << dg.out;
}

// The README's way to see what a resident program took, on MS-DOS 4.00:
// the two snapshots around KEEPOPEN, imported. dosmachine diff says it in at
// most 20 lines, and each change of the tables is the program's: its two
// blocks (its environment, and its 80h paragraphs under its name) and the
// free memory after them, its process (the shell its parent, its five
// inherited handles and the file's), the counts of the entries those five
// name (AUX once, CON three times, PRN once), RES.DAT's entry opened (34
// bytes) with it as owner; besides, only the shell's command tail, where
// the snapshots' commands were typed.
TEST(RealDosResident, DiffOfTheSnapshotsAroundItIsShort)
{
    SKIP_WITHOUT_REAL_DOS();
    const std::string name = "resident_between_snapshots";
    const Booted& o = Tier::outcomes.at(name);
    ASSERT_TRUE(o.error.empty()) << o.error;
    const Configuration* c = nullptr;
    for (const Configuration& k : configurations())
        if (k.name == name) c = &k;
    ASSERT_NE(c, nullptr);
    Volume home = home_volume(*c, Tier::dir / name);
    std::vector<std::string> machines;
    for (const char* snap : {"RESBEF", "RESAFT"}) {
        fs::path taken = Tier::dir / name / snap, machine = Tier::dir / name / (std::string("imported-") + snap);
        fs::create_directories(taken);
        for (const char* file : {"MEMORY.BIN", "MACHINE.TOM"}) copy_out_to(home, std::string(snap) + "/" + file, taken / file);
        Outcome i = run_command({(BIN / "dosmachine").string(), "import", taken.string(), machine.string()});
        ASSERT_EQ(i.status, 0) << i.err;
        machines.push_back(machine.string());
    }
    Outcome diff = run_command({(BIN / "dosmachine").string(), "diff", machines[0], machines[1]});
    ASSERT_EQ(diff.status, 1) << diff.err;
    EXPECT_LE(std::count(diff.out.begin(), diff.out.end(), '\n'), 20) << diff.out;

    char shell_text[5];
    std::snprintf(shell_text, sizeof shell_text, "%04X", unsigned(model::Machine::open(machines[0])->config.shell_psp));
    const std::string shell = shell_text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(diff.out, m, std::regex("\n  PSP ([0-9A-F]{4})  new: parent " + shell +
                                                          ", environment [0-9A-F]{4}, 6 handles open, program C:\\\\.*\\\\KEEPOPEN\\.COM\n")))
        << diff.out;
    const std::string p = m[1];
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"System file table", "  SFN 0  changed: handles ([0-9]+) -> ([0-9]+)"},
        {"System file table", "  SFN 1  changed: handles ([0-9]+) -> ([0-9]+)"},
        {"System file table", "  SFN 2  changed: handles ([0-9]+) -> ([0-9]+)"},
        {"System file table", "  SFN [0-9]+  opened: RES\\.DAT, 34 bytes, 1 handle, owner " + p + " \\(KEEPOPEN\\).*"},
        {"Memory control blocks", "  [0-9A-F]{4}  made: owner " + p + ", [0-9]+ paragraphs?, environment of " + p},
        {"Memory control blocks", "  [0-9A-F]{4}  made: owner " + p + ", 128 paragraphs, program, PSP " + p + ", name KEEPOPEN"},
        {"Memory control blocks", "  [0-9A-F]{4}  (new: [0-9]+ paragraphs free|changed: paragraphs [0-9]+ -> [0-9]+ free)"},
        {"Processes", "  PSP " + p + "  new: .*"},
        {"Processes", "  PSP " + shell + "  changed: command tail .*"},
    };
    const unsigned more[] = {1, 3, 1};   // the handles the program took of AUX, CON and PRN
    std::vector<int> found(changes.size(), 0);
    std::istringstream lines(diff.out);
    std::string heading;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  ", 0) != 0) {
            heading = line;
            continue;
        }
        if (heading == "Bytes that no table explains") continue;
        bool known = false;
        for (size_t i = 0; i < changes.size(); ++i) {
            std::smatch counts;
            if (heading != changes[i].first || !std::regex_match(line, counts, std::regex(changes[i].second))) continue;
            known = true;
            ++found[i];
            if (i < 3) EXPECT_EQ(std::stoul(counts[2]), std::stoul(counts[1]) + more[i]) << line;
        }
        EXPECT_TRUE(known) << "a change not of the program's:\n" << heading << "\n" << line << "\n" << diff.out;
    }
    EXPECT_EQ(found, std::vector<int>(changes.size(), 1)) << diff.out;
}

TEST_P(RealDos, SnapshotImportsWithoutFindings)
{
    SKIP_WITHOUT_REAL_DOS();
    expect_import_without_findings(session(), work());
}

TEST_P(RealDos, ReportsOnTheImportAreRealDosOwn)
{
    SKIP_WITHOUT_REAL_DOS();
    expect_real_reports_on_import(GetParam(), session(), work());
}

// FreeDOS, which the model does not lay out: its own snapshot is the
// machine its reports are held to.
class FreeDos : public RealDos {};

#define SKIP_WITHOUT_FREEDOS()                                                          \
    do {                                                                                \
        SKIP_WITHOUT_REAL_DOS();                                                        \
        if (!Tier::freedos_skipped.empty()) GTEST_SKIP() << Tier::freedos_skipped;      \
    } while (0)

// The kernel reports the version CONFIG.SYS gave it, else 7.10, and the
// snapshot carries it.
TEST_P(FreeDos, SnapshotIsOfTheVersionReported)
{
    SKIP_WITHOUT_FREEDOS();
    fs::path imported = work() / "version";
    ASSERT_NO_FATAL_FAILURE(import_snapshot(session(), imported));
    auto m = model::Machine::open(imported);
    const std::string& v = GetParam().version;
    EXPECT_EQ(int(m->config.dos_major), v.empty() ? 7 : std::stoi(v));
    EXPECT_EQ(int(m->config.dos_minor), v.empty() ? 10 : std::stoi(v.substr(v.find('.') + 1)));
}

TEST_P(FreeDos, SnapshotImportsWithoutFindings)
{
    SKIP_WITHOUT_FREEDOS();
    expect_import_without_findings(session(), work());
}

TEST_P(FreeDos, ReportsOnTheImportAreFreeDosOwn)
{
    SKIP_WITHOUT_FREEDOS();
    expect_real_reports_on_import(GetParam(), session(), work());
}

// Every .COM of the build is typed in some configuration (and SNAPSHOT in all).
TEST(RealDosRuns, EveryProgramRuns)
{
    for (const auto& entry : fs::directory_iterator(BIN)) {
        if (entry.path().extension() != ".COM" || entry.path().filename() == "SNAPSHOT.COM") continue;
        bool typed = false;
        for (const Configuration& c : configurations())
            for (const realdos::Run& r : c.runs) typed = typed || com_file(program_of(r)) == entry.path().filename();
        EXPECT_TRUE(typed) << entry.path().filename() << " is run in no configuration";
        for (const Configuration& c : freedos_configurations()) {
            bool on_freedos = false;
            for (const realdos::Run& r : c.runs) on_freedos = on_freedos || com_file(program_of(r)) == entry.path().filename();
            EXPECT_TRUE(on_freedos) << entry.path().filename() << " is not run in " << c.name;
        }
    }
}

// The list of known differences names runs that are typed, so that none
// stays on it unseen.
TEST(RealDosRuns, EveryKnownDifferenceNamesARun)
{
    for (const KnownDifference& d : known_differences()) {
        bool found = false;
        for (const Configuration& c : configurations())
            for (const realdos::Run& r : c.runs) found = found || (c.name == d.configuration && r.id == d.run);
        EXPECT_TRUE(found) << d.configuration << " has no run " << d.run;
        EXPECT_NE(d.model_text, d.real_text);
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, RealDos, ::testing::ValuesIn(configurations()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(FreeDos, FreeDos, ::testing::ValuesIn(freedos_configurations()),
                         [](const auto& info) { return info.param.name; });

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new Tier);

}  // namespace

}  // namespace realdos
