// The run time's formatted output, conversions and string helpers.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/runtime.h"
#include "tests/unit/fake_dos.h"

namespace {

class Format : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    std::string& out() { return fake::dos().out; }
};

TEST_F(Format, ConversionsThePrograms_use)
{
    struct Case {
        const char* name;
        std::function<void()> print;
        const char* expected;
    };
    FarPtr text = far_ptr(0x2000, 0x0010);
    // The explicit length keeps the zero byte inside the std::string, so the far string has its
    // terminator in memory.
    fake::dos().poke_text(text, std::string("CONFIG  SYS\0", 12));
    FarPtr path = far_ptr(0x2000, 0x0100);
    fake::dos().poke_text(path, std::string("D:\\WORK\0", 8));
    // Without l, a number is taken as its low 16 bits: 0xFFFF prints as -1 with %d, and 65556 as
    // 20 with %u. The values under l are cast to 32-bit types so that each argument has the width
    // the conversion reads. A field width is a minimum and counts the sign, as in -0042 for %05d,
    // while the precision in %.8Fs is a maximum.
    const Case cases[] = {
        {"d natural width", [] { rt_printf("FILES=%d\n", 20); }, "FILES=20\n"},
        {"d is 16 bits", [] { rt_printf("%d", 0xFFFF); }, "-1"},
        {"d negative", [] { rt_printf("%d", -2); }, "-2"},
        {"2d pads one digit", [] { rt_printf("%2d ==> ", 7); }, " 7 ==> "},
        {"2d keeps three digits", [] { rt_printf("%2d", 100); }, "100"},
        {"u is 16 bits unsigned", [] { rt_printf("%u", 65535); }, "65535"},
        {"u wraps like a 16-bit int", [] { rt_printf("%u", 65536 + 20); }, "20"},
        {"lu full 32 bits", [] { rt_printf("%lu", uint32_t(4294967295u)); }, "4294967295"},
        {"10lu right-aligned", [] { rt_printf("%10lu|", uint32_t(123)); }, "       123|"},
        {"10lu wider than field", [] { rt_printf("%10lu", uint32_t(4294967295u)); }, "4294967295"},
        {"X upper case", [] { rt_printf("%X", 0xBEEF); }, "BEEF"},
        {"04X zero-padded", [] { rt_printf("%04X", 0x9F); }, "009F"},
        {"04X of 0", [] { rt_printf("%04X", 0); }, "0000"},
        {"c", [] { rt_printf("%c:", 'A' + 3); }, "D:"},
        {"s", [] { rt_printf("%s!", "UNKNOWN"); }, "UNKNOWN!"},
        {"empty s", [] { rt_printf("[%s]", ""); }, "[]"},
        {"Fs", [path] { rt_printf("%Fs", path); }, "D:\\WORK"},
        {".8Fs stops at 8", [text] { rt_printf("%.8Fs.", text); }, "CONFIG  ."},
        {".3Fs", [text] { rt_printf("%.3Fs\t", ptr_add(text, 8)); }, "SYS\t"},
        {".8Fs stops at a zero byte", [path] { rt_printf("[%.8Fs]", path); }, "[D:\\WORK]"},
        {"-50Fs pads right", [path] { rt_printf("%-50Fs|", path); },
         "D:\\WORK                                           |"},
        {"percent", [] { rt_printf("100%%"); }, "100%"},
        {"05d puts the sign before the zeros", [] { rt_printf("%05d", -42); }, "-0042"},
        {"5d puts the sign after the blanks", [] { rt_printf("%5d", -42); }, "  -42"},
        {"-4d pads right", [] { rt_printf("%-4d|", 7); }, "7   |"},
        {"-05d: the minus flag wins over zeros", [] { rt_printf("%-05d|", -4); }, "-4   |"},
        {"ld negative 32 bits", [] { rt_printf("%ld", int32_t(-70000)); }, "-70000"},
        {"08lX", [] { rt_printf("%08lX", uint32_t(0xBEEF)); }, "0000BEEF"},
        {"3c right-aligned", [] { rt_printf("%3c|", 'x'); }, "  x|"},
        {"-3c left-aligned", [] { rt_printf("%-3c|", 'x'); }, "x  |"},
        {"5s right-aligned", [] { rt_printf("%5s|", "ab"); }, "   ab|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the output of the one before has to go first.
        out().clear();
        c.print();
        EXPECT_EQ(out(), c.expected);
    }
}

TEST_F(Format, FarStringLongerThanItsFieldIsPrintedWhole)
{
    FarPtr path = far_ptr(0x3000, 0);
    // 63 characters against a field of 50: the width pads but does not cut.
    std::string long_path = "C:\\" + std::string(60, 'X');
    // poke_text writes no terminator; the string ends because a fresh memory image is all zeros.
    fake::dos().poke_text(path, long_path);
    rt_printf("%-50Fs|", path);
    EXPECT_EQ(out(), long_path + "|");
}

TEST_F(Format, FarStringWrapsInsideItsSegment)
{
    FarPtr end = far_ptr(0x3000, 0xFFFE);
    // AB fills FFFE and FFFF, so the read goes on with CD at offset 0 of the same segment and
    // stops at the zero after it.
    fake::dos().poke_text(end, "AB");
    fake::dos().poke_text(far_ptr(0x3000, 0), "CD");
    rt_printf("%Fs", end);
    EXPECT_EQ(out(), "ABCD");
}

TEST_F(Format, ErrorOutputGoesToStandardError)
{
    rt_eprintf("Files for %04X\n", 0x1234);
    EXPECT_EQ(fake::dos().err, "Files for 1234\n");
    EXPECT_EQ(out(), "");
}

TEST_F(Format, LongOutputIsNotCut)
{
    std::string text(1000, 'x');
    rt_printf("%s", text.c_str());
    EXPECT_EQ(out(), text);
}

// rt_sprintf returns how many characters it stored, at most size, and adds no terminating zero, so
// a caller has to use the returned length.
TEST_F(Format, IntoABufferAsFarAsItHasRoom)
{
    struct Case {
        const char* name;
        std::string text;
        uint16_t size;
        std::string expected;
    };
    const std::string long_text(300, 'y');
    const Case cases[] = {
        {"shorter than the buffer", "key = 1\r\n", 20, "key = 1\r\n"},
        {"cut at the buffer's end", "0123456789", 4, "0123"},
        {"longer than one piece, all of it", long_text, 300, long_text},
        {"longer than one piece, cut", long_text, 200, std::string(200, 'y')},
        {"no room at all", "x", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The largest size is 300, so at least 20 marks lie beyond what a call may write.
        std::string buffer(320, '#');
        uint16_t length = rt_sprintf(buffer.data(), c.size, "%s", c.text.c_str());
        EXPECT_EQ(buffer.substr(0, length), c.expected);
        // A terminating zero would replace a '#' and fail here too.
        EXPECT_EQ(buffer.substr(length), std::string(320 - length, '#')) << "nothing past what it holds";
    }
    char facts[40];
    uint16_t n = rt_sprintf(facts, sizeof facts, "psp = \"%04X\"\n", 0x9F);
    EXPECT_EQ(std::string(facts, n), "psp = \"009F\"\n") << "the conversions of rt_printf";
    EXPECT_EQ(out(), "");
    EXPECT_EQ(fake::dos().err, "");
}

TEST_F(Format, FatalWritesTheLineAndEndsWithStatusOne)
{
    // fatal adds the newline itself and does not return; the status comes from the thrown
    // fake::Exit.
    EXPECT_EQ(fake::exit_status_of([] { fatal("nothing to do"); }), 1);
    EXPECT_EQ(out(), "nothing to do\n");
}

TEST(ScanHex, ReadsAsPercentX)
{
    struct Case {
        const char* text;
        int converted;
        uint16_t value;
    };
    // Digits beyond 16 bits push the high ones out, so 12345 gives 0x2345, and a minus sign
    // negates within 16 bits, so -1 gives 0xFFFF. A 0x with no digit after it still converts, as
    // 0, while zz converts nothing.
    const Case cases[] = {
        {"9f", 1, 0x009F}, {"9F", 1, 0x009F}, {"0x9f", 1, 0x009F}, {"0X9F", 1, 0x009F},
        {"  1a2B", 1, 0x1A2B}, {"12345", 1, 0x2345}, {"+10", 1, 0x0010}, {"-1", 1, 0xFFFF},
        {"0", 1, 0}, {"12zz", 1, 0x0012}, {"0x", 1, 0}, {"zz", 0, 0xAAAA}, {"", 0, 0xAAAA},
        {"-", 0, 0xAAAA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No converted case expects this value, so a failed scan can be seen to leave the target
        // alone.
        uint16_t value = 0xAAAA;
        EXPECT_EQ(rt_scan_hex(c.text, &value), c.converted);
        EXPECT_EQ(value, c.value);
    }
}

TEST(Atol, ReadsAsDecimalConversion)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // The result is 32 bits wide: 65556 comes through whole, while 4294967296 is 2 to the 32nd and
    // leaves 0. Reading stops at the first character that is no digit, so 12abc gives 12, and the
    // blank after the sign in "- 5" gives 0.
    const Case cases[] = {
        {"30", 30}, {" \t30", 30}, {"+30", 30}, {"-1", -1}, {"65556", 65556},
        {"12abc", 12}, {"abc", 0}, {"", 0}, {"4294967296", 0}, {"- 5", 0},
        // only blanks and tabs are skipped: other white space is no digit
        {"\n30", 0}, {"\v30", 0}, {"\f30", 0}, {"\r30", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rt_atol(c.text), c.value);
    }
}

TEST(Strings, HelpersBehaveAsTheCLibrarys)
{
    // An array rather than a pointer to a literal, since rt_strupr changes the text in place and
    // the lines below search the upper-case result.
    char name[] = "c:\\dos\\unitkill.com";
    EXPECT_STREQ(rt_strupr(name), "C:\\DOS\\UNITKILL.COM");
    EXPECT_STREQ(rt_strstr(name, "UNITKILL"), "UNITKILL.COM");
    EXPECT_EQ(rt_strstr(name, "UNITFLAG"), nullptr);
    EXPECT_STREQ(rt_strstr(name, ""), name);
    EXPECT_EQ(rt_strlen(name), 19);
    EXPECT_EQ(rt_toupper('z'), 'Z');
    EXPECT_EQ(rt_toupper(0xE5), 0xE5);
    for (int c : {9, 10, 11, 12, 13, 32})
        EXPECT_TRUE(rt_isspace(c)) << c;
    // 0x08 and 0x0E sit just outside the run from 9 to 13; 0x85 and 0xA0 are white space in
    // Unicode but not here.
    for (int c : {0, int('a'), 0x85, 0xA0, 0xFF, 0x08, 0x0E})
        EXPECT_FALSE(rt_isspace(c)) << c;
}

}  // namespace
