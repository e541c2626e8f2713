// Runs every registered scenario on the host build and emulated, and checks
// both runs against the scenario and against each other.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "model/chains.h"
#include "model/session.h"
#include "tests/scenarios/scenario.h"
#include "tests/support/child.h"
#include "tests/support/programs.h"

namespace scenario {
namespace fs = std::filesystem;

namespace {

// Gives each scenario a DOS machine in a temporary directory, runs its program there as a Linux
// executable and under dosmachine, and compares the results. Scenario sources call add() while
// their statics are initialised, so the registry is full when main turns its entries into tests.
// TestBody builds and crafts one base machine, notes which PSP the program will get, then copies
// the base for each way, runs it and hands a Result to the scenario's check. Output, status and
// memory are compared across the two ways last, with the blocks that were free beforehand exempt
// from the memory comparison. The functions after the class help scenarios craft tables and check
// for traces.
std::vector<Scenario>& registry()
{
    // A function-local static is constructed on the first call, so add() may run from another
    // source's initialiser whatever order those run in.
    static std::vector<Scenario> all;
    return all;
}

const fs::path BIN = DOSINT_BIN_DIR;

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

model::Memory read_memory(const fs::path& dir)
{
    model::Memory m;
    std::string bytes = read_file(dir / "memory.bin");
    m.bytes.assign(bytes.begin(), bytes.end());
    return m;
}

// Drops a CR only when an LF follows directly: "a\r\r\nb" becomes "a\r\nb", and a lone CR or one
// at the very end stays.
std::string without_cr(std::string s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

// The emulated run's messages as the Linux program words them: the two
// differ only in the name in front, dosmachine's against the programs' own.
std::string with_host_prefix(const std::string& err)
{
    std::string out;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        // A last line without a newline runs to the end of the text. Adding 1 to npos would wrap
        // to 0 and start the scan over without end.
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        // The prefix is 12 characters long and is replaced only at the start of a line, so the
        // same word inside a message stays.
        if (line.rfind("dosmachine: ", 0) == 0)
            line.replace(0, 12, "dosint: ");
        out += line;
        at = end;
    }
    return out;
}

// The machine.toml keys a recipe may change, written back over the builder's.
void write_config(const fs::path& dir, const model::Config& c)
{
    // Starting from the parsed file keeps the keys that are not set below.
    toml::table t = toml::parse_file((dir / "machine.toml").string());
    t.insert_or_assign("dos_major", int64_t(c.dos_major));
    t.insert_or_assign("dos_minor", int64_t(c.dos_minor));
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", ptr_seg(c.list_of_lists), ptr_off(c.list_of_lists));
    t.insert_or_assign("list_of_lists", std::string(text));
    std::snprintf(text, sizeof text, "%04X", c.shell_psp);
    t.insert_or_assign("shell_psp", std::string(text));
    t.insert_or_assign("current_drive", std::string(1, c.current_drive));
    // When unset, whatever the file already says about this key stays.
    if (c.drive_letters)
        t.insert_or_assign("drive_letters", int64_t(*c.drive_letters));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the machine is opened again.
    std::ofstream(dir / "machine.toml") << t << "\n";
}

}  // namespace

// A run that does not end in five minutes is killed, so a hang fails the test
// instead of the suite.
RunOutcome run_command(const std::vector<std::string>& command, const fs::path& machine, const fs::path& scratch)
{
    // Runs that share a scratch directory share these two files, so their contents are read into
    // the outcome before returning.
    fs::path out_file = scratch / "stdout", err_file = scratch / "stderr";
    test_support::ChildEnd end = test_support::run_child(
        {command, test_support::environment_with({"DOSINT_MACHINE=" + machine.string()}), out_file, err_file},
        std::chrono::minutes(5));
    RunOutcome r;
    // The failure is recorded without throwing, so the caller carries on with a default outcome.
    if (!end.started) {
        ADD_FAILURE() << "cannot start " << command[0];
        return r;
    }
    // What a killed program had written is still collected below, which helps to see where it
    // hung.
    if (end.timed_out)
        ADD_FAILURE() << command[0] << " did not end";
    r.status = end.status();
    r.out = without_cr(read_file(out_file));
    r.err = without_cr(read_file(err_file));
    return r;
}

// The blocks that were free before the run, headers included: the only memory
// where the two ways of running may leave different bytes (the program's
// image, stack, heap and PSP lie there, and allocation splits the headers).
std::vector<std::pair<uint32_t, uint32_t>> free_blocks(const model::Memory& m, const model::Config& c)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    model::walk_mcbs(m, m.peek(c.list_of_lists, ListOfLists::first_mcb_seg), [&](const model::McbBlock& b) {
        // The range is half open and starts at the block's header: segment 1000h with size 20h
        // gives 10000h up to, but not including, 10210h.
        if (b.owner == Mcb::OWNER_FREE)
            ranges.push_back({uint32_t(b.seg) * 16, uint32_t(b.seg + 1 + b.size) * 16});
        return true;
    });
    return ranges;
}

namespace {

bool inside(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t a)
{
    for (auto [from, to] : ranges)
        if (a >= from && a < to)
            return true;
    return false;
}

void compare_memory(const model::Memory& host, const model::Memory& emulated,
                    const std::vector<std::pair<uint32_t, uint32_t>>& program_area)
{
    // A size mismatch leaves the function here; going on would index past the end of a shorter
    // emulated memory.
    ASSERT_EQ(host.bytes.size(), emulated.bytes.size());
    int reported = 0;
    // Stops after eight reported bytes, so one shifted table does not flood the log.
    for (uint32_t a = 0; a < host.bytes.size() && reported < 8; ++a) {
        if (host.bytes[a] == emulated.bytes[a])
            continue;
        if (!inside(program_area, a)) {
            ADD_FAILURE() << "memory differs at " << std::hex << a << ": host " << int(host.bytes[a])
                          << ", emulated " << int(emulated.bytes[a]);
            ++reported;
        }
    }
}

// Tells whether a file was replaced: a new file put at the same path has another inode, while
// writing in place keeps it. A file that cannot be examined gives 0.
ino_t inode(const fs::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The DOS path the program is started under: the scenario's, else the default.
std::string dos_path_of(const fs::path& machine, const std::string& com, const std::string& as)
{
    if (!as.empty()) return as;
    auto m = model::Machine::open(machine);
    model::Dos dos(*m);
    return model::default_dos_path(dos, com);
}

// The PSP the model's EXEC gives the program, on a copy of the machine.
uint16_t psp_of_exec(const fs::path& machine, const fs::path& scratch, const std::string& dos_path,
                     const std::string& com, const std::vector<std::string>& args)
{
    // EXEC works on a copy, so the base that both runs are copied from later is not touched.
    fs::copy(machine, scratch, fs::copy_options::recursive);
    auto m = model::Machine::open(scratch);
    model::Dos dos(*m);
    return dos.processes().exec(dos_path, model::command_tail(args), BIN / com, nullptr).psp;
}

// The DOS file of a program's name, as its row gives it.
std::string dos_file_name(const std::string& program)
{
    for (const test_support::ProgramName& p : test_support::PROGRAM_NAMES)
        if (program == p.name) return p.dos_file;
    // An unknown name yields this sentence in place of a file name, so the cause shows up in the
    // path of whatever fails next.
    return "(no row of programs/programs.txt names " + program + ")";
}

// One test object per registered scenario, holding its own copy of it. TestBody is overridden
// directly because the tests are registered at run time, not through the TEST macros.
class ScenarioTest : public ::testing::Test {
public:
    explicit ScenarioTest(Scenario s) : scenario_(std::move(s)) {}

    void TestBody() override
    {
        // The process id keeps test processes running side by side apart; a directory left by an
        // earlier process with the same id is removed first.
        fs::path root = fs::temp_directory_path() / ("dosint-scenario-" + std::to_string(getpid()) + "-" + scenario_.name);
        fs::remove_all(root);
        fs::create_directories(root);
        fs::path base = root / "machine";
        // A hand-made machine must be one that Machine::open accepts and must include
        // machine.toml, because the steps below open it and rewrite that file.
        if (scenario_.hand_made) {
            fs::create_directories(base);
            scenario_.hand_made(base);
        } else {
            model::build_machine(base, scenario_.build);
        }
        MachineState state;
        {
            // The block closes the machine before the same directory is opened again for the DOS
            // path.
            auto machine = model::Machine::open(base);
            state.memory = machine->memory;
            state.config = machine->config;
            if (scenario_.craft)
                scenario_.craft(state);
            // Only the crafted memory goes back through the machine; crafted configuration reaches
            // the disk through write_config below.
            machine->memory = state.memory;
            machine->save();
        }
        write_config(base, state.config);
        std::string com = dos_file_name(scenario_.program);
        const std::string dos_path = dos_path_of(base, com, scenario_.as);
        // The program's own file lies at its DOS path in both runs, when a
        // mounted drive holds its directory, so that what DOS finds when it
        // is opened is the same file.
        fs::path com_on_drive;
        // Only a full path on a configured drive qualifies. With "C:\TOOLS\X.COM" the drive is C
        // and the rest becomes "TOOLS/X.COM"; the letter is looked up exactly as written.
        if (auto drive = state.config.drives.find(dos_path[0]); dos_path.size() > 3 && dos_path.substr(1, 2) == ":\\" &&
                                                                drive != state.config.drives.end()) {
            std::string rest = dos_path.substr(3);
            for (char& ch : rest)
                if (ch == '\\') ch = '/';
            // Kept relative to the machine directory, because base and later each run's own
            // directory are put in front of it.
            com_on_drive = fs::path(drive->second) / rest;
            // Without that directory on the drive nothing is copied, and the emptied path also
            // turns off the time stamp step below.
            if (fs::is_directory((base / com_on_drive).parent_path()))
                fs::copy_file(BIN / com, base / com_on_drive, fs::copy_options::overwrite_existing);
            else
                com_on_drive.clear();
        }

        std::vector<std::string> args = scenario_.args;
        // These arguments are computed from the crafted state, so they can name values found only
        // there, such as the shell's PSP in hex.
        if (scenario_.args_from)
            for (const std::string& arg : scenario_.args_from(state))
                args.push_back(arg);
        // Comes after the program file and the arguments are settled, since both are part of what
        // EXEC is given. One probe serves both ways because they start from the same base.
        uint16_t exec_psp = psp_of_exec(base, root / "probe", dos_path, com, args);

        Result results[2];
        const char* ways[2] = {"host", "emulated"};
        for (int way = 0; way < 2; ++way) {
            SCOPED_TRACE(ways[way]);
            fs::path dir = root / ways[way];
            // Each way gets a fresh copy, so the emulated run never sees what the host run
            // changed.
            fs::copy(base, dir, fs::copy_options::recursive);
            if (!com_on_drive.empty())  // the same time stamp in both runs' directory entries
                fs::last_write_time(dir / com_on_drive, fs::last_write_time(base / com_on_drive));
            std::vector<std::string> command;
            // run_command sets only DOSINT_MACHINE, so the host program gets its DOS path through
            // env, while dosmachine takes it as --as. The host way starts the Linux executable,
            // the other the .COM file.
            if (way == 0 && !scenario_.as.empty())
                command = {"/usr/bin/env", "DOSINT_AS=" + scenario_.as, (BIN / scenario_.program).string()};
            else if (way == 0)
                command = {(BIN / scenario_.program).string()};
            else if (!scenario_.as.empty())
                command = {(BIN / "dosmachine").string(), "run", "--machine", dir.string(), "--as", scenario_.as,
                           (BIN / com).string()};
            else
                command = {(BIN / "dosmachine").string(), "run", "--machine", dir.string(), (BIN / com).string()};
            command.insert(command.end(), args.begin(), args.end());
            std::string first_out;
            // With two runs the second works on what the first left behind. Of the first, only the
            // standard output is kept.
            if (scenario_.runs == 2)
                first_out = run_command(command, dir, root).out;
            // Taken after any first run, so "rewritten" speaks of the last run alone, whereas
            // "before" is the crafted memory from ahead of both. That is why the two are tied
            // together below only for a single run.
            ino_t file_before = inode(dir / "memory.bin");
            RunOutcome r = run_command(command, dir, root);
            Result& result = results[way];
            result.first_out = first_out;
            result.out = r.out;
            result.err = way == 0 ? r.err : with_host_prefix(r.err);
            result.status = r.status;
            result.before = state.memory;
            result.config = state.config;
            result.after = read_memory(dir);
            result.rewritten = inode(dir / "memory.bin") != file_before;
            result.program_psp = exec_psp;
            // Only a run that changed what stays writes memory.bin.
            if (scenario_.runs == 1)
                EXPECT_EQ(result.rewritten, result.after.bytes != result.before.bytes);
            // An unset expectation is not checked here, but the outputs of the two ways must still
            // agree with each other.
            if (scenario_.out)
                EXPECT_EQ(result.out, *scenario_.out);
            // For such a scenario its own expected error text and status are ignored: status 2, a
            // single line of error output and unchanged memory are required instead. The wording
            // may differ between the ways, so it is not compared afterwards either.
            if (scenario_.stopped_by_bound) {
                EXPECT_EQ(result.status, 2);
                EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
                EXPECT_TRUE(result.after.bytes == result.before.bytes) << "a stopped run changed memory.bin";
            } else {
                if (scenario_.err)
                    EXPECT_EQ(result.err, *scenario_.err);
                EXPECT_EQ(result.status, scenario_.status) << "stderr: " << result.err;
            }
            if (scenario_.check)
                scenario_.check(result);
        }
        EXPECT_EQ(results[0].out, results[1].out) << "host and emulated output differ";
        if (!scenario_.stopped_by_bound)
            EXPECT_EQ(results[0].err, results[1].err) << "host and emulated error output differ";
        EXPECT_EQ(results[0].status, results[1].status);
        // The exempt ranges come from the memory before the runs, where the program's blocks were
        // still free.
        compare_memory(results[0].after, results[1].after, free_blocks(state.memory, state.config));
        // After a failure the base, the probe and both runs' machines stay on disk for inspection.
        if (!HasFailure())
            fs::remove_all(root);
    }

private:
    Scenario scenario_;
};

}  // namespace

Scenario program_scenario(const std::string& program, const std::string& name, uint8_t major, uint8_t minor)
{
    Scenario s;
    s.name = program + "_" + name;
    s.program = program;
    s.build.dos_major = major;
    s.build.dos_minor = minor;
    // An empty string demands that nothing is written to standard error; leaving it unset would
    // skip that check.
    s.err = "";
    return s;
}

// Returns a value only so that a namespace-scope constant can be initialised with the call, which
// registers the scenarios before main starts.
int add(std::vector<Scenario> scenarios)
{
    for (auto& s : scenarios)
        registry().push_back(std::move(s));
    return 0;
}

FarPtr list_of_lists(const MachineState& m) { return m.config.list_of_lists; }

FarPtr first_sft_block(const MachineState& m) { return m.memory.peek(list_of_lists(m), ListOfLists::first_sft_block); }

FarPtr sft_entry_at(const MachineState& m, uint16_t index)
{
    return find_sft_entry(m.memory, first_sft_block(m), index, sft_view(m.config.dos_major).entry_size);
}

void expect_no_trace(const Result& r)
{
    // Goes first because it reports the addresses of differing bytes. The whole-memory comparison
    // after it is stricter and also rejects changes inside free blocks.
    expect_as_before_but_free_blocks(r);
    EXPECT_TRUE(r.after.bytes == r.before.bytes) << "memory.bin changed";
    EXPECT_FALSE(r.rewritten) << "memory.bin written again";
}

std::vector<std::pair<uint32_t, uint32_t>> unbuilt_dpbs(const model::Memory& m, const model::Config& c)
{
    model::Layout l = model::layout_for(c.dos_major, c.dos_minor);
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    auto unbuilt = [&](FarPtr d) {
        // Null pointers are skipped, and an access byte of FFh marks a block as not yet built. One
        // reached both ways is listed twice, which does no harm because the ranges are only tested
        // for membership.
        if (d.raw && m.peek(d, l.dpb_access) == 0xFF) ranges.push_back({ptr_linear(d), ptr_linear(d) + l.dpb_size});
        return true;
    };
    // Those of the chain and those the drives' directory structures lead to.
    model::walk_dpbs(m, m.peek(c.list_of_lists, ListOfLists::first_dpb), l.dpb_next, unbuilt);
    model::walk_cds(m, c.list_of_lists, l, [&](uint8_t, FarPtr e) { return unbuilt(m.peek(e, CdsEntry::dpb)); });
    return ranges;
}

void expect_no_trace_but_built_dpbs(const Result& r)
{
    auto unbuilt = unbuilt_dpbs(r.before, r.config);
    // With nothing left to build, the strict check applies. Otherwise the listed blocks may change
    // too, and rewriting memory.bin is allowed.
    if (unbuilt.empty()) return expect_no_trace(r);
    expect_as_before_but_free_blocks(r, unbuilt);
}

void expect_as_before_but_free_blocks(const Result& r, const std::vector<std::pair<uint32_t, uint32_t>>& also)
{
    const model::Config& c = r.config;
    auto was_free = free_blocks(r.before, c);
    // Kept apart from was_free, since the extra ranges may change but are not blocks that must end
    // up free.
    auto may_change = was_free;
    may_change.insert(may_change.end(), also.begin(), also.end());
    int reported = 0;
    for (uint32_t a = 0; a < r.before.bytes.size() && reported < 8; ++a) {
        if (r.before.bytes[a] != r.after.bytes[a] && !inside(may_change, a)) {
            ADD_FAILURE() << "the run left a trace at " << std::hex << a;
            ++reported;
        }
    }
    // Every block in memory that was free is free again.
    uint16_t at = 0;
    model::ChainEnd end = model::walk_mcbs(r.after, r.after.peek(c.list_of_lists, ListOfLists::first_mcb_seg),
                                           [&](const model::McbBlock& b) {
        // Blocks are matched by where their header lies, so a free area may come back split
        // differently as long as each block starting in it has no owner.
        if (inside(was_free, uint32_t(b.seg) * 16))
            EXPECT_EQ(b.owner, Mcb::OWNER_FREE) << "block " << std::hex << b.seg << " still owned";
        return true;
    }, &at);
    EXPECT_NE(end, model::ChainEnd::broken) << "memory block chain broken at " << std::hex << at;
}

// Writes just the characters given, with no terminating zero or padding; a caller that needs a
// padded name must pass it padded.
void poke_text(model::Memory& m, FarPtr at, std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i)
        m.poke8(ptr_add(at, uint16_t(i)), uint8_t(text[i]));
}

void set_first_sft_block(MachineState& m, FarPtr block) { m.memory.poke(list_of_lists(m), ListOfLists::first_sft_block, block); }

// Writes the header and leaves the entries alone, so headers can be packed closer together than
// real entries would allow.
void sft_block_header(MachineState& m, FarPtr at, FarPtr next, uint16_t count)
{
    m.memory.poke(at, SftBlock::next_block, next);
    m.memory.poke(at, SftBlock::entry_count, count);
}

void craft_sft_block(MachineState& m, FarPtr at, FarPtr next, const std::vector<std::string>& names)
{
    uint16_t size = sft_view(m.config.dos_major).entry_size;
    sft_block_header(m, at, next, uint16_t(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        FarPtr entry = SftBlock::entry(at, uint16_t(i), size);
        // Clears the whole entry first, so bytes already in that memory do not show up as field
        // values.
        for (uint16_t b = 0; b < size; ++b)
            m.memory.poke8(ptr_add(entry, b), 0);
        m.memory.poke(entry, SftEntry::ref_count, 1);
        // The name is not cut to its field: a longer one would run over the bytes that follow.
        poke_text(m.memory, field_at(entry, sft_view(m.config.dos_major).name), names[i]);
    }
}

uint16_t program_psp(const Result& r) { return r.program_psp; }

std::string hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// A final newline adds no extra line: "a\nb\n" gives two lines, "a\n\n" gives "a" and an empty
// one, and empty text gives none.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

}  // namespace scenario

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Tests must be registered before RUN_ALL_TESTS. Each factory captures its own copy of the
    // scenario, and GoogleTest deletes the test object it returns.
    for (const scenario::Scenario& s : scenario::registry()) {
        ::testing::RegisterTest("Scenario", s.name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [s]() -> ::testing::Test* { return new scenario::ScenarioTest(s); });
    }
    return RUN_ALL_TESTS();
}
