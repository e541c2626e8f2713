// dosmachine diff: machines that differ by one thing, said table by table in
// one line under the table's heading, the same in the JSON form; the bytes
// that no table explains; the exit statuses.
#include <nlohmann/json.hpp>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;
using nlohmann::json;

namespace {

fs::path made(const TempDir& t, const std::string& name, const std::string& options)
{
    fs::path dir = t / name;
    Result r = dosmachine(t, "new " + dir.string() + " " + options);
    if (r.status != 0) throw std::runtime_error("new " + options + ": " + r.err);
    return dir;
}

// A copy of a machine with its memory changed.
fs::path changed_copy(const TempDir& t, const fs::path& from, const std::string& name, const std::function<void(Machine&)>& change)
{
    fs::path dir = t / name;
    fs::copy(from, dir, fs::copy_options::recursive);
    auto m = Machine::open(dir);
    change(*m);
    m->save();
    return dir;
}

std::string seg_off(FarPtr p)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X:%04X", ptr_seg(p), ptr_off(p));
    return buf;
}

FarPtr vector_of(const fs::path& dir, uint8_t n) { return Machine::open(dir)->memory.peek_far(LowMemory::vector(n)); }

// Each difference of the JSON form is a line of the text form.
void same_in_both_forms(const TempDir& t, const fs::path& a, const fs::path& b, const Result& text)
{
    Result j = dosmachine(t, "diff --json " + a.string() + " " + b.string());
    EXPECT_EQ(j.status, text.status);
    json doc = json::parse(j.out);
    EXPECT_EQ(doc["schema"], "dosint.diff/1");
    EXPECT_EQ(doc["tables_differ"], text.status == 1);
    for (auto& d : doc["differences"]) {
        std::string line = "\n  " + d["key"].get<std::string>() + "  " + d["change"].get<std::string>() + ": " +
                           d["details"].get<std::string>() + "\n";
        EXPECT_NE(("\n" + text.out).find(line), std::string::npos) << line;
    }
    EXPECT_EQ(doc["bytes"].size() > 0, text.out.find("Bytes that no table explains\n") != std::string::npos);
}

// The builder's MS-DOS 5.00 against a copy with plant() done to it: what
// diff says, which its JSON form must say too.
Result diff_planted(const TempDir& t, const std::function<void(Machine&)>& plant, const std::string& options = "",
                    const std::function<void(Machine&)>& both = [](Machine&) {})
{
    fs::path a = build_planted(t, both);
    fs::path b = changed_copy(t, a, "b", plant);
    Result r = dosmachine(t, "diff " + options + a.string() + " " + b.string());
    same_in_both_forms(t, a, b, r);
    return r;
}

TEST(Diff, AMachineAgainstItselfSaysNothing)
{
    TempDir t;
    fs::path a = made(t, "a", "--resident-file 'C:\\TSR.DAT'");
    for (const std::string& b : {a.string(), a.string() + "/"}) {
        Result r = dosmachine(t, "diff " + a.string() + " " + b);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        Result j = dosmachine(t, "diff --json " + a.string() + " " + b);
        EXPECT_EQ(j.status, 0);
        json doc = json::parse(j.out);
        EXPECT_EQ(doc["tables_differ"], false);
        EXPECT_EQ(doc["differences"], json::array());
        EXPECT_EQ(doc["bytes"], json::array());
    }
}

// A SUBST drive: one line, the entry's fields before and after.
TEST(Diff, ASubstDrive)
{
    TempDir t;
    fs::path a = made(t, "a", "--lastdrive F"), b = made(t, "b", "--lastdrive F --subst 'E=C:\\WORK'");
    Result r = dosmachine(t, "diff " + a.string() + " " + b.string());
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string line = "  E:  changed: flags 0000 (not in use) -> 5000 PHYSICAL SUBST, path E:\\ -> C:\\WORK, dpb ";
    ASSERT_EQ(r.out.rfind("Current directory structures\n" + line, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(", root length 2 -> 7\n"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    same_in_both_forms(t, a, b, r);
}

// A leaked file: the entry opened with its name and its owner gone; the
// program that left it is gone and its blocks are free.
TEST(Diff, ALeakedFile)
{
    TempDir t;
    fs::path a = made(t, "a", ""), b = t / "b";
    fs::copy(a, b, fs::copy_options::recursive);
    Result left = dosmachine(t, "leave " + b.string() + " leaked 'C:\\LEAK.TMP'");
    ASSERT_EQ(left.status, 0) << left.err;
    Result r = dosmachine(t, "diff " + a.string() + " " + b.string());
    EXPECT_EQ(r.status, 1) << r.err;
    size_t sft = r.out.find("System file table\n");
    ASSERT_NE(sft, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  SFN 3  opened: LEAK.TMP, ", sft), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 1 handle, owner ", sft), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (not a PSP); owner gone\n", sft), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Processes\n"), std::string::npos) << "the program is gone\n" << r.out;
    EXPECT_EQ(r.out.find("Bytes that no table explains"), std::string::npos) << "its memory is free again\n" << r.out;
    same_in_both_forms(t, a, b, r);

    json doc = json::parse(dosmachine(t, "diff --json " + a.string() + " " + b.string()).out);
    json opened;
    for (auto& d : doc["differences"])
        if (d["table"] == "sft" && d["change"] == "opened") opened = d;
    ASSERT_FALSE(opened.is_null()) << doc.dump(2);
    EXPECT_EQ(opened["a"], nullptr);
    EXPECT_EQ(opened["b"]["name"], "LEAK.TMP");
    EXPECT_EQ(opened["b"]["mark"], "owner_gone");
}

// One field of one table changed in memory: one line under the table's
// heading, the field before and after, and no bytes left unexplained. On
// MS-DOS 5.00 as build_planted lays it out: booted from C:, the device chain
// from NUL to CON (attributes 8013h) at 0070:0023, the first DPB A:'s (a
// 1.44 MB floppy, media F0h), free memory from block 0EA3 to A000, the
// shell's handle table in its PSP at 0DEE:0018 with handles 0 to 4 open.
TEST(Diff, OneChangedFieldIsOneLine)
{
    struct Case {
        const char* name;
        void (*plant)(Machine&);
        std::string out;
    } cases[] = {
        {"the List of Lists' boot drive", [](Machine& m) { m.memory.poke(lol(m, 0), ListOfLists::boot_drive, 1); },
         "List of Lists\n  +43 boot drive  changed: C: -> A:\n"},
        {"CON's attributes", [](Machine& m) { m.memory.poke(far_ptr(0x0070, 0x0023), DeviceHeader::attributes, 0x8003); },
         "Device drivers\n  0070:0023  changed: attributes 8013 -> 8003\n"},
        {"A:'s media byte", [](Machine& m) { m.memory.poke(m.memory.peek_far(lol(m, 0)), Dpb::media(5), 0xF9); },
         "Drive parameter blocks\n  A:  changed: media F0 -> F9\n"},
        {"free memory given to DOS", [](Machine& m) { m.memory.poke(far_ptr(0x0EA3, 0), Mcb::mcb_owner, Mcb::OWNER_DOS); },
         "Memory control blocks\n  0EA3  made: owner 0008, 37212 paragraphs, DOS system data\n"},
        {"a handle of the shell given PRN, SFN 2 at boot", [](Machine& m) { m.memory.poke8(far_ptr(0x0DEE, 0x18 + 5), 2); },
         "Processes\n  PSP 0DEE handle 5  opened: SFT 2 PRN\n"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir t;
        Result r = diff_planted(t, k.plant);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, k.out);
    }
}

// A hooked vector (MS-DOS 5.00 as build_planted lays it out): INT 1Ch into
// the shell's block, whose header is at 0DED.
TEST(Diff, AHookedVector)
{
    TempDir t;
    fs::path a = made(t, "a", "");
    fs::path b = changed_copy(t, a, "b", [](Machine& m) { m.memory.poke_far(LowMemory::vector(0x1C), far_ptr(0x0DEE, 0x0200)); });
    FarPtr before = vector_of(a, 0x1C);
    ASSERT_GE(ptr_seg(before), 0xF000) << "the BIOS's own handler";
    Result r = dosmachine(t, "diff " + a.string() + " " + b.string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Interrupt vectors\n  1Ch  points elsewhere: " + seg_off(before) + " (BIOS) -> 0DEE:0200 (block 0DED of shell)\n");
    same_in_both_forms(t, a, b, r);
}

// A program run on a copy: what it changed, and nothing of the blocks it was
// given and gave back, though they leave free memory split; the same
// program built for Linux leaves the machine as the emulated .COM does.
TEST(Diff, WhatARunChanged)
{
    struct Case {
        const char* name;
        const char* com;
        const char* program;   // the Linux program of the same name
        const char* args;
        int status;
        const char* out;
    } cases[] = {
        {"UNITKILL switches B: off", "UNITKILL.COM", "unitkill", "b", 1,
         "Current directory structures\n  B:  changed: flags 4000 PHYSICAL -> 0000 (not in use)\n"},
        {"FILECOUN only reads", "FILECOUN.COM", "filecount", "", 0, ""},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir t;
        fs::path a = made(t, "a", ""), emulated = t / "emulated", host = t / "host";
        fs::copy(a, emulated, fs::copy_options::recursive);
        fs::copy(a, host, fs::copy_options::recursive);
        Result run = sh(t, bin("dosmachine") + " run --machine " + emulated.string() + " " + bin(k.com) + " " + k.args);
        ASSERT_NE(run.status, 2) << run.err;
        run = sh(t, "DOSINT_MACHINE=" + host.string() + " " + bin(k.program) + " " + k.args);
        ASSERT_NE(run.status, 2) << run.err;
        Result r = dosmachine(t, "diff " + a.string() + " " + emulated.string());
        EXPECT_EQ(r.status, k.status) << r.err;
        EXPECT_EQ(r.out, k.out);
        Result same = dosmachine(t, "diff " + emulated.string() + " " + host.string());
        EXPECT_EQ(same.status, 0) << same.out;
        EXPECT_EQ(same.out, "");
    }
}

// SNAPSHOT.COM run on a machine and its snapshot imported: the tables and
// the bytes as they were before it ran, the facts as the snapshot gives
// them (no drive directories; the drive letters of function 0Eh, five up to
// LASTDRIVE E).
TEST(Diff, ASnapshotAgainstTheMachineItWasTakenOn)
{
    TempDir t;
    fs::path a = made(t, "a", ""), snapped = t / "snapped", imported = t / "imported";
    fs::copy(a, snapped, fs::copy_options::recursive);
    fs::create_directory(snapped / "drive_c" / "SNAP");
    Result run = sh(t, bin("dosmachine") + " run --machine " + snapped.string() + " " + bin("SNAPSHOT.COM") + " 'C:\\SNAP'");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    Result import = dosmachine(t, "import " + (snapped / "drive_c" / "SNAP").string() + " " + imported.string());
    ASSERT_EQ(import.status, 0) << import.err;
    Result r = dosmachine(t, "diff " + a.string() + " " + imported.string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Machine\n  drives  changed: C=drive_c -> (none)\n  drive_letters  changed: (none) -> 5\n");
}

// Bytes no table explains, with --bytes, are listed as ranges under what
// they lie in, and alone make no difference of the tables; bytes of memory
// free on both sides are not compared.
TEST(Diff, BytesNoTableExplains)
{
    struct Case {
        const char* name;
        void (*change)(Memory&);
        const char* out;
    } cases[] = {
        {"the BIOS's tick count", [](Memory& m) { m.poke32(far_ptr(0x40, 0x6C), 0x12345678); },
         "Bytes that no table explains\n  0040:006C-0040:006F  4 bytes in the BIOS's tick count\n"},
        {"the file position of CON's entry, which show does not give",
         [](Memory& m) { m.poke8(far_ptr(0x0116, 0x00CC + 6 + 59 + 0x15), 1); },
         "Bytes that no table explains\n  0116:0122  1 byte in SFT entry 1\n"},
        {"the shell's command tail and a character of the text screen",
         [](Memory& m) {
             m.poke8(far_ptr(0x0DEE, 0x81), 'X');
             m.poke8(far_ptr(0x0DEE, 0x82), 'Y');
             m.poke8(far_ptr(0xB800, 0x0002), 'A');
         },
         "Bytes that no table explains\n  0DEE:0081-0DEE:0082  2 bytes in the PSP of 0DEE\n  B800:0002  1 byte in the text screen\n"},
        {"a byte of the upper area past the text screen", [](Memory& m) { m.poke8(far_ptr(0xC000, 0x0010), 1); },
         "Bytes that no table explains\n  C001:0000  1 byte in the upper area\n"},
        {"bytes of free memory", [](Memory& m) { m.poke16(far_ptr(0x9000, 0), 0xBEEF); }, ""},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir t;
        Result r = diff_planted(t, [&](Machine& m) { k.change(m.memory); }, "--bytes ");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, k.out);
    }
}

// By default the bytes no table explains are a line per area, the smallest
// stretch of memory that holds records (the BIOS data area, DOS's data from
// the List of Lists' segment 0116, a program's block, the text screen):
// where it begins, what it is, how many bytes differ in it and in how many
// ranges, the areas in the order of their addresses. The JSON form counts
// them the same under "areas", and its ranges add up to the counts.
TEST(Diff, BytesAreCountedByArea)
{
    struct Case {
        const char* name;
        void (*change)(Memory&);
        const char* out;
    } cases[] = {
        {"the tick count, in the BIOS data area", [](Memory& m) { m.poke32(far_ptr(0x40, 0x6C), 0x12345678); },
         "Bytes that no table explains\n  0040:0000  the BIOS data area: 4 bytes in 1 range\n"},
        {"three characters written, their attributes kept, and a word of the BIOS data area",
         [](Memory& m) {
             for (uint16_t i = 0; i < 3; ++i) m.poke8(far_ptr(0xB800, uint16_t(160 + 2 * i)), 'A');
             m.poke16(far_ptr(0x40, 0x50), 0x0303);   // the cursor of page 0
         },
         "Bytes that no table explains\n  0040:0000  the BIOS data area: 2 bytes in 1 range\n"
         "  B800:0000  the text screen: 3 bytes in 3 ranges\n"},
        {"the shell's command tail and a character of the text screen, by address",
         [](Memory& m) {
             m.poke8(far_ptr(0xB800, 0x0F00), 'Z');
             m.poke16(far_ptr(0x0DEE, 0x81), 0x5958);
             m.poke8(far_ptr(0x0DEE, 0x90), 'W');
         },
         "Bytes that no table explains\n  0DEE:0000  block 0DED (program, PSP 0DEE): 3 bytes in 2 ranges\n"
         "  B800:0000  the text screen: 1 byte in 1 range\n"},
        {"two SFT entries' file positions, in DOS's data",
         [](Memory& m) {
             m.poke8(far_ptr(0x0116, 0x00D2 + 0x15), 1);
             m.poke8(far_ptr(0x0116, 0x010D + 0x15), 2);
             m.poke8(far_ptr(0x0116, 0x010D + 0x16), 2);
         },
         "Bytes that no table explains\n  0116:0000  DOS: 3 bytes in 2 ranges\n"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir t;
        Result r = diff_planted(t, [&](Machine& m) { k.change(m.memory); });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, k.out);
        json doc = json::parse(dosmachine(t, "diff --json " + (t / "machine").string() + " " + (t / "b").string()).out);
        std::string lines = "Bytes that no table explains\n";
        uint64_t bytes = 0, ranges = 0;
        for (auto& a : doc["areas"]) {
            lines += "  " + a["start"].get<std::string>() + "  " + a["in"].get<std::string>() + ": " +
                     std::to_string(a["bytes"].get<uint64_t>()) + (a["bytes"] == 1 ? " byte" : " bytes") + " in " +
                     std::to_string(a["ranges"].get<uint64_t>()) + (a["ranges"] == 1 ? " range\n" : " ranges\n");
            bytes += a["bytes"].get<uint64_t>(), ranges += a["ranges"].get<uint64_t>();
        }
        EXPECT_EQ(lines, k.out);
        EXPECT_EQ(ranges, doc["bytes"].size());
        for (auto& b : doc["bytes"]) bytes -= b["length"].get<uint64_t>();
        EXPECT_EQ(bytes, 0u);
    }
}

// More ranges than are listed: with --bytes the first thousand, then a
// count of the rest; every one counted in its area. Every other byte of the
// upper area from C000:0000, 1001 times; the upper area (from A000) is
// larger than a segment, so its bytes are named by their own paragraph (the
// thousandth at C07CEh, C07C:000E).
TEST(Diff, RangesPastTheFirstThousandAreCounted)
{
    TempDir t;
    auto plant = [](Machine& m) {
        for (uint16_t i = 0; i < 1001; ++i) m.memory.poke8(far_ptr(0xC000, uint16_t(2 * i)), 0x41);
    };
    Result r = diff_planted(t, plant, "--bytes ");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 1000 + 1) << r.out.substr(0, 200);
    EXPECT_EQ(r.out.rfind("Bytes that no table explains\n  C000:0000  1 byte in the upper area\n", 0), 0u);
    const std::string last = "  C07C:000E  1 byte in the upper area\n  and 1 more range, 1 byte\n";
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    Result areas = dosmachine(t, "diff " + (t / "machine").string() + " " + (t / "b").string());
    EXPECT_EQ(areas.out, "Bytes that no table explains\n  A000:0000  the upper area: 1001 bytes in 1001 ranges\n");
    Result j = dosmachine(t, "diff --json " + (t / "machine").string() + " " + (t / "b").string());
    nlohmann::json doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["bytes"].size(), 1000u);
    EXPECT_EQ(doc["more_ranges"], 1);
    EXPECT_EQ(doc["more_bytes"], 1);
    EXPECT_EQ(doc["areas"], json::parse(R"([{"start": "A000:0000", "linear": 655360, "in": "the upper area", "bytes": 1001, "ranges": 1001}])"));
}

// An SFT block whose entries run over a memory control block's header (the
// second block, 0B1F:0000, given 200 entries: they run past the shell's
// header at 0DED) holds no files of DOS's, as DOSBox's blocks of 100
// entries hold none: an entry there that comes into use is no file opened,
// its bytes are counted in what holds them (DOS's block from 0B1E).
TEST(Diff, EntriesOverTheMemoryChainAreNoFiles)
{
    TempDir t;
    auto over = [](Machine& m) { m.memory.poke(far_ptr(0x0B1F, 0), SftBlock::entry_count, 200); };
    auto opened = [&](Machine& m) {
        over(m);
        m.memory.poke(SftBlock::entry(far_ptr(0x0B1F, 0), 0, 59), SftEntry::ref_count, 1);
    };
    Result r = diff_planted(t, opened, "", over);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Bytes that no table explains\n  0B1E:0000  block 0B1D (DOS system data): 1 byte in 1 range\n");
    Result bytes = dosmachine(t, "diff --bytes " + (t / "machine").string() + " " + (t / "b").string());
    EXPECT_EQ(bytes.out, "Bytes that no table explains\n  0B1E:0016  1 byte in block 0B1D (DOS system data)\n");
    // The same entry in use in a block of its 25: a file opened.
    TempDir u;
    Result within = diff_planted(u, [](Machine& m) { m.memory.poke(SftBlock::entry(far_ptr(0x0B1F, 0), 0, 59), SftEntry::ref_count, 1); });
    EXPECT_EQ(within.status, 1) << within.err;
    EXPECT_EQ(within.out.rfind("System file table\n  SFN 5  opened: ", 0), 0u) << within.out;
}

// With the A20 line off the high memory area is low memory again, as DOSBox
// leaves it: where both sides hold there the bytes below 1 MiB, what
// differs is said once, below 1 MiB; a byte of its own there is counted.
TEST(Diff, TheHighMemoryAreaAsLowMemoryAgain)
{
    TempDir t;
    auto wrapped = [](Machine& m) {
        for (uint32_t i = 0; i < 0xFFF0; ++i) m.memory.bytes[0x100000 + i] = m.memory.bytes[i];
    };
    auto changed = [&](Machine& m) {
        m.memory.poke8(far_ptr(0xB800, 0), 'A');
        wrapped(m);
        m.memory.bytes[0x100000 + 0x9000] = 0x55;   // not 0900:0000's byte
    };
    Result r = diff_planted(t, changed, "", wrapped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Bytes that no table explains\n  B800:0000  the text screen: 1 byte in 1 range\n"
                     "  FFFF:0010  the high memory area: 1 byte in 1 range\n");
}

TEST(Diff, AMachineThatCannotBeReadIsStatusTwo)
{
    TempDir t;
    fs::path a = made(t, "a", ""), short_memory = t / "short", bad_facts = t / "facts";
    fs::copy(a, short_memory, fs::copy_options::recursive);
    fs::resize_file(short_memory / "memory.bin", 1000);
    fs::copy(a, bad_facts, fs::copy_options::recursive);
    write_file(bad_facts / "machine.toml", "dos_major = [\n");
    const std::string none = (t / "none").string();
    for (const std::string& args : {a.string() + " " + none, none + " " + a.string(), short_memory.string() + " " + a.string(),
                                    a.string() + " " + bad_facts.string(), a.string()}) {
        for (const char* form : {"diff ", "diff --json "}) {
            SCOPED_TRACE(form + args);
            Result r = dosmachine(t, form + args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.rfind("dosmachine: ", 0), 0u) << r.err;
        }
    }
}

}  // namespace
