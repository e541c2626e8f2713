// The start-up: version rule, PSP, argument vector from the command tail and
// the environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosint/dos_services.h"
#include "runtime/runtime.h"
#include "tests/unit/fake_dos.h"

namespace {
// Written by program_main below and cleared in SetUp. A test may call start() several times:
// seen_args is replaced on each run that reaches program_main, while main_calls keeps adding up
// until a test sets it back to 0.
std::vector<std::string> seen_args;
int main_calls;
int main_status;
}  // namespace

// Takes the place of the main routine for rt_start. The arguments are copied into strings, so
// tests can still compare them after the run has ended, and the null pointer that must close argv
// is checked on each call.
int program_main(int argc, char** argv)
{
    ++main_calls;
    seen_args.assign(argv, argv + argc);
    EXPECT_EQ(argv[argc], nullptr);
    return main_status;
}

const char program_help[] = "usage: test\nTwo lines.\n";

namespace {

constexpr uint16_t PSP = 0x1000, ENV = 0x0F00;

class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        seen_args.clear();
        main_calls = 0;
        main_status = 0;
        fake::dos().psp = PSP;
        // The word at offset 0x2C of the PSP holds the segment of the environment, which is how
        // the start-up gets from PSP to ENV.
        fake::dos().poke16(far_ptr(PSP, 0x2C), ENV);
        environment({"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"}, "C:\\FILECOUN.COM");
        tail("");
    }
    // Lays out the command tail as DOS does: a length byte at 0x80, the text from 0x81, then a
    // carriage return that the length leaves out. Text and return must fit in the 127 bytes up to
    // the end of the PSP, so text may have at most 126 characters.
    void tail(const std::string& text)
    {
        fake::dos().poke8(far_ptr(PSP, 0x80), uint8_t(text.size()));
        fake::dos().poke_text(far_ptr(PSP, 0x81), text + "\r");
    }
    // Builds the block as zero-ended strings, one more zero byte, a count word of 1 and the
    // program path. {"A=1"} gives A=1, 00, 00, 01 00, path, 00; an empty list leaves a single zero
    // byte before the count.
    void environment(const std::vector<std::string>& strings, const std::string& path)
    {
        std::string block;
        for (const std::string& s : strings)
            block += s + '\0';
        block += '\0';
        // The explicit length 2 keeps the zero high byte of the count, at which a plain C string
        // would end.
        block += std::string("\x01\x00", 2) + path + '\0';
        fake::dos().poke_text(far_ptr(ENV, 0), block);
    }
    int start() { return fake::exit_status_of([] { rt_start(); }); }
};

TEST_F(StartUp, SetsVersionAndPspAndEndsWithMainsStatus)
{
    // The major version is in the low byte and the minor in the high byte: 0x03 is 3 and 0x1E is
    // 30.
    fake::dos().version = 0x1E03;  // 3.30
    main_status = 7;
    EXPECT_EQ(start(), 7);
    EXPECT_EQ(_osmajor, 3);
    EXPECT_EQ(_osminor, 30);
    EXPECT_EQ(_psp, PSP);
    EXPECT_EQ(main_calls, 1);
}

TEST_F(StartUp, DosOneGoesBackAtOnceWithoutOutput)
{
    // Only the low byte decides: 0x1901 is 1.25, still major version 1 despite its large high
    // byte.
    for (uint16_t version : {0x0000, 0x0001, 0x1901}) {
        SCOPED_TRACE(version);
        fake::dos().version = version;
        EXPECT_EQ(start(), 0xD1);  // the fake's mark for the DOS 1 return
        EXPECT_EQ(main_calls, 0);
        EXPECT_EQ(fake::dos().out + fake::dos().err, "");
    }
}

TEST_F(StartUp, ArgumentsFromTheCommandTail)
{
    struct Case {
        const char* tail;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {}},
        {" 9f", {"9f"}},
        {" C:  net\tphys ", {"C:", "net", "phys"}},
        {" \"two words\" x", {"two words", "x"}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        tail(c.tail);
        start();
        std::vector<std::string> expected = {"C:\\FILECOUN.COM"};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(seen_args, expected);
    }
}

// "/?" as the first argument is answered by the start-up, whose help ends the
// run with status 0 before the main routine; as the stand-in's console is not
// DOS's, its lines end in LF here (CR LF on DOS, through the same sink).
TEST_F(StartUp, HelpRequestIsAnsweredBeforeTheMainRoutine)
{
    struct Case {
        const char* tail;
        bool help;
    };
    const Case cases[] = {
        {" /?", true},     {" /? c: net", true}, {"\t/?  ", true}, {" \"/?\"", true},
        {" /?x", false},   {" c: /?", false},    {" -?", false},    {" /", false},
        {" ?", false},     {" //?", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        tail(c.tail);
        // SetUp runs once per test, not per case, so the count and the output are cleared here.
        main_calls = 0;
        // A nonzero status tells a run that reached program_main (5) from one ended by the help
        // (0).
        main_status = 5;
        fake::dos().out.clear();
        EXPECT_EQ(start(), c.help ? 0 : 5);
        EXPECT_EQ(main_calls, c.help ? 0 : 1);
        EXPECT_EQ(fake::dos().out, c.help ? "usage: test\nTwo lines.\n" : "");
    }
}

// The digit exception holds for the dash alone, and only directly after it: "-1" is a plain
// argument, but "/3" and "- 3" are switches.
TEST(SwitchForm, SlashOrDashWithoutADigit)
{
    struct Case {
        const char* argument;
        bool is_switch;
    };
    const Case cases[] = {
        {"/?", true},  {"/", true},  {"/x", true},   {"/3", true},  {"-", true},    {"-h", true},
        {"--help", true}, {"-?", true}, {"- 3", true}, {"-1", false}, {"-0", false}, {"3", false},
        {"+3", false}, {"d:", false}, {"?", false},  {"", false},   {" /?", false}, {"\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(rt_is_switch(c.argument), c.is_switch);
    }
}

TEST_F(StartUp, ProgramPathNeedsDosThree)
{
    fake::dos().version = 0x0B02;  // 2.11: no path after the environment
    start();
    // The argument vector keeps its first entry even without a path; it is then an empty string.
    ASSERT_EQ(seen_args.size(), 1u);
    EXPECT_EQ(seen_args[0], "");
    // The environment is the same as in the first run, so the version alone makes the path appear.
    fake::dos().version = 0x0003;
    start();
    EXPECT_EQ(seen_args[0], "C:\\FILECOUN.COM");
}

TEST_F(StartUp, ProgramPathAfterEveryShapeOfEnvironment)
{
    struct Case {
        const char* name;
        std::vector<std::string> strings;
    };
    const Case cases[] = {
        {"no strings: the closing zero byte alone", {}},
        {"one string", {"A=1"}},
        {"a one-letter string", {"A"}},
        {"strings", {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment(c.strings, "C:\\HANDLEMA.COM");
        start();
        EXPECT_EQ(seen_args.at(0), "C:\\HANDLEMA.COM");
    }
}

TEST_F(StartUp, EnvironmentWithoutItsClosingMarkGivesNoPath)
{
    // An environment full of text with no double zero byte within 32 KiB.
    fake::dos().poke_text(far_ptr(ENV, 0), std::string(0x9000, 'A'));
    // 0x9000 is 36864 bytes, more than the 32768 searched, so the text outlasts the search.
    start();
    EXPECT_EQ(seen_args.at(0), "");
}

}  // namespace
