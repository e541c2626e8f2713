// Keys that are not ASCII in machine.toml and MACHINE.TOM: TOML's bare keys
// are ASCII alone, so such a key is refused in one line by every reader of
// the file, before its parser sees it; quoted, in a string or a comment the
// same letters are TOML and accepted.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/model/helpers.h"
#include "tests/model/snapshots.h"

using namespace testing_model;

namespace {

size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

// Lines that make a machine.toml TOML refuses (a bare key of "xé", UTF-8,
// or of a byte of code page 437) and lines TOML accepts with the same bytes.
const char* const REFUSED[] = {
    "x\xC3\xA9 = 1",
    "\xC3\xA9 = 1",
    "x\x82 = 1",
    "[t\xC3\xA9]\nk = 1",
    "inline = { \xC3\xA9 = 1 }",
    "a.\xC3\xA9 = 1",
    "s = \"ok\" \xC3\xA9 = 2",
    "m = \"\"\"x\"\"\"\"\" \xC3\xA9 = 1",
};
const char* const ACCEPTED[] = {
    "\"x\xC3\xA9\" = 1",
    "'l\xC3\xA9' = 'x'",
    "# \xC3\xA9 in a comment",
    "future = \"\xC3\xA9 \\\" \xC3\xA9\"",
    "m = \"\"\"\n\xC3\xA9 \"\" \xC3\xA9\n\"\"\"",
    "l = '''\n\xC3\xA9 '' \xC3\xA9\n'''",
};

fs::path machine_with(const TempDir& t, const std::string& name, const std::string& line)
{
    fs::path dir = t / name;
    model::build_machine(dir, {});
    write_file(dir / "machine.toml", line + "\n" + read_file(dir / "machine.toml"));
    return dir;
}

TEST(TomlKeys, EveryReaderRefusesAKeyThatIsNotAsciiInOneLine)
{
    for (const char* line : REFUSED) {
        SCOPED_TRACE(line);
        TempDir t;
        fs::path bad = machine_with(t, "bad", line), good = t / "good";
        model::build_machine(good, {});
        std::string memory = read_file(bad / "memory.bin");
        const std::string q = "'" + bad.string() + "'";
        const std::string commands[] = {
            bin("dosmachine") + " show " + q,
            bin("dosmachine") + " show --json " + q,
            bin("dosmachine") + " check " + q,
            bin("dosmachine") + " diff '" + good.string() + "' " + q,
            bin("dosmachine") + " run --machine " + q + " " + bin("FILECOUN.COM"),
            "DOSINT_MACHINE=" + q + " " + bin("filecount"),
        };
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            Result r = sh(t, command);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(lines(r.err), 1u) << r.err;
            EXPECT_NE(r.err.find("machine.toml: line 1: a byte that is not ASCII outside a string"), std::string::npos)
                << r.err;
        }
        EXPECT_EQ(read_file(bad / "memory.bin"), memory);
    }
}

TEST(TomlKeys, TheSameLettersQuotedInAStringOrAfterACommentAreAccepted)
{
    for (const char* line : ACCEPTED) {
        SCOPED_TRACE(line);
        TempDir t;
        fs::path dir = machine_with(t, "m", line);
        Result show = dosmachine(t, "check '" + dir.string() + "'");
        EXPECT_EQ(show.status, 0) << show.err;
        Result run = sh(t, "DOSINT_MACHINE='" + dir.string() + "' " + bin("filecount"));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "FILES=30\n");
    }
}

TEST(TomlKeys, AnImportRefusesASnapshotWhoseFactsHoldSuchAKeyAndMakesNothing)
{
    for (const char* line : REFUSED) {
        SCOPED_TRACE(line);
        TempDir t;
        fs::path snap = model_snapshot(t / "snap", {5, 0});
        write_file(snap / "MACHINE.TOM", read_file(snap / "MACHINE.TOM") + line + "\n");
        Result r = dosmachine(t, "import '" + snap.string() + "' '" + (t / "made").string() + "'");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("MACHINE.TOM: line "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("a byte that is not ASCII outside a string"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(t / "made"));
    }
}

}  // namespace
