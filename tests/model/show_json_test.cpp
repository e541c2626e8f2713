// dosmachine show --json: the tables record by record under the schema
// dosint.show/1 (docs/json.md), saying what the text report says, and the
// chains that do not end well said where they stop.
#include <nlohmann/json.hpp>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;
using nlohmann::json;

namespace {

// A wrong status or a word on stderr is recorded and the test goes on; output that is not JSON
// makes parse throw, which fails the test.
json show_json(const TempDir& t, const fs::path& dir)
{
    Result r = dosmachine(t, "show --json " + dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return json::parse(r.out);
}

// The format must take exactly one unsigned value. Callers also pass decimal formats such as
// "%3u", and a result over 63 characters is cut.
std::string hex(const char* f, unsigned v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// The line of the text report that begins with the words given, within the
// section whose heading begins so.
std::string line_of(const std::string& report, const std::string& section, const std::string& begins)
{
    // The newline in front ties the heading to the start of a line. A section ends at the next
    // blank line; for the last one end is npos, so no match is refused as lying beyond it.
    size_t from = report.find("\n" + section);
    if (from == std::string::npos) return "";
    size_t end = report.find("\n\n", from + 1);
    size_t at = report.find("\n" + begins, from);
    if (at == std::string::npos || at > end) return "";
    // From the character after the newline up to the next one: with newlines at 10 and 25, 14
    // characters from 11. Without a closing newline the length is huge and substr stops at the end
    // of the report.
    return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

// DOS=HIGH: the buffers from the HMA's first byte, FFFF:0010, the
// workspace buffer in conventional memory, List of Lists 3Dh the shell (the
// program SYSINIT EXECed last); with DOS low none of these is listed.
TEST(ShowJson, DosInTheHighMemoryArea)
{
    TempDir t;
    BuildOptions o;
    o.high = true;
    json high = show_json(t, build(t, {5, 0}, o))["list_of_lists"];
    EXPECT_EQ(high["first_disk_buffer"], "FFFF:0010");
    EXPECT_EQ(high["hma_exec_psp"], show_json(t, t / "machine")["facts"]["shell_psp"]);
    ASSERT_TRUE(high["workspace_buffer"].is_string());
    // The segment is the first four digits of the address. A000h paragraphs are 640 KiB, where
    // conventional memory ends.
    unsigned seg = std::stoul(high["workspace_buffer"].get<std::string>().substr(0, 4), nullptr, 16);
    EXPECT_LT(seg, 0xA000u);
    TempDir low_dir;
    json low = show_json(low_dir, build(low_dir, {5, 0}))["list_of_lists"];
    // The keys must be absent, not null. contains does not add a key, as operator[] would on this
    // document.
    for (const char* key : {"first_disk_buffer", "hma_exec_psp", "workspace_buffer"}) EXPECT_FALSE(low.contains(key)) << key;
}

// MS-DOS 5.00 as the builder lays it out: the List of Lists at 0116:0026,
// the system file table in a block of 5 in DOS's data at 0116:00CC and one
// of FILES-5 at 0B1F:0000, the shell at 0DEE, five current directory
// structures of 88 bytes at 0D82:0000, memory up to 640 KiB.
TEST(ShowJson, TheFieldsOfADos5Machine)
{
    TempDir t;
    json doc = show_json(t, build(t, {5, 0}));
    EXPECT_EQ(doc["schema"], "dosint.show/1");
    EXPECT_EQ(doc["facts"]["dos_major"], 5);
    EXPECT_EQ(doc["facts"]["dos_minor"], 0);
    EXPECT_EQ(doc["facts"]["list_of_lists"], "0116:0026");
    EXPECT_EQ(doc["facts"]["shell_psp"], "0DEE");
    EXPECT_EQ(doc["bios"]["memory_kib"], 640);
    EXPECT_EQ(doc["list_of_lists"]["first_sft_block"], "0116:00CC");
    EXPECT_EQ(doc["list_of_lists"]["lastdrive"], 5);
    EXPECT_EQ(doc["list_of_lists"]["nul_device"]["name"], "NUL");
    EXPECT_EQ(doc["list_of_lists"]["nul_device"]["attributes"], "8004");
    EXPECT_EQ(doc["list_of_lists"]["first_umb"], "FFFF");
    // File numbers run on from block to block: the second block starts at 5, the count of the
    // first, and 5 + 25 make the total of 30.
    EXPECT_EQ(doc["sft"]["blocks"], json::parse(R"([{"address": "0116:00CC", "count": 5, "first_sfn": 0},
                                                     {"address": "0B1F:0000", "count": 25, "first_sfn": 5}])"));
    EXPECT_EQ(doc["sft"]["total"], 30);
    EXPECT_EQ(doc["sft"]["end"], "done");
    // Of the 30 entries only the three in use are listed. The size is asserted because indexing
    // past the end of a json array here would add nulls instead of failing.
    ASSERT_EQ(doc["sft"]["entries"].size(), 3u);
    const char* boot[] = {"AUX", "CON", "PRN"};
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(doc["sft"]["entries"][i]["sfn"], i);
        EXPECT_EQ(doc["sft"]["entries"][i]["name"], boot[i]);
        // A block begins with 6 bytes, the far pointer to the next block and the count, and its
        // entries are 59 bytes apart: 00D2, 010D and 0148.
        EXPECT_EQ(doc["sft"]["entries"][i]["address"], hex("0116:%04X", 0xCC + 6 + i * 59));
        EXPECT_EQ(doc["sft"]["entries"][i]["mark"], nullptr);
    }
    EXPECT_EQ(doc["cds"]["address"], "0D82:0000");
    EXPECT_EQ(doc["cds"]["entry_size"], 88);
    ASSERT_EQ(doc["cds"]["entries"].size(), 5u);
    EXPECT_EQ(doc["cds"]["entries"][2]["path"], "C:\\");
    EXPECT_EQ(doc["cds"]["entries"][2]["kinds"], json::array({"PHYSICAL"}));
    // D: has a structure because LASTDRIVE reaches E:, but no drive behind it, which shows as an
    // empty list and not as null.
    EXPECT_EQ(doc["cds"]["entries"][3]["kinds"], json::array());
    EXPECT_EQ(doc["mcbs"]["end"], "done");
    // A segment, not a size: 640 KiB in paragraphs of 16 bytes is A000h.
    EXPECT_EQ(doc["mcbs"]["end_of_memory"], "A000");
    EXPECT_EQ(doc["mcbs"]["blocks"].back()["type"], "Z");
    // The shell: its program block, environment and handles 0 to 4.
    json shell;
    // A json value starts as null, so the check after the loop fails when no process is marked as
    // the shell.
    for (auto& p : doc["processes"])
        if (p["shell"] == true) shell = p;
    ASSERT_FALSE(shell.is_null());
    EXPECT_EQ(shell["psp"], "0DEE");
    std::vector<std::string> handle_names;
    for (auto& h : shell["handles"]) handle_names.push_back(h["name"]);
    EXPECT_EQ(handle_names, (std::vector<std::string>{"CON", "CON", "CON", "AUX", "PRN"}));
    EXPECT_EQ(shell["environment_strings"][0], "COMSPEC=C:\\COMMAND.COM");
    int shell_blocks = 0;
    for (auto& b : doc["mcbs"]["blocks"])
        if (b["owner"] == "0DEE") {
            ++shell_blocks;
            EXPECT_TRUE(b["holds"] == "program" || b["holds"] == "environment") << b;
        }
    // The loop checks only the blocks it meets; the count makes sure that there were two of them
    // to check.
    EXPECT_EQ(shell_blocks, 2);
    ASSERT_EQ(doc["vectors"].size(), 256u);
    EXPECT_EQ(doc["vectors"][0x2E]["number"], 0x2E);
    // rfind with position 0 tests for a prefix: the vector must be placed within a memory block.
    EXPECT_EQ(doc["vectors"][0x2E]["in"].get<std::string>().rfind("block ", 0), 0u) << "the shell's INT 2Eh";
}

// DOS 2 keeps no current directory structures and no owners in its entries.
TEST(ShowJson, WhatDos2DoesNotKeep)
{
    TempDir t;
    json doc = show_json(t, build(t, {2, 11}));
    // Two ways of saying that something is not kept: the table and the owner of an entry are there
    // as null, while the pointer to the table and owner_is are left out.
    EXPECT_EQ(doc["cds"], nullptr);
    EXPECT_FALSE(doc["list_of_lists"].contains("cds_array"));
    // Without an entry the loop below would pass having checked nothing.
    ASSERT_FALSE(doc["sft"]["entries"].empty());
    for (auto& e : doc["sft"]["entries"]) {
        EXPECT_EQ(e["owner"], nullptr);
        EXPECT_FALSE(e.contains("owner_is"));
    }
    for (auto& p : doc["processes"]) EXPECT_EQ(p["program"], nullptr);
}

// On every version, with files left open and drives of every kind, each
// record of the document is the one the text report prints.
class ShowJsonAgrees : public ::testing::TestWithParam<Version> {};

TEST_P(ShowJsonAgrees, WithTheTextReport)
{
    Version v = GetParam();
    TempDir t;
    BuildOptions o;
    // DOS 2 is built with the default options: it gets no leftovers and no extra drives, and the
    // counts further down allow for that.
    if (v.major >= 3) {
        o.drives = {'A', 'C', 'D'};
        o.lastdrive = 8;
        o.leftovers = {{Leftover::resident, "C:\\TSR.DAT"}, {Leftover::leaked, "C:\\LEAK.TMP"}, {Leftover::orphan, "C:\\REDIR.TXT"}};
        o.current_dirs = {{'C', "\\DOS"}};
        // The comma joins both assignments under the one condition, so substituted and network
        // drives are set from 3.10 on, and 3.00 goes without.
        if (v.major > 3 || v.minor >= 10) o.substs = {{'E', "C:\\WORK"}}, o.networks = {{'F', "\\\\SERVER\\SHARE"}};
    }
    fs::path dir = build(t, v, o);
    Result text = dosmachine(t, "show " + dir.string());
    ASSERT_EQ(text.status, 0) << text.err;
    json doc = show_json(t, dir);
    const std::string& r = text.out;

    EXPECT_NE(r.find("List of Lists at " + doc["list_of_lists"]["address"].get<std::string>()), std::string::npos);
    for (auto& d : doc["devices"]["headers"]) {
        // The record's own address picks its line. line_of gives an empty string when there is
        // none, and the search in it then fails, so a record absent from the text is caught as
        // well.
        std::string line = line_of(r, "Device drivers", "  " + d["address"].get<std::string>());
        EXPECT_NE(line.find(d["attributes"].get<std::string>() + "  " + d["kind"].get<std::string>()), std::string::npos) << line;
        // Only character devices are compared by name; for block devices the attributes and the
        // kind have to do.
        if (d["kind"] == "character") EXPECT_NE(line.find(d["name"].get<std::string>()), std::string::npos) << line;
    }
    for (auto& d : doc["dpbs"]["blocks"]) {
        std::string line = line_of(r, "Drive parameter blocks", "  " + d["drive"].get<std::string>() + ": " + d["address"].get<std::string>());
        EXPECT_NE(line.find(std::to_string(d["clusters"].get<unsigned>()) + " clusters"), std::string::npos) << line;
        EXPECT_NE(line.find("media " + d["media"].get<std::string>()), std::string::npos) << line;
    }
    if (v.major >= 3) {
        // Eight is the lastdrive set above, so there is a structure for each letter from A to H,
        // used or not.
        ASSERT_EQ(doc["cds"]["entries"].size(), 8u);
        for (auto& e : doc["cds"]["entries"]) {
            std::string line = line_of(r, "Current directory structures", "  " + e["drive"].get<std::string>() + ": " + e["path"].get<std::string>() + " ");
            EXPECT_NE(line.find("flags " + e["flags"].get<std::string>()), std::string::npos) << line;
            for (auto& k : e["kinds"]) EXPECT_NE(line.find(k.get<std::string>()), std::string::npos) << line;
        }
    }
    EXPECT_NE(r.find(std::to_string(doc["sft"]["in_use"].get<unsigned>()) + " of " + std::to_string(doc["sft"]["total"].get<unsigned>()) +
                     " entries in use"),
              std::string::npos);
    unsigned marked = 0;
    for (auto& e : doc["sft"]["entries"]) {
        // The number is padded to three places as in the report: entry 5 is looked up as two
        // blanks, "  5" and two blanks, then its address.
        std::string line = line_of(r, "System file table", hex("  %3u  ", e["sfn"]) + e["address"].get<std::string>());
        ASSERT_NE(line, "") << e;
        EXPECT_NE(line.find(" " + e["name"].get<std::string>() + " "), std::string::npos) << line;
        // The owner is null for the entries of DOS 2, which have none to compare.
        if (!e["owner"].is_null())
            EXPECT_NE(line.find(e["owner"].get<std::string>() + " (" + e["owner_is"].get<std::string>() + ")"), std::string::npos) << line;
        std::string mark = e["mark"].is_null() ? "" : e["mark"].get<std::string>();
        // The mark in the document becomes the words of the text report. No mark, or one not known
        // here, gives an empty string, and then the line may hold no remark.
        const char* words = mark == "orphan" ? "; orphan of the shell" : mark == "owner_gone" ? "; owner gone" : mark == "resident" ? "; resident " : "";
        if (*words) {
            ++marked;
            EXPECT_NE(line.find(words), std::string::npos) << line;
        }
        // Works both ways: a marked entry's first semicolon must be the one that opens its remark,
        // and an unmarked entry must have no semicolon at all.
        EXPECT_EQ(line.find(';'), *words ? line.find(words) : std::string::npos) << line;
    }
    // One for each leftover planted above; this also proves that the marks were really compared.
    EXPECT_EQ(marked, v.major >= 3 ? 3u : 0u) << "the resident, the leaked and the orphaned file";
    for (auto& b : doc["mcbs"]["blocks"]) {
        std::string line = line_of(r, "Memory control blocks", "  " + b["segment"].get<std::string>() + "  " + b["type"].get<std::string>());
        ASSERT_NE(line, "") << b;
        // The blanks around the number make it match whole: 512 is not found in 1512.
        EXPECT_NE(line.find(" " + std::to_string(b["bytes"].get<unsigned>()) + "  "), std::string::npos) << line;
        const std::string holds = b["holds"];
        // The last choice takes in every other kind of block, which the report must then describe
        // as data of an owner.
        const char* words = holds == "free" ? "free memory" : holds == "dos" ? "DOS system data" : holds == "program" ? "program, PSP "
                          : holds == "environment" ? "environment of " : "data of ";
        EXPECT_NE(line.find(words), std::string::npos) << line;
    }
    for (auto& p : doc["processes"]) {
        std::string line = line_of(r, "Processes", "  PSP " + p["psp"].get<std::string>());
        EXPECT_NE(line.find("parent " + p["parent"].get<std::string>()), std::string::npos) << line;
        EXPECT_NE(line.find(std::to_string(p["handle_count"].get<unsigned>()) + " handles at " + p["handle_table"].get<std::string>()),
                  std::string::npos) << line;
        // Handles have lines of their own below the process line, so the whole report is searched.
        // The newline at the end makes the name match in full.
        for (auto& h : p["handles"])
            EXPECT_NE(r.find(hex("    handle %2u -> ", h["handle"]) + hex("SFT %3u  ", h["sfn"]) + h["name"].get<std::string>() + "\n"),
                      std::string::npos) << h;
    }
    // Sixteen of the 256 vectors are compared, INT 20h to 2Fh; the array is indexed by interrupt
    // number.
    for (unsigned n = 0x20; n < 0x30; ++n) {
        auto& x = doc["vectors"][n];
        EXPECT_NE(r.find(hex("  %02Xh  ", n) + x["address"].get<std::string>() + "  " + x["in"].get<std::string>() + "\n"), std::string::npos)
            << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ShowJsonAgrees, ::testing::ValuesIn(ALL_VERSIONS),
                         [](const auto& info) { return info.param.name(); });

// Chains that do not end well: the document lists what the walk met and
// says where it stopped (build_planted; the device chain from NUL at
// 0116:0048 to CON at 0070:0023).
TEST(ShowJson, WhereAChainStops)
{
    // The plant functions capture nothing, so they convert to plain function pointers. A braced
    // list of pairs that each begin with a string becomes a json object, whose keys are then
    // looked up in the table named.
    struct Case {
        const char* name;
        void (*plant)(Memory&);
        const char* table;
        // The totals show how far each walk got. In the loop both blocks were counted before the
        // link led back, 5 + 25 = 30; with the count of FFFFh the second block is refused and only
        // the first block's 5 remain. type_byte is in hexadecimal: 58 is the planted X.
        json expected;   // the keys the table must have
    } cases[] = {
        {"a system file table chain that loops", [](Memory& m) { m.poke_far(far_ptr(0x0B1F, 0), far_ptr(0x0116, 0x00CC)); },
         "sft", {{"end", "loops"}, {"at", "0116:00CC"}, {"total", 30}}},
        {"more entries than a table can have", [](Memory& m) { m.poke16(far_ptr(0x0B1F, 4), 0xFFFF); },
         "sft", {{"end", "too_many"}, {"at", "0B1F:0000"}, {"total", 5}}},
        {"a device chain that comes back to NUL", [](Memory& m) { m.poke_far(far_ptr(0x0070, 0x0023), far_ptr(0x0116, 0x0048)); },
         "devices", {{"end", "loops"}, {"at", "0116:0048"}}},
        {"a memory block whose type is neither M nor Z", [](Memory& m) { m.poke8(far_ptr(0x0DED, 0), 'X'); },
         "mcbs", {{"end", "broken"}, {"at", "0DED:0000"}, {"type_byte", "58"}}},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir t;
        json doc = show_json(t, build_planted(t, [&](Machine& m) { k.plant(m.memory); }));
        // Only the keys given are compared, so a table may hold others without failing the case.
        for (auto& [key, value] : k.expected.items()) EXPECT_EQ(doc[k.table][key], value) << key;
    }
}

}  // namespace

// A block's name is what DOS wrote there: EXEC names a program's own block
// from 4.0 on, SYSINIT DOS's own blocks from 5.0 on. The name bytes of any
// other block are stale (real 4.00 leaves "r missin" and "eter\x1DInv" in
// them, pieces of messages): no report names a block by them.
TEST(ShowJson, ABlockIsNamedOnlyWhereDosWroteAName)
{
    // Each fills the eight bytes of the name field. The lengths are given because a string made
    // from a bare literal would end at the first NUL and lose the padding of the last one.
    const std::string STALE[] = {"r missin", std::string("eter\x1DInv", 8), std::string("STALE\0\0\0", 8)};
    for (Version v : versions_from({4, 0})) {
        SCOPED_TRACE(v.name());
        TempDir t;
        fs::path clean = build(t, v), stale = t / "stale";
        fs::copy(clean, stale, fs::copy_options::recursive);
        // Taken from the clean machine, to learn what each block holds and where it lies before
        // any name is overwritten.
        json blocks = show_json(t, clean)["mcbs"]["blocks"];
        {
            auto m = Machine::open(stale);
            unsigned n = 0;
            // Leaves alone the names DOS wrote itself: those of program blocks, and from 5.0 on
            // those of DOS's own blocks.
            for (auto& b : blocks)
                if (b["holds"] != "program" && !(b["holds"] == "dos" && v.major >= 5))
                    m->memory.poke(far_ptr(uint16_t(std::stoul(b["segment"].get<std::string>(), nullptr, 16)), 0),
                                   Mcb::mcb_name, STALE[n++ % 3]);
            // Makes sure that names were planted, or the checks below would prove nothing. The
            // strings are used in turn, so all three appear once three blocks are changed.
            ASSERT_GE(n, v.major == 4 ? 3u : 2u) << "the environment and free memory, and 4.00's own block";
            m->save();
        }
        json doc = show_json(t, stale);
        EXPECT_NE(dosmachine(t, "show " + stale.string()).out.find("  COMMAND   program"), std::string::npos);
        ASSERT_EQ(doc["mcbs"]["blocks"].size(), blocks.size());
        for (auto& b : doc["mcbs"]["blocks"]) {
            // The expected name follows from what the block holds and the version alone; a block
            // with stale bytes must show an empty name.
            const char* name = b["holds"] == "program" ? "COMMAND" : b["holds"] == "dos" && v.major >= 5 ? "SD" : "";
            EXPECT_EQ(b["name"], name) << b;
        }
        for (const char* command : {"show ", "show --svg "}) {
            Result r = dosmachine(t, command + stale.string());
            EXPECT_EQ(r.status, 0) << r.err;
            // The control byte is looked for both as it is and written out as an escape, since a
            // report could show it in either form.
            for (const char* piece : {"r missin", "eter\\x1DInv", "\x1DInv", "STALE"})
                EXPECT_EQ(r.out.find(piece), std::string::npos) << command << piece;
        }
        // The two machines differ only in the planted name bytes, so a diff that mentions a name
        // has taken stale bytes for one.
        Result d = dosmachine(t, "diff " + clean.string() + " " + stale.string());
        EXPECT_EQ(d.out.find("name"), std::string::npos) << d.out;
    }
}
