// What a name can hold and the reports must survive: a machine or drive
// directory named with a newline, an escape sequence, bytes that are not
// UTF-8 or markup; text in memory with control bytes, code page 437 and
// markup. show, check and diff keep one item a line with control bytes as \xNN,
// their JSON forms always parse (DOS text through code page 437, the
// directory's own name in "machine"), and show --svg stays well-formed XML.
#include <nlohmann/json.hpp>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// Puts the string in single quotes, inside which the shell takes every byte but the quote as it
// stands, newlines and escapes included. A quote closes the quoting, follows as \' and opens it
// again: a'b becomes 'a'\''b'. An empty string gives '', still one argument.
std::string shell_quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The directory goes last on the command line. For diff, the command already ends in the quoted
// first machine, so DIR is the second.
Result run(const TempDir& t, const std::string& command, const fs::path& dir)
{
    return dosmachine(t, command + " " + shell_quoted(dir.string()));
}

// What a terminal would act on: a control byte other than the newline.
bool holds_control(const std::string& s)
{
    // The cast matters where char is signed: without it each byte from 80h up would be negative,
    // fall below 0x20 and make UTF-8 text count as control bytes. C1 controls written in UTF-8 (C2
    // 9B) are not caught here; the exact comparison of the first line covers them.
    return std::any_of(s.begin(), s.end(), [](char c) { return (uint8_t(c) < 0x20 && c != '\n') || c == 0x7F; });
}

// Building a JSON string checks nothing; it is dump() that throws on bytes that are not UTF-8, so
// the dump is made only for its exception.
bool is_utf8(const std::string& s)
{
    try {
        (void)nlohmann::json(s).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// The picture is well-formed XML, as Debian's xmllint (libxml2-utils) reads it.
void expect_well_formed_svg(const TempDir& t, const fs::path& dir)
{
    Result svg = run(t, "show --svg", dir);
    ASSERT_EQ(svg.status, 0) << svg.err;
    // The picture is written under T, not in DIR, so the path given to xmllint needs no quoting
    // whatever DIR is called.
    write_file(t / "map.svg", svg.out);
    Result lint = sh(t, "xmllint --noout " + (t / "map.svg").string());
    EXPECT_EQ(lint.status, 0) << "xmllint (libxml2-utils, scripts/setup.sh): " << lint.err;
}

// Without a newline both helpers give the whole string: find gives npos, which substr takes as up
// to the end, and npos + 1 wraps to 0.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }
std::string after_first_line(const std::string& s) { return s.substr(s.find('\n') + 1); }

// Each odd name is checked against a machine with a plain name: only the name itself may differ in
// the report. JSON carries control characters by its own escapes, so "machine" parses back to the
// name as given; only a byte that is not UTF-8, which JSON cannot hold, stays as the text \xFF. In
// the last case the literal is split before 2J because a hex escape would take the 2 as another
// digit.
TEST(Names, AMachineDirectoryNameIsOneLineOfTextAndItselfInJson)
{
    struct Case {
        const char* name;
        std::string dir, shown, in_json;
    } cases[] = {
        {"newlines", "m\n\nFake\n  line", "m\\x0A\\x0AFake\\x0A  line", "m\n\nFake\n  line"},
        {"an escape sequence that clears the terminal", "m\x1B[2J", "m\\x1B[2J", "m\x1B[2J"},
        {"a byte that is not UTF-8", "m\xFF", "m\\xFF", "m\\xFF"},
        {"UTF-8 and markup", "caf\xC3\xA9<&>\"'", "caf\xC3\xA9<&>\"'", "caf\xC3\xA9<&>\"'"},
        {"a C1 control character in UTF-8 (CSI)", "m\xC2\x9B" "2J", "m\\xC2\\x9B2J", "m\xC2\x9B" "2J"},
    };
    TempDir t;
    fs::path plain = build(t, {5, 0});
    Result plain_show = run(t, "show", plain);
    nlohmann::json plain_json = nlohmann::json::parse(run(t, "show --json", plain).out);
    // The directory's name is the one field that has to differ, so it is taken out of both
    // documents before they are compared.
    plain_json.erase("machine");
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        fs::path dir = t / k.dir;
        // The comparisons below need the default options to build the same machine as {5, 0}
        // above.
        build_machine(dir, BuildOptions{});
        Result show = run(t, "show", dir);
        ASSERT_EQ(show.status, 0) << show.err;
        EXPECT_FALSE(holds_control(show.out));
        EXPECT_TRUE(is_utf8(show.out));
        EXPECT_EQ(first_line(show.out), "Machine " + t.path().string() + "/" + k.shown);
        EXPECT_EQ(after_first_line(show.out), after_first_line(plain_show.out)) << "the rest of the report as ever";

        Result json = run(t, "show --json", dir);
        ASSERT_EQ(json.status, 0) << json.err;
        nlohmann::json report = nlohmann::json::parse(json.out);
        EXPECT_EQ(report["machine"], t.path().string() + "/" + k.in_json);
        report.erase("machine");
        EXPECT_EQ(report, plain_json) << "the rest of the document as ever";

        Result check = run(t, "check", dir);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        Result findings = run(t, "check --json", dir);
        ASSERT_EQ(findings.status, 0) << findings.err;
        EXPECT_EQ(nlohmann::json::parse(findings.out)["machine"], t.path().string() + "/" + k.in_json);

        // A machine against itself: no differences, so status 0 and an empty text report. Only the
        // JSON form still gives the names, as "a" and "b".
        Result same = run(t, "diff " + shell_quoted(dir.string()), dir);
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(same.out, "");
        Result same_json = run(t, "diff --json " + shell_quoted(dir.string()), dir);
        ASSERT_EQ(same_json.status, 0) << same_json.err;
        nlohmann::json diff = nlohmann::json::parse(same_json.out);
        EXPECT_EQ(diff["a"], t.path().string() + "/" + k.in_json);
        EXPECT_EQ(diff["b"], diff["a"]);

        expect_well_formed_svg(t, dir);
    }
}

TEST(Names, ADriveDirectoryNameIsOneLine)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    fs::create_directory(dir / "d\nFake section\x1B[2J");
    std::string toml = read_file(dir / "machine.toml");
    // The newline in front makes this the key C at the start of a line, not the end of some other
    // key.
    size_t at = toml.find("\nC = ");
    ASSERT_NE(at, std::string::npos) << toml;
    // Replaces from the newline found up to the one that ends the line; the search starts at at +
    // 1 so as not to find the first again. The new value spells its control characters as TOML
    // escapes, since a basic string may not hold them raw.
    toml.replace(at, toml.find('\n', at + 1) - at, "\nC = \"d\\nFake section\\u001B[2J\"");
    write_file(dir / "machine.toml", toml);
    Result show = run(t, "show", dir);
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_FALSE(holds_control(show.out));
    // The newlines at both ends of the text sought show that the name fills one whole line.
    EXPECT_NE(show.out.find("\n  C: is the directory d\\x0AFake section\\x1B[2J\n"), std::string::npos) << show.out;
    Result json = run(t, "show --json", dir);
    ASSERT_EQ(json.status, 0) << json.err;
    nlohmann::json report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["facts"]["drives"]["C"], "d\nFake section\x1B[2J") << "the name as given";
}

TEST(Names, AMessageNamingTheDirectoryIsOneLine)
{
    TempDir t;
    Result r = run(t, "show", t / "no\nsuch\nmachine");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("no\\x0Asuch\\x0Amachine"), std::string::npos) << r.err;
}

// The builder's MS-DOS 5.00 (build_planted): the first DPB is A:'s, SFT
// entry 0 (AUX) at 0116:00D2.
TEST(Names, DosTextInTheReportsThroughCodePage437WithControlBytesEscaped)
{
    // A finding of nullptr means that check must report nothing at all. Field is a JSON pointer
    // into show --json. The bytes planted come out as their code page 437 characters in UTF-8: 80h
    // is C3 87, 8Eh is C3 84. CDS entries are 58h bytes long, so entry 2, drive C:, is at
    // 0D82:00B0.
    struct Case {
        const char* name;
        void (*plant)(Machine&);
        const char* shown;     // in show's report
        const char* finding;   // one of check's findings, or none at all
        const char* field;     // the field of show --json that holds it, and as what
        const char* in_json;
    } cases[] = {
        {"a DPB that names drive C6h (A + C6h is BEL)",
         [](Machine& m) { m.memory.poke8(field_at(m.memory.peek_far(lol(m, 0)), Dpb::drive), 0xC6); },
         "\n  \\x07: ", "DPB: drive \\x07: where the chain's 1st block is drive A:", "/dpbs/blocks/0/drive", "\\x07"},
        {"a CDS path that begins with 80h",
         [](Machine& m) { m.memory.poke8(far_ptr(0x0D82, 2 * 0x58), 0x80); },
         "\n  C: \xC3\x87:\\ ", "0D82:00B0  CDS: C: path \"\xC3\x87:\\\" has no drive letter", "/cds/entries/2/path",
         "\xC3\x87:\\"},
        {"a CDS path with a byte of code page 437 and an escape",
         [](Machine& m) {
             const char path[] = "C:\\\x8E\x1B[2J";
             // The size of the array counts its closing zero, so the path in memory ends after the
             // J.
             for (size_t i = 0; i < sizeof path; ++i) m.memory.poke8(far_ptr(0x0D82, uint16_t(2 * 0x58 + i)), uint8_t(path[i]));
         },
         "\n  C: C:\\\xC3\x84\\x1B[2J ", nullptr, "/cds/entries/2/path", "C:\\\xC3\x84\\x1B[2J"},
        {"an open SFT entry named in code page 437",
         [](Machine& m) { m.memory.poke8(far_ptr(0x0116, 0x00D2 + 0x20), 0x8E); },
         " \xC3\x84UX ", "0116:00D2  SFT: entry 0 holds no name where DOS opens AUX at boot", "/sft/entries/0/name",
         "\xC3\x84UX"},
        {"an open SFT entry whose name and extension are all control bytes, far longer escaped than the entry",
         [](Machine& m) {
             const char name[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x0E\x0F\x10";
             // The name field is 11 bytes, 8 of name and 3 of extension, here 0116:00F2 to 00FC.
             // The loop stops at 11 to leave out the literal's closing zero, which would land in
             // the byte after the field. Escaped, the name takes 11 * 4 characters and a dot, 45
             // in all.
             for (size_t i = 0; i < 11; ++i) m.memory.poke8(far_ptr(0x0116, uint16_t(0x00D2 + 0x20 + i)), uint8_t(name[i]));
         },
         "  \\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08.\\x0E\\x0F\\x10 ",
         "0116:00D2  SFT: entry 0 holds no name where DOS opens AUX at boot", "/sft/entries/0/name",
         "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08.\\x0E\\x0F\\x10"},
        {"an open SFT entry whose name has a control byte before its blanks and no extension",
         [](Machine& m) {
             // Two bytes and nine blanks fill the 11. The entry's name is shown without the blanks
             // and, having no extension, without a dot; the finding quotes all 11 bytes.
             const char name[] = "A\x1F         ";
             for (size_t i = 0; i < 11; ++i) m.memory.poke8(far_ptr(0x0116, uint16_t(0x00D2 + 0x20 + i)), uint8_t(name[i]));
         },
         "  A\\x1F ", "0116:00D2  SFT: entry 0 holds \"A\\x1F         \" where DOS opens AUX at boot", "/sft/entries/0/name",
         "A\\x1F"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir t;
        fs::path dir = build_planted(t, k.plant);
        Result show = run(t, "show", dir);
        ASSERT_EQ(show.status, 0) << show.err;
        EXPECT_FALSE(holds_control(show.out));
        EXPECT_NE(show.out.find(k.shown), std::string::npos) << show.out;
        Result json = run(t, "show --json", dir);
        ASSERT_EQ(json.status, 0) << json.err;
        // With exceptions off, a document that does not parse comes back as discarded, and the
        // assertion can show its text.
        nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << json.out;
        // A field that is missing gives the empty string, which no case expects, so it fails as a
        // mismatch.
        EXPECT_EQ(doc.value(nlohmann::json::json_pointer(k.field), ""), k.in_json) << k.field;

        TempDir before;
        fs::path plain = build(before, {5, 0});
        Result diff = run(t, "diff " + shell_quoted(plain.string()), dir);
        // Status 1 says that the machines differ, as the planted bytes make them.
        EXPECT_EQ(diff.status, 1) << diff.err;
        EXPECT_FALSE(holds_control(diff.out)) << diff.out;
        Result diff_json = run(t, "diff --json " + shell_quoted(plain.string()), dir);
        EXPECT_FALSE(nlohmann::json::parse(diff_json.out, nullptr, false).is_discarded()) << diff_json.out;

        Result check = run(t, "check", dir);
        EXPECT_FALSE(holds_control(check.out));
        Result findings = run(t, "check --json", dir);
        // Cases with and without findings both pass here, so only the status of an error is ruled
        // out.
        ASSERT_NE(findings.status, 2) << findings.err;
        nlohmann::json list = nlohmann::json::parse(findings.out)["findings"];
        if (!k.finding) {
            EXPECT_EQ(check.out, "");
            EXPECT_EQ(list.size(), 0u);
            // The lines below search for the finding, and a null pointer must not reach find.
            continue;
        }
        EXPECT_NE(check.out.find(k.finding), std::string::npos) << check.out;
        std::string as_lines;
        for (auto& f : list)
            as_lines += f["address"].get<std::string>() + "  " + f["record"].get<std::string>() + ": " +
                        f["finding"].get<std::string>() + "\n";
        // Equality also holds the two forms to the same findings in the same order, with none left
        // out.
        EXPECT_EQ(as_lines, check.out) << "the same findings in both forms";
    }
}

// A program's name (its environment's path; under 3.30 no block names) and
// the machine directory's name are all markup: the picture escapes them, at
// any length.
TEST(Names, ThePictureIsWellFormedWhateverTheNamesHold)
{
    TempDir t;
    BuildOptions o;
    o.leftovers = {{Leftover::resident, "C:\\TSR.DAT"}};
    // 202 bytes in all, within the 255 that Linux file systems commonly allow for one name.
    fs::path dir = t / ("m<" + std::string(200, '&'));
    o.dos_major = 3;
    o.dos_minor = 30;
    build_machine(dir, o);
    {
        auto m = Machine::open(dir);
        // The word two bytes before the List of Lists holds the segment of the first memory
        // control block.
        uint16_t seg = m->memory.peek16(lol(*m, uint16_t(-2))), resident = 0;
        while (m->memory.peek8(far_ptr(seg, 0)) == 'M') {
            uint16_t owner = m->memory.peek16(far_ptr(seg, 1));
            // A block whose owner is the segment just after its control block holds that program's
            // PSP; an environment's owner lies elsewhere. With the shell passed over, what remains
            // is the resident program, the last one found if there are several.
            if (owner == seg + 1 && owner != m->config.shell_psp) resident = owner;
            // The size leaves out the control block's own paragraph, hence the + 1: a block at
            // 1000h of 20h paragraphs is followed by one at 1021h.
            seg = uint16_t(seg + m->memory.peek16(far_ptr(seg, 3)) + 1);
        }
        ASSERT_NE(resident, 0) << "the resident program's block";
        // An environment of no strings and a path of 100 ampersands, in free memory.
        const uint16_t env = 0x9000;
        std::string path = "C:\\<script>" + std::string(100, '&') + "\x1B.COM";
        m->memory.poke(segment_record(resident), Psp::env_segment, env);
        // The word after the empty list of strings counts the strings that follow it: one, the
        // program's path, from offset 3.
        m->memory.poke16(far_ptr(env, 1), 1);
        // Runs up to and including path.size() so that the closing zero is written too: 116
        // characters at offsets 3 to 118, the zero at 119.
        for (size_t i = 0; i <= path.size(); ++i) m->memory.poke8(far_ptr(env, uint16_t(3 + i)), uint8_t(path.c_str()[i]));
        m->memory.poke8(far_ptr(env, 0), 0);
        // The changes must be in the directory before show, which reads the machine from there, is
        // run below.
        m->save();
    }
    expect_well_formed_svg(t, dir);
    Result svg = run(t, "show --svg", dir);
    auto entities = [](const char* entity, size_t n) {
        std::string s;
        while (n--) s += entity;
        return s;
    };
    // XML 1.0 cannot hold the character 1Bh even as a reference, so it has to appear as the text
    // \x1B. All 100 ampersands are asked for, so a shortened name fails.
    EXPECT_NE(svg.out.find("&lt;script&gt;" + entities("&amp;", 100) + "\\x1B"), std::string::npos) << "the program's name";
    EXPECT_NE(svg.out.find("m&lt;" + entities("&amp;", 200) + ": MS-DOS 3.30"), std::string::npos) << "the title";
}

}  // namespace
