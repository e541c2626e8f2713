// The services, EXEC and termination, checked in the machine's memory.
#include <sys/stat.h>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// Size of one SFT entry in bytes: 40 in 2.x, 53 in 3.x, 59 from 4.0 on. sft_entry is given it as
// the stride to the wanted entry, so it must agree with the layout of the version under test.
uint16_t entry_size(Version v) { return v.major < 3 ? 0x28 : v.major == 3 ? 0x35 : 0x3B; }
// Offset of the 11-byte, blank-padded file name inside an SFT entry; HostFilesOnTheDrive reads the
// name there.
uint16_t name_offset(Version v) { return v.major < 3 ? 0x04 : 0x20; }

// Reference count of SFT entry sfn, read straight from memory, so that the tests do not lean on
// the code they check.
uint16_t ref_count(const Machine& m, Version v, uint16_t sfn)
{
    FarPtr e = sft_entry(m, sfn, entry_size(v));
    // The count is a single byte in 2.x and a word later. A word read in 2.x would take in the
    // byte after it as well.
    return v.major < 3 ? m.memory.peek8(e) : m.memory.peek16(e);
}

// Walks the memory control blocks in chain order and returns (segment of the MCB, owner) pairs; an
// owner of 0 means the block is free. Tests compare the lists taken before and after a program has
// run.
std::vector<std::pair<uint16_t, uint16_t>> mcb_owners(const Machine& m)
{
    std::vector<std::pair<uint16_t, uint16_t>> out;
    // The first MCB's segment is kept in the word just below the List of Lists, so the offset is
    // -2, written as an unsigned 16-bit value.
    uint16_t seg = m.memory.peek16(lol(m, uint16_t(-2)));
    // The cap ends the walk even when damaged sizes make the chain run in a circle.
    for (int n = 0; n < 200; ++n) {
        out.emplace_back(seg, m.memory.peek16(far_ptr(seg, 1)));
        // The block is recorded before its type is tested, so the last one, marked 'Z', is in the
        // result too.
        if (m.memory.peek8(far_ptr(seg, 0)) != 'M') break;
        // The size counts paragraphs without the MCB's own one, hence the + 1: an MCB at 0100h
        // with size 10h is followed by one at 0111h.
        seg = uint16_t(seg + m.memory.peek16(far_ptr(seg, 3)) + 1);
    }
    return out;
}

// Returns the environment's strings, each followed by a newline, and sets *end to the offset of
// the zero byte that closes the list. For "A=1", "B=2" the strings start at 0 and 4 and *end is 8;
// for an empty environment it is 0. What DOS 3 and later append starts at *end + 1.
std::string env_strings(const Memory& m, uint16_t env, uint16_t* end)
{
    std::string all;
    uint16_t off = 0;
    while (m.peek8(far_ptr(env, off))) {
        // c_str() cuts the 200 bytes at the first zero, which holds for strings shorter than that.
        // The + 1 below then steps over the zero.
        std::string s = bytes_at(m, far_ptr(env, off), 200).c_str();
        all += s + '\n';
        off = uint16_t(off + s.size() + 1);
    }
    *end = off;
    return all;
}

// Gives each test, for each DOS version, a newly built machine directory of its own, so a test may
// damage memory or add files without touching the next one.
class PerVersion : public ::testing::TestWithParam<Version> {
protected:
    void SetUp() override
    {
        dir_ = build(tmp_, GetParam());
        // The program is MOV AH,4Ch and INT 21h. Its length of 4 is relied on later, as the file
        // size expected in the SFT entry.
        write_file(tmp_ / "prog.com", std::string("\xB4\x4C\xCD\x21", 4));
        machine_ = Machine::open(dir_);
        dos_ = std::make_unique<Dos>(*machine_);
    }
    Memory& mem() { return machine_->memory; }
    Version v() const { return GetParam(); }

    // Members are destroyed in reverse order: dos_ goes before the machine it was built on, and
    // the temporary directory goes last.
    TempDir tmp_;
    fs::path dir_;
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Dos> dos_;
};

TEST_P(PerVersion, ExecBuildsTheProcessAsDosDoes)
{
    const uint16_t shell = machine_->config.shell_psp;
    Process p = dos_->processes().exec("C:\\PROG.COM", " one two", tmp_ / "prog.com", nullptr);
    EXPECT_EQ(dos_->processes().current_psp(), p.psp);
    FarPtr psp = far_ptr(p.psp, 0);
    // Read as a little-endian word, 20CDh is the bytes CD 20, the INT 20h at the start of a PSP.
    EXPECT_EQ(mem().peek16(psp), 0x20CD);
    EXPECT_EQ(mem().peek16(ptr_add(psp, 0x16)), shell);
    EXPECT_EQ(mem().peek16(ptr_add(psp, 0x2C)), p.env);

    // Environment first, then the program block, both owned by the new PSP;
    // the program gets the rest of memory.
    FarPtr env_mcb = far_ptr(uint16_t(p.env - 1), 0), prog_mcb = far_ptr(uint16_t(p.psp - 1), 0);
    EXPECT_LT(p.env, p.psp);
    EXPECT_EQ(mem().peek16(ptr_add(env_mcb, 1)), p.psp);
    EXPECT_EQ(mem().peek16(ptr_add(prog_mcb, 1)), p.psp);
    EXPECT_EQ(mem().peek8(prog_mcb), 'Z');
    // A000h is the segment at 640 KiB, the end of conventional memory. Start plus size reaching it
    // shows that no paragraph is left over.
    EXPECT_EQ(p.psp + p.block_paragraphs, 0xA000);
    EXPECT_EQ(mem().peek16(ptr_add(psp, 2)), 0xA000) << "first segment past the block";
    EXPECT_EQ(mem().peek16(ptr_add(prog_mcb, 3)), p.block_paragraphs);
    // The block is larger than 64 KiB here, so the stack starts at the top of the segment, with
    // one zero word already on it. A smaller block gets a lower SP, tested further down.
    EXPECT_EQ(p.initial_sp, 0xFFFE);
    EXPECT_EQ(mem().peek16(far_ptr(p.psp, 0xFFFE)), 0) << "a RET goes to PSP:0000";
    // From DOS 4 on the MCB carries the program's name at offset 8, filled up with zeros. The
    // explicit length keeps those zeros in the expected string.
    if (v().major >= 4) EXPECT_EQ(bytes_at(mem(), ptr_add(prog_mcb, 8), 8), std::string("PROG\0\0\0\0", 8));

    // Handles inherited with their counts raised: AUX 2+1, CON 6+3, PRN 2+1.
    EXPECT_EQ(bytes_at(mem(), ptr_add(psp, 0x18), 20), std::string("\x01\x01\x01\x00\x02", 5) + std::string(15, '\xFF'));
    EXPECT_EQ(ref_count(*machine_, v(), 0), 3);
    // CON gains three because handles 0, 1 and 2 all hold entry 1, and each inherited handle
    // counts separately. AUX is handle 3 and PRN handle 4, so they gain one each.
    EXPECT_EQ(ref_count(*machine_, v(), 1), 9);
    EXPECT_EQ(ref_count(*machine_, v(), 2), 3);
    if (v().major >= 3) {
        // These PSP fields are checked from 3.0 on: the handle count at 32h, the far pointer to
        // the handle table at 34h, here the PSP's own table at 18h, and FFFF:FFFF at 38h.
        EXPECT_EQ(mem().peek16(ptr_add(psp, 0x32)), 20);
        EXPECT_EQ(mem().peek_far(ptr_add(psp, 0x34)).raw, far_ptr(p.psp, 0x18).raw);
        EXPECT_EQ(mem().peek_far(ptr_add(psp, 0x38)).raw, 0xFFFFFFFFu);
    }

    // The length byte counts the 8 characters of the tail, its leading space included, but not the
    // closing carriage return.
    EXPECT_EQ(bytes_at(mem(), ptr_add(psp, 0x80), 10), std::string("\x08 one two\x0D", 10));
    // The first two arguments are also parsed into the FCBs at 5Ch and 6Ch: a drive byte, 0 as no
    // drive was named, then the name in capitals padded with blanks to 11 characters.
    EXPECT_EQ(bytes_at(mem(), ptr_add(psp, 0x5C), 12), std::string("\0ONE        ", 12));
    EXPECT_EQ(bytes_at(mem(), ptr_add(psp, 0x6C), 12), std::string("\0TWO        ", 12));

    uint16_t shell_end = 0, end = 0;
    std::string shell_env = env_strings(mem(), mem().peek16(far_ptr(shell, 0x2C)), &shell_end);
    EXPECT_EQ(env_strings(mem(), p.env, &end), shell_env);
    if (v().major >= 3) {
        // After the closing zero comes a word holding 1, and then the program's full DOS path, so
        // the path starts at end + 3.
        EXPECT_EQ(mem().peek16(far_ptr(p.env, uint16_t(end + 1))), 1);
        EXPECT_EQ(std::string(bytes_at(mem(), far_ptr(p.env, uint16_t(end + 3)), 40).c_str()), "C:\\PROG.COM");
    } else {
        EXPECT_EQ(mem().peek8(far_ptr(p.env, uint16_t(end + 1))), 0) << "2.x adds no program name";
    }
}

TEST_P(PerVersion, TerminateLeavesNoTrace)
{
    const uint16_t shell = machine_->config.shell_psp;
    // All 256 bytes are kept, so a change to any field of the parent's PSP that is not undone
    // shows up below.
    std::string shell_psp = bytes_at(mem(), far_ptr(shell, 0), 0x100);
    auto owners_before = mcb_owners(*machine_);
    Process p = dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", nullptr);
    // It also leaves its own file open twice.
    uint16_t h1, h2;
    ASSERT_EQ(dos_->open_handle("C:\\PROG.COM", 0, &h1), DOS_OK);
    ASSERT_EQ(dos_->open_handle("C:\\PROG.COM", 0, &h2), DOS_OK);
    // The inherited handles fill 0 to 4, which makes 5 and 6 the first free ones.
    EXPECT_EQ(h1, 5);
    EXPECT_EQ(h2, 6);
    EXPECT_EQ(dos_->processes().terminate(7), 7);

    EXPECT_EQ(dos_->processes().current_psp(), shell);
    // The counts fall back from 3, 9 and 3: terminate gives up each inherited handle once.
    EXPECT_EQ(ref_count(*machine_, v(), 0), 2);
    EXPECT_EQ(ref_count(*machine_, v(), 1), 6);
    EXPECT_EQ(ref_count(*machine_, v(), 2), 2);
    // Entries 3 and 4 were taken by the two opens; ending the program must release them although
    // it never closed its handles.
    EXPECT_EQ(ref_count(*machine_, v(), 3), 0);
    EXPECT_EQ(ref_count(*machine_, v(), 4), 0);
    EXPECT_EQ(bytes_at(mem(), far_ptr(shell, 0), 0x100), shell_psp);
    for (auto [seg, owner] : mcb_owners(*machine_)) EXPECT_NE(owner, p.psp) << "block " << std::hex << seg;
    EXPECT_EQ(mem().peek16(far_ptr(uint16_t(p.env - 1), 1)), 0);
    EXPECT_EQ(mem().peek16(far_ptr(uint16_t(p.psp - 1), 1)), 0);
    EXPECT_EQ(mem().peek8(far_ptr(uint16_t(p.env - 1), 0)), 'M') << "freed, not merged";
    // The condition i + 1 < size leaves out the former last block, and stays right for an empty
    // list, where size() - 1 would wrap round.
    for (size_t i = 0; i + 1 < owners_before.size(); ++i) EXPECT_EQ(mcb_owners(*machine_)[i], owners_before[i]);

    // The next program merges the freed blocks and lands in the same place.
    Process again = dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", nullptr);
    EXPECT_EQ(again.psp, p.psp);
    EXPECT_EQ(again.env, p.env);
    EXPECT_EQ(again.block_paragraphs, p.block_paragraphs);
}

TEST_P(PerVersion, ComImageLoadsAt100AndSmallBlocksGetTheirTopAsStack)
{
    // Leave only about 0x900 paragraphs free.
    uint16_t seg, largest;
    // A request for FFFFh paragraphs cannot be met; it is made for the size of the largest free
    // block that the failure returns in largest.
    ASSERT_EQ(dos_->arena().allocate(0xFFFF, &seg, &largest), DOS_INSUFFICIENT_MEMORY);
    ASSERT_EQ(dos_->arena().allocate(uint16_t(largest - 0x900), &seg, &largest), DOS_OK);
    std::vector<uint8_t> image = {0xB4, 0x4C, 0xCD, 0x21};
    Process p = dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", &image);
    // 1000h paragraphs are 64 KiB. Only below that does the block's end, and not the segment's,
    // decide where the stack starts.
    EXPECT_LT(p.block_paragraphs, 0x1000);
    // The top of the block in bytes, less the zero word: 800h paragraphs would give 8000h - 2 =
    // 7FFEh.
    EXPECT_EQ(p.initial_sp, uint16_t(p.block_paragraphs * 16 - 2));
    EXPECT_EQ(bytes_at(mem(), far_ptr(p.psp, 0x100), 4), "\xB4\x4C\xCD\x21");
}

TEST_P(PerVersion, ExecRefusals)
{
    // FF00h bytes of code and the 100h bytes of the PSP make exactly 64 KiB, which leaves no byte
    // for the stack.
    std::vector<uint8_t> huge(0xFF00, 0x90);
    EXPECT_THROW(dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", &huge), MachineError) << "no 64 KiB .COM";
    // The tail area at PSP:0080 is 128 bytes and must also hold the length byte and the carriage
    // return. That leaves 126 characters, so 127 is the shortest tail that must be refused.
    EXPECT_THROW(dos_->processes().exec("C:\\PROG.COM", std::string(127, 'x'), tmp_ / "prog.com", nullptr), MachineError);

    uint16_t seg, largest;
    dos_->arena().allocate(0xFFFF, &seg, &largest);
    // About 30h paragraphs, 768 bytes, stay free, while the image below needs 800h paragraphs for
    // its code alone.
    ASSERT_EQ(dos_->arena().allocate(uint16_t(largest - 0x30), &seg, &largest), DOS_OK);
    std::vector<uint8_t> big(0x8000, 0x90);
    EXPECT_THROW(dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", &big), MachineError) << "no room left";

    uint16_t last = mcb_owners(*machine_).back().first;
    // Any type byte but 'M' or 'Z' breaks the chain. This comes last because the damaged arena is
    // of no use to the checks above.
    mem().poke8(far_ptr(last, 0), 'X');
    EXPECT_THROW(dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", nullptr), MachineError) << "broken chain";
}

TEST_P(PerVersion, OpenUsesTheTableThePspPointsAt)
{
    if (v().major < 3) GTEST_SKIP() << "DOS 2 has no handle table pointer";
    Process p = dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", nullptr);
    // A larger table as a program makes it: the 20 handles copied, 10 more free,
    // and every one of the first 20 in use.
    FarPtr table = far_ptr(p.psp, 0x200);
    const FarPtr psp = segment_record(p.psp), own_handles = field_at(psp, Psp::default_handles);
    // Handles 0 to 4 are copied, 5 to 19 are pointed at entry 1 (CON), and 20 to 29 are marked
    // free with FFh. The first free handle is therefore 20, a number the PSP's own table of 20
    // cannot hold.
    for (uint16_t h = 0; h < 30; ++h) mem().poke8(ptr_add(table, h), h < 5 ? mem().peek8(ptr_add(own_handles, h)) : h < 20 ? 1 : 0xFF);
    FarPtr con = sft_entry(*machine_, 1, entry_size(v()));
    // Fifteen more handles now refer to CON, so its count is raised by 15 to keep table and SFT in
    // agreement.
    mem().poke(con, SftEntry::ref_count, uint16_t(mem().peek(con, SftEntry::ref_count) + 15));
    mem().poke(psp, Psp::handle_count, 30);
    mem().poke(psp, Psp::handle_table, table);
    // Taken after the table has been switched, so a difference later can only come from the open
    // itself.
    std::string own_jft = bytes_at(mem(), far_ptr(p.psp, 0x18), 20);

    uint16_t h = 0;
    ASSERT_EQ(dos_->open_handle("C:\\PROG.COM", 0, &h), DOS_OK);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(mem().peek8(ptr_add(table, 20)), 3) << "the first free SFT entry";
    EXPECT_EQ(bytes_at(mem(), far_ptr(p.psp, 0x18), 20), own_jft) << "the PSP's own table is not used";
    FarPtr e = sft_entry(*machine_, 3, entry_size(v()));
    EXPECT_EQ(mem().peek16(e), 1);
    EXPECT_EQ(bytes_at(mem(), ptr_add(e, 0x20), 11), "PROG    COM");
    EXPECT_EQ(mem().peek16(ptr_add(e, 0x31)), p.psp) << "owner: the current PSP";
    EXPECT_EQ(mem().peek16(ptr_add(e, 2)), 0) << "open mode";
    EXPECT_EQ(mem().peek16(ptr_add(e, 5)), 0x0042) << "drive C: (2), not yet written";
    EXPECT_EQ(mem().peek16(ptr_add(e, 0x11)), 4) << "the file's size";

    // Closing must undo both halves: the slot in the larger table goes back to FFh and the entry's
    // count to 0.
    EXPECT_EQ(dos_->close_file(20), DOS_OK);
    EXPECT_EQ(mem().peek8(ptr_add(table, 20)), 0xFF);
    EXPECT_EQ(mem().peek16(e), 0);
    EXPECT_EQ(dos_->close_file(20), DOS_INVALID_HANDLE);
    // With a count of 30 the valid handles are 0 to 29, so 30 is the first one outside.
    EXPECT_EQ(dos_->close_file(30), DOS_INVALID_HANDLE) << "beyond the handle count";
}

TEST_P(PerVersion, TooManyOpenFilesComesBeforeThePath)
{
    Process p = dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", nullptr);
    uint16_t h;
    // The baseline: the same path gives a different error while there is still room. Only this
    // shows that the two refusals below are decided before the path is examined.
    EXPECT_EQ(dos_->open_handle("Q:\\NO\\SUCH", 0, &h), DOS_PATH_NOT_FOUND) << "with room, the path is looked at";

    // No free handle.
    std::string jft = bytes_at(mem(), far_ptr(p.psp, 0x18), 20);
    const FarPtr handles = field_at(segment_record(p.psp), Psp::default_handles);
    // Handles 0 to 4 are in use already; filling 5 to 19 leaves no free slot.
    for (uint16_t i = 5; i < 20; ++i) mem().poke8(ptr_add(handles, i), 1);
    EXPECT_EQ(dos_->open_handle("Q:\\NO\\SUCH", 0, &h), DOS_TOO_MANY_OPEN_FILES);
    // The old table is put back, so that the next refusal can only be due to the SFT.
    for (uint16_t i = 0; i < 20; ++i) mem().poke8(ptr_add(handles, i), uint8_t(jft[i]));

    // No free SFT entry.
    for (uint16_t sfn = 3; sfn < 30; ++sfn) {
        FarPtr e = sft_entry(*machine_, sfn, entry_size(v()));
        // The count field has another width in 2.x, so each layout is written through its own
        // field definition.
        if (v().major < 3) mem().poke(e, Sft2Entry::ref_count, 1);
        else mem().poke(e, SftEntry::ref_count, 1);
    }
    EXPECT_EQ(dos_->open_handle("Q:\\NO\\SUCH", 0, &h), DOS_TOO_MANY_OPEN_FILES);
}

TEST_P(PerVersion, HostFilesOnTheDrive)
{
    fs::path c = dir_ / "drive_c";
    // Ten bytes, the size the cases below expect. The host name is in small letters, while the
    // cases ask for it in capitals and small letters alike.
    write_file(c / "config.sys", "FILES=30\r\n");
    fs::create_directory(c / "dos");
    write_file(c / "dos" / "MEM.EXE", "MZ");
    // The stem is longer than eight characters, so the file has no 8.3 name and DOS cannot see it.
    write_file(c / "longfilename.txt", "x");
    // This link stays inside the drive's directory and is followed: IN.TXT opens with the 10 bytes
    // of config.sys. The next two lead out of the drive, and their targets must not be reachable.
    fs::create_symlink("config.sys", c / "in.txt");
    fs::create_symlink("../machine.toml", c / "out.txt");
    fs::create_directory_symlink("/etc", c / "etc");
    // A program has to be running, as handles are given out from the current PSP's table.
    dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", nullptr);
    // fcb_name is the name as the SFT entry stores it, 8 + 3 characters with blanks and no dot. It
    // is null where the open must fail.
    struct Case {
        const char* path;
        DosError error;
        const char* fcb_name;
        uint32_t size;
    } cases[] = {
        {"C:\\CONFIG.SYS", DOS_OK, "CONFIG  SYS", 10},
        {"c:/config.sys", DOS_OK, "CONFIG  SYS", 10},
        {"C:\\DOS\\MEM.EXE", DOS_OK, "MEM     EXE", 2},
        {"C:\\DOS\\..\\CONFIG.SYS", DOS_OK, "CONFIG  SYS", 10},
        {"C:\\IN.TXT", DOS_OK, "IN      TXT", 10},
        {"C:\\CON", DOS_OK, "CON        ", 0},
        {"C:\\DOS\\CON.TXT", DOS_OK, "CON        ", 0},
        {"C:\\MISSING.TXT", DOS_FILE_NOT_FOUND, nullptr, 0},
        {"C:\\NODIR\\X.TXT", DOS_PATH_NOT_FOUND, nullptr, 0},
        {"C:\\DOS", DOS_ACCESS_DENIED, nullptr, 0},
        {"C:\\LONGFILENAME.TXT", DOS_FILE_NOT_FOUND, nullptr, 0},
        {"C:\\OUT.TXT", DOS_FILE_NOT_FOUND, nullptr, 0},
        {"C:\\ETC\\PASSWD", DOS_PATH_NOT_FOUND, nullptr, 0},
        {"C:\\..\\MACHINE.TOML", DOS_PATH_NOT_FOUND, nullptr, 0},
        {"C:\\..\\..\\..\\ETC\\PASSWD", DOS_PATH_NOT_FOUND, nullptr, 0},
        {"A:\\FLOPPY.TXT", DOS_FILE_NOT_FOUND, nullptr, 0},
        {"E:\\X.TXT", DOS_PATH_NOT_FOUND, nullptr, 0},
        {"C:\\CONFIG.SYS\x01", DOS_FILE_NOT_FOUND, nullptr, 0},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.path);
        uint16_t h = 0;
        uint16_t e = dos_->open_handle(k.path, 0, &h);
        EXPECT_EQ(e, k.error);
        if (e != DOS_OK || !k.fcb_name) continue;
        // Goes from handle to SFT entry by way of the PSP's own table at 18h, which is in use here
        // in all versions.
        uint8_t sfn = mem().peek8(far_ptr(dos_->processes().current_psp(), uint16_t(0x18 + h)));
        FarPtr entry = sft_entry(*machine_, sfn, entry_size(v()));
        EXPECT_EQ(bytes_at(mem(), ptr_add(entry, name_offset(v())), 11), k.fcb_name);
        // The size field lies two bytes further on in 2.x. Only its low word is read, enough for
        // files of at most 10 bytes.
        uint16_t size_at = v().major < 3 ? 0x13 : 0x11;
        EXPECT_EQ(mem().peek16(ptr_add(entry, size_at)), k.size);
        // Closing gives handle and entry back, so the cases do not use up the tables.
        EXPECT_EQ(dos_->close_file(h), DOS_OK);
    }
}

TEST_P(PerVersion, WriteReachesStdoutStderrAndFiles)
{
    dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", nullptr);
    uint16_t n = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(dos_->write_file(1, "out\r\n", 5, &n), DOS_OK);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(dos_->write_file(2, "err", 3, &n), DOS_OK);
    // The printer accepts the bytes and reports success, but they must appear on neither host
    // stream.
    EXPECT_EQ(dos_->write_file(4, "to the printer", 14, &n), DOS_OK);
    EXPECT_EQ(dos_->write_file(1, "more", 4, &n), DOS_OK);
    EXPECT_EQ(dos_->write_file(7, "x", 1, &n), DOS_INVALID_HANDLE);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "held until the program has ended";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Releasing happens under a second capture, so what was held back can be told from what was
    // written at once.
    dos_->release_output();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out\r\nmore") << "bytes as given, the printer's nowhere";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "err");

    write_file(dir_ / "drive_c" / "LOG.TXT", "........");
    uint16_t h;
    // Open mode 1 is write only. Opening keeps the old contents: the two writes replace the first
    // five of the eight dots, the second going on where the first stopped.
    ASSERT_EQ(dos_->open_handle("C:\\LOG.TXT", 1, &h), DOS_OK);
    EXPECT_EQ(dos_->write_file(h, "abc", 3, &n), DOS_OK);
    EXPECT_EQ(dos_->write_file(h, "de", 2, &n), DOS_OK);
    EXPECT_EQ(read_file(dir_ / "drive_c" / "LOG.TXT"), "abcde...");
    uint16_t ro;
    // Open mode 0 is read only, so the write through this handle must be refused.
    ASSERT_EQ(dos_->open_handle("C:\\LOG.TXT", 0, &ro), DOS_OK);
    EXPECT_EQ(dos_->write_file(ro, "x", 1, &n), DOS_ACCESS_DENIED);
}

TEST_P(PerVersion, DriveServices)
{
    // 0Eh: NUMIO in 2.x (A:, B:, C:), LASTDRIVE in 3.0, the CDS count after.
    const uint8_t drives = v().major < 3 ? 3 : 5;
    Regs r;
    r.ax = 0x0E00;
    // DL counts drives from 0, so 2 selects C:. The number of drives comes back in AL.
    r.dx = 2;
    EXPECT_TRUE(dos_->int21(r));
    EXPECT_EQ(r.ax & 0xFF, drives);
    r.ax = 0x0E00;
    r.dx = 4;   // E: has no drive behind it
    dos_->int21(r);
    EXPECT_EQ(dos_->get_current_drive(), 2) << "an invalid drive is not selected";

    FarPtr dpb{0};
    // Here 0 stands for the default drive and 1 for A:, while the DPB's first byte counts from 0.
    // Drive 1 thus gives a DPB that says 0, and drive 3 one that says 2.
    EXPECT_EQ(dos_->get_drive_params(0, &dpb), 0);
    EXPECT_EQ(mem().peek8(dpb), 2) << "the default drive is C:";
    EXPECT_EQ(dos_->get_drive_params(1, &dpb), 0);
    EXPECT_EQ(mem().peek8(dpb), 0);
    EXPECT_EQ(dos_->get_drive_params(5, &dpb), 0xFF) << "E:";
    EXPECT_EQ(dos_->get_drive_params(27, &dpb), 0xFF);
    r = Regs{};
    r.ax = 0x3200;
    r.dx = 3;
    dos_->int21(r);
    EXPECT_EQ(r.ax & 0xFF, 0);
    // Through INT 21h the DPB's address is returned in DS:BX, with AL = 0 for success.
    EXPECT_EQ(mem().peek8(far_ptr(r.ds, r.bx)), 2);
    // The network flag lives in the current directory structure, which the test uses from 3.0 on.
    if (v().major >= 3) {
        FarPtr cds = mem().peek(machine_->config.list_of_lists, ListOfLists::cds_array(v().major, v().minor));
        FarPtr c = record_at(cds, 2, CdsEntry::entry_size(v().major));
        mem().poke(c, CdsEntry::drive_flags, CDS_NETWORK | CDS_PHYSICAL);
        EXPECT_EQ(dos_->get_drive_params(3, &dpb), 0xFF) << "a network drive has no DPB";
    }
    // The setting is changed after the Dos object was made and must still take effect at the next
    // call.
    machine_->config.drive_letters = 26;
    EXPECT_EQ(dos_->select_disk(2), 26) << "machine.toml overrides the count";
}

TEST_P(PerVersion, Dispatcher)
{
    const uint16_t shell = machine_->config.shell_psp;
    Regs r;
    r.ax = 0x3000;
    EXPECT_TRUE(dos_->int21(r));
    // The major version is in AL and the minor in AH, so 3.10 reads as 0A03h.
    EXPECT_EQ(r.ax, v().major | (v().minor << 8));
    r.ax = 0x5200;
    dos_->int21(r);
    EXPECT_EQ(far_ptr(r.es, r.bx).raw, machine_->config.list_of_lists.raw);
    r.ax = 0x1900;
    dos_->int21(r);
    EXPECT_EQ(r.ax & 0xFF, 2);
    // Function 35h asks for an interrupt vector, here that of 2Eh, which must point into the
    // shell's segment.
    r.ax = 0x352E;
    dos_->int21(r);
    EXPECT_EQ(r.es, shell);
    r.ax = 0x5100;
    // BX is cleared first, so a value left from an earlier call cannot pass for the answer.
    r.bx = 0;
    dos_->int21(r);
    EXPECT_EQ(r.bx, shell);
    r = Regs{};
    // AL = 77h and BX = 1234h are marks: in 2.x the call must clear AL and leave BX as it was,
    // without setting carry.
    r.ax = 0x6277;
    r.bx = 0x1234;
    dos_->int21(r);
    if (v().major < 3) {
        EXPECT_EQ(r.ax, 0x6200) << "above 2.x's last function: AL = 0";
        EXPECT_EQ(r.bx, 0x1234);
        EXPECT_FALSE(r.carry);
    } else {
        EXPECT_EQ(r.bx, shell);
    }
    r = Regs{};
    r.ax = 0x5400;
    ::testing::internal::CaptureStderr();
    // A function that is not provided fails with carry set and AX = 1, but int21 returns true,
    // since the program goes on. The message is held back like other output until release_output.
    EXPECT_TRUE(dos_->int21(r));
    dos_->release_output();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "dosint: INT 21h function 54h is not provided\n");
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, 1);

    dos_->processes().exec("C:\\PROG.COM", "", tmp_ / "prog.com", nullptr);
    r = Regs{};
    r.ax = 0x4C03;
    // False tells the caller to stop running the program; its exit code, 3, was taken from AL.
    EXPECT_FALSE(dos_->int21(r)) << "the program has ended";
    EXPECT_EQ(dos_->processes().exit_status(), 3);
    EXPECT_EQ(dos_->processes().current_psp(), shell);
}

TEST_P(PerVersion, AllocationFirstFitMergesFreeNeighbours)
{
    uint16_t a, b, c, largest;
    ASSERT_EQ(dos_->arena().allocate(0x10, &a, &largest), DOS_OK);
    ASSERT_EQ(dos_->arena().allocate(0x10, &b, &largest), DOS_OK);
    ASSERT_EQ(dos_->arena().allocate(0x10, &c, &largest), DOS_OK);
    // Each block is followed by the next one's MCB, so starts lie 10h + 1 paragraphs apart.
    EXPECT_EQ(b, a + 0x11);
    EXPECT_EQ(c, b + 0x11);
    EXPECT_EQ(mem().peek16(far_ptr(uint16_t(a - 1), 1)), machine_->config.shell_psp) << "owned by the caller";
    EXPECT_EQ(dos_->arena().free_block(a), DOS_OK);
    EXPECT_EQ(dos_->arena().free_block(b), DOS_OK);
    EXPECT_EQ(mem().peek8(far_ptr(uint16_t(b - 1), 0)), 'M') << "freeing does not merge";
    uint16_t d;
    // 21h is 10h + 1 + 10h, both freed blocks and the MCB between them. The request fits there
    // only if allocate joins the two first.
    ASSERT_EQ(dos_->arena().allocate(0x21, &d, &largest), DOS_OK);
    EXPECT_EQ(d, a) << "the two freed blocks became one";
    EXPECT_EQ(mem().peek16(far_ptr(uint16_t(a - 1), 3)), 0x21);

    EXPECT_EQ(dos_->arena().allocate(0xFFFF, &d, &largest), DOS_INSUFFICIENT_MEMORY);
    // The free rest has its MCB at c + 10h, and that paragraph cannot be given out.
    EXPECT_EQ(largest, 0xA000 - (c + 0x10) - 1) << "the free rest after c";
    EXPECT_EQ(dos_->arena().resize_block(c, 0x08, &largest), DOS_OK);
    EXPECT_EQ(mem().peek16(far_ptr(uint16_t(c - 1), 3)), 0x08);
    // The shortened block ends at c + 8, and a new MCB is written in that paragraph.
    EXPECT_EQ(mem().peek16(far_ptr(uint16_t(c + 8), 1)), 0) << "the cut-off part is free";
    EXPECT_EQ(mem().peek16(far_ptr(uint16_t(c + 8), 3)), 0xA000 - (c + 8) - 1) << "joined with the free rest";
    // Growing past the old size works because the space behind c is free; the size is set to
    // exactly what was asked.
    EXPECT_EQ(dos_->arena().resize_block(c, 0x40, &largest), DOS_OK);
    EXPECT_EQ(mem().peek16(far_ptr(uint16_t(c - 1), 3)), 0x40);
    EXPECT_EQ(dos_->arena().resize_block(c, 0xFFFF, &largest), DOS_INSUFFICIENT_MEMORY);
    // One more than a free block there would offer: c can also take over the paragraph of the MCB
    // behind it.
    EXPECT_EQ(largest, 0xA000 - c) << "all up to the top of memory";
    // No MCB stands in front of segment 0002h, so it is not a block.
    EXPECT_EQ(dos_->arena().free_block(0x0002), DOS_INVALID_BLOCK);
}

// Each version becomes a test instance of its own. GoogleTest accepts only letters, digits and
// underscores in such names.
INSTANTIATE_TEST_SUITE_P(Versions, PerVersion, ::testing::ValuesIn(ALL_VERSIONS),
                         [](const auto& info) { return "DOS_" + info.param.name(); });

TEST(TrueName, QualifiesAsDos5Does)
{
    TempDir t;
    auto m = Machine::open(build(t, {5, 0}));
    Dos dos(*m);
    // C:'s current directory \DOS; E: SUBST for C:\DOS; D: JOINed at C:\DDRIVE.
    FarPtr cds = m->memory.peek(m->config.list_of_lists, ListOfLists::cds_array(5, 0));
    auto cds_of = [&](char d) { return record_at(cds, uint16_t(d - 'A'), CdsEntry::entry_size(5)); };
    auto set_text = [&](FarPtr e, const std::string& s) {
        // The loop runs to s.size() inclusive, so the closing zero is written as well and no tail
        // of a longer old text is left.
        for (size_t i = 0; i <= s.size(); ++i) m->memory.poke8(ptr_add(e, uint16_t(i)), uint8_t(i < s.size() ? s[i] : 0));
    };
    set_text(cds_of('C'), "C:\\DOS");
    set_text(cds_of('E'), "C:\\DOS");
    m->memory.poke(cds_of('E'), CdsEntry::drive_flags, CDS_PHYSICAL | CDS_SUBST);
    // Six is the length of "C:\DOS", the part that serves as E:'s root. A path may not climb above
    // it, so "e:.." is refused while "e:\mem.exe" becomes C:\DOS\MEM.EXE.
    m->memory.poke(cds_of('E'), CdsEntry::root_length, 6);
    m->memory.poke(cds_of('E'), CdsEntry::dpb, m->memory.peek(cds_of('C'), CdsEntry::dpb));
    set_text(cds_of('D'), "C:\\DDRIVE");
    // A joined drive can no longer be named itself, so "d:\x" fails, while "c:\ddrive\x" becomes
    // "D:\X". The match covers a whole path component: "c:\ddrivex" stays on C:.
    m->memory.poke(cds_of('D'), CdsEntry::drive_flags, CDS_PHYSICAL | CDS_JOIN);
    struct Case {
        const char* name;
        DosError error;
        const char* qualified;
    } cases[] = {
        {"foo.txt", DOS_OK, "C:\\DOS\\FOO.TXT"},
        {"\\foo.txt", DOS_OK, "C:\\FOO.TXT"},
        {"c:/a/./b//c", DOS_OK, "C:\\A\\B\\C"},
        {"..\\x", DOS_OK, "C:\\X"},
        {"..\\..\\x", DOS_PATH_NOT_FOUND, nullptr},
        {"A:\\..", DOS_PATH_NOT_FOUND, nullptr},
        {"verylongname.text", DOS_OK, "C:\\DOS\\VERYLONG.TEX"},
        {"\\*.*", DOS_OK, "C:\\????????.???"},
        {"\\a*.b*", DOS_OK, "C:\\A???????.B??"},
        {"\\x*\\y", DOS_PATH_NOT_FOUND, nullptr},
        {"\\x*\\y*", DOS_FILE_NOT_FOUND, nullptr},
        {"con", DOS_OK, "C:/CON"},
        {"con.txt", DOS_OK, "C:/CON.TXT"},
        {"a:nul", DOS_OK, "A:/NUL"},
        {"\\dev\\prn", DOS_OK, "C:/PRN"},
        {"c:\\dos\\con", DOS_OK, "C:\\DOS\\CON"},
        {"", DOS_FILE_NOT_FOUND, nullptr},
        {"c:", DOS_FILE_NOT_FOUND, nullptr},
        {"q:\\x", DOS_PATH_NOT_FOUND, nullptr},
        {"1:\\x", DOS_PATH_NOT_FOUND, nullptr},
        {"\\a+b", DOS_FILE_NOT_FOUND, nullptr},
        {"\\a+b\\c", DOS_PATH_NOT_FOUND, nullptr},
        {"\\a.b.c", DOS_FILE_NOT_FOUND, nullptr},
        {"e:\\mem.exe", DOS_OK, "C:\\DOS\\MEM.EXE"},
        {"e:..", DOS_PATH_NOT_FOUND, nullptr},
        {"c:\\ddrive\\x", DOS_OK, "D:\\X"},
        {"c:\\ddrive", DOS_OK, "D:\\"},
        {"c:\\ddrivex", DOS_OK, "C:\\DDRIVEX"},
        {"d:\\x", DOS_PATH_NOT_FOUND, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker value: when the name is refused, true_name must leave the caller's string as it
        // was.
        std::string q = "unchanged";
        EXPECT_EQ(dos.drives().true_name(c.name, &q), c.error);
        EXPECT_EQ(q, c.qualified ? c.qualified : "unchanged");
    }
    // Through the registers: DS:SI in, ES:DI out.
    for (size_t i = 0; i < 4; ++i) m->memory.poke8(far_ptr(0x2000, uint16_t(i)), uint8_t("x.y"[i]));
    Regs r;
    r.ax = 0x6000;
    r.ds = 0x2000;
    r.si = 0;
    r.es = 0x2000;
    r.di = 0x100;
    dos.int21(r);
    EXPECT_FALSE(r.carry);
    // The relative name was completed with C:'s current directory, and it is stored with a closing
    // zero.
    EXPECT_EQ(std::string(bytes_at(m->memory, far_ptr(0x2000, 0x100), 20).c_str()), "C:\\DOS\\X.Y");
}

// What opens is what 60h names: a relative name against the current
// directory, a SUBST drive's real directory, a path into a JOINed directory on
// the joined drive, and a network name on no mounted directory at all. The
// same file name lies in every directory, so the one written names the place.
TEST(TrueName, OpenLandsWhereTheQualifiedNameLies)
{
    for (Version v : versions_from({3, 10})) {
        SCOPED_TRACE(v.name());
        TempDir t;
        BuildOptions o;
        o.drives = {'A', 'C', 'D'};
        // Six drive letters, A: to F:, so that the SUBST drive E: and the network drive F: have
        // entries.
        o.lastdrive = 6;
        o.current_dirs = {{'C', "\\DOS"}};
        o.substs = {{'E', "C:\\WORK"}};
        o.joins = {{'D', "C:\\DDRIVE"}};
        o.networks = {{'F', "\\\\SERVER\\SHARE"}};
        fs::path dir = build(t, v, o);
        const char* places[] = {"drive_c", "drive_c/DOS", "drive_c/WORK", "drive_c/DDRIVE", "drive_d"};
        for (const char* place : places) write_file(dir / place / "HIT.TXT", "-");
        // The single byte C3h is a RET. The program is never run here; it is only loaded to give
        // open_handle a current PSP.
        write_file(t / "prog.com", std::string("\xC3", 1));
        struct Case {
            const char* name;
            const char* qualified;   // nullptr: 60h refuses it
            DosError opened;
            const char* place;       // where the byte lands
        } cases[] = {
            {"hit.txt", "C:\\DOS\\HIT.TXT", DOS_OK, "drive_c/DOS"},
            {"\\hit.txt", "C:\\HIT.TXT", DOS_OK, "drive_c"},
            {"e:hit.txt", "C:\\WORK\\HIT.TXT", DOS_OK, "drive_c/WORK"},
            {"c:\\ddrive\\hit.txt", "D:\\HIT.TXT", DOS_OK, "drive_d"},
            {"f:\\hit.txt", "\\\\SERVER\\SHARE\\HIT.TXT", DOS_PATH_NOT_FOUND, nullptr},
            {"d:hit.txt", nullptr, DOS_PATH_NOT_FOUND, nullptr},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Memory is loaded anew for each case, but the directories on the host are shared, so
            // the files have to be reset at the end of the loop.
            auto m = Machine::open(dir);
            Dos dos(*m);
            dos.processes().exec("C:\\PROG.COM", "", t / "prog.com", nullptr);
            std::string q = "unchanged";
            EXPECT_EQ(dos.drives().true_name(c.name, &q), c.qualified ? DOS_OK : DOS_PATH_NOT_FOUND);
            EXPECT_EQ(q, c.qualified ? c.qualified : "unchanged");
            uint16_t h = 0, n = 0;
            // Open mode 2 is read and write, so the byte can be written.
            ASSERT_EQ(dos.open_handle(c.name, 2, &h), c.opened);
            if (c.opened == DOS_OK) {
                // Each file holds one byte, so this turns "-" into "+" in exactly the file that
                // was opened.
                EXPECT_EQ(dos.write_file(h, "+", 1, &n), DOS_OK);
                EXPECT_EQ(dos.close_file(h), DOS_OK);
            }
            // All places are read, not just the expected one, so a write that went astray is seen
            // as well. Where place is null, each file must still hold "-".
            for (const char* place : places)
                EXPECT_EQ(read_file(dir / place / "HIT.TXT"), c.place && std::string(c.place) == place ? "+" : "-") << place;
            dos.processes().terminate(0);
            for (const char* place : places) write_file(dir / place / "HIT.TXT", "-");
        }
    }
}

// The program's own file is the one its DOS path qualifies to: from a SUBST
// drive, every name that qualifies to the same place opens it.
TEST(TrueName, TheProgramsOwnPathGoesThroughItToo)
{
    TempDir t;
    BuildOptions o;
    o.substs = {{'E', "C:\\WORK"}};
    fs::path dir = build(t, {5, 0}, o);
    write_file(t / "prog.com", std::string("\xC3", 1));
    auto m = Machine::open(dir);
    Dos dos(*m);
    // The program's host file lies outside the drive directories and nothing is put into C:\WORK,
    // so the opens below can find it only through its DOS path.
    dos.processes().exec("E:\\PROG.COM", "", t / "prog.com", nullptr);
    // The last name goes through a directory x that the test does not create: the ".." is resolved
    // in the text of the name, before anything is looked up.
    for (const char* name : {"E:\\PROG.COM", "e:prog.com", "C:\\WORK\\PROG.COM", "c:\\work\\x\\..\\prog.com"}) {
        SCOPED_TRACE(name);
        uint16_t h = 0;
        ASSERT_EQ(dos.open_handle(name, 0, &h), DOS_OK);
        EXPECT_EQ(dos.close_file(h), DOS_OK);
        EXPECT_EQ(dos.open_handle(name, 2, &h), DOS_ACCESS_DENIED) << "the running program's file is read only";
    }
    uint16_t h = 0;
    EXPECT_EQ(dos.open_handle("C:\\PROG.COM", 0, &h), DOS_FILE_NOT_FOUND) << "not where the path does not lead";
}

// A machine written by hand with the format's keys only: one PSP block, free
// memory, an SFT of eight entries and no drives at all.
TEST(HandWritten, MinimalMachineRuns)
{
    TempDir t;
    fs::path dir = t / "mini";
    fs::create_directory(dir);
    Memory m;
    // The table starts at offset 10h and not 0 because the first MCB's segment is stored in the
    // two bytes below it.
    FarPtr l = far_ptr(0x0060, 0x0010);
    using L = ListOfLists;
    m.poke(l, L::first_mcb_seg, 0x0100);
    // FFFF:FFFF marks the end of a list; as the very first pointer it says that there are no DPBs,
    // and likewise no CDS array below.
    m.poke(l, L::first_dpb, far_ptr(0xFFFF, 0xFFFF));
    m.poke(l, L::first_sft_block, far_ptr(0x0060, 0x0100));
    m.poke(l, L::cds_array(5, 0), far_ptr(0xFFFF, 0xFFFF));
    // The NUL device's header is part of the List of Lists itself, at an offset that depends on
    // the version.
    FarPtr nul = ptr_add(l, L::nul_device(5, 0));
    m.poke(nul, DeviceHeader::next_device, far_ptr(0xFFFF, 0xFFFF));
    m.poke(nul, DeviceHeader::attributes, DeviceHeader::ATTR_CHAR | DeviceHeader::ATTR_NUL);
    m.poke(nul, DeviceHeader::device_name, "NUL     ");
    m.poke(far_ptr(0x0060, 0x0100), SftBlock::next_block, far_ptr(0xFFFF, 0xFFFF));
    m.poke(far_ptr(0x0060, 0x0100), SftBlock::entry_count, 8);
    // MCB 0100 (the shell, its own parent), MCB 0112 free to 9FFF.
    const FarPtr shell_mcb = segment_record(0x0100), shell = segment_record(0x0101), free_mcb = segment_record(0x0111);
    m.poke(shell_mcb, Mcb::mcb_type, Mcb::MORE);
    m.poke(shell_mcb, Mcb::mcb_owner, 0x0101);
    // 10h paragraphs are the 256 bytes of the PSP and no more, which puts the next MCB at 0100h +
    // 10h + 1 = 0111h.
    m.poke(shell_mcb, Mcb::mcb_size, 0x0010);
    m.poke(shell, Psp::int20_opcode, Psp::INT20);
    m.poke(shell, Psp::parent_psp, 0x0101);
    // Each handle is closed, so the program inherits none, and its first open gets handle 0.
    m.poke(shell, Psp::default_handles, std::string(20, '\xFF'));
    m.poke(shell, Psp::handle_count, 20);
    m.poke(shell, Psp::handle_table, field_at(shell, Psp::default_handles));
    m.poke(free_mcb, Mcb::mcb_type, Mcb::LAST);
    // A000h - 0111h - 1 = 9EEEh paragraphs, from 0112h up to 9FFFh.
    m.poke(free_mcb, Mcb::mcb_size, uint16_t(0xA000 - 0x0111 - 1));
    write_file(dir / "memory.bin", std::string(m.bytes.begin(), m.bytes.end()));
    write_file(dir / "machine.toml",
               "dos_major = 5\ndos_minor = 0\nlist_of_lists = \"0060:0010\"\nshell_psp = \"0101\"\ncurrent_drive = \"C\"\n");
    write_file(t / "mini.com", std::string("\xC3", 1));

    auto machine = Machine::open(dir);
    Dos dos(*machine);
    std::vector<uint8_t> image = {0xC3};
    Process p = dos.processes().exec("C:\\MINI.COM", " x", t / "mini.com", &image);
    EXPECT_EQ(p.env, 0x0112) << "the environment takes the start of the free block";
    // The environment needs 1 zero byte, 2 for the count and 12 for the path, 15 in all, so one
    // paragraph at 0112h. The program's MCB follows at 0113h and its PSP at 0114h.
    EXPECT_EQ(p.psp, 0x0114);
    EXPECT_EQ(machine->memory.peek16(far_ptr(p.env, 1)), 1) << "no strings, then 0001";
    EXPECT_EQ(std::string(bytes_at(machine->memory, far_ptr(p.env, 3), 20).c_str()), "C:\\MINI.COM");
    uint16_t h = 0;
    ASSERT_EQ(dos.open_handle("C:\\MINI.COM", 0, &h), DOS_OK) << "the program's file needs no drive";
    EXPECT_EQ(h, 0);
    // The SFT block's header is 6 bytes, a far pointer and the entry count, so entry 0 starts at
    // 0100h + 6.
    FarPtr e = far_ptr(0x0060, 0x0106);
    EXPECT_EQ(machine->memory.peek16(e), 1);
    EXPECT_EQ(bytes_at(machine->memory, ptr_add(e, 0x20), 11), "MINI    COM");
    EXPECT_EQ(machine->memory.peek16(ptr_add(e, 0x31)), p.psp);
    uint16_t other;
    EXPECT_EQ(dos.open_handle("C:\\OTHER.COM", 0, &other), DOS_PATH_NOT_FOUND) << "no drive C: in this machine";
    uint16_t n;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dos.write_file(1, "x", 1, &n), DOS_OK) << "standard output reaches Linux's whatever the tables hold";
    dos.release_output();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "x");
    EXPECT_EQ(dos.write_file(3, "x", 1, &n), DOS_INVALID_HANDLE) << "the shell had no handles to give";
    EXPECT_EQ(dos.get_current_drive(), 2);
    FarPtr dpb;
    EXPECT_EQ(dos.get_drive_params(3, &dpb), 0xFF);
    dos.processes().terminate(0);
    EXPECT_EQ(machine->memory.peek16(e), 0);
    // The MCBs of the environment (0111h) and of the program (0113h) both have owner 0 again.
    EXPECT_EQ(machine->memory.peek16(far_ptr(0x0111, 1)), 0);
    EXPECT_EQ(machine->memory.peek16(far_ptr(0x0113, 1)), 0);
    EXPECT_EQ(dos.processes().current_psp(), 0x0101);
}

// DOS=HIGH under 5.00 and 6.22, beside the same machine with DOS low: the
// interrupt list's AX=3001h flags (BH bit 4: DOS in the HMA), the buffer
// information's location byte (List of Lists 53h: 01h, the buffers in the
// HMA, from its first byte FFFF:0010, a workspace buffer left in
// conventional memory), List of Lists 3Dh (the PSP EXECed last, 0 with DOS
// low), and a low part of DOS that ends lower.
TEST(DosHigh, SaysWhereDosIsAndFollowsEachExec)
{
    for (Version v : versions_from({5, 0})) {
        // Carries the first MCB's segment from the low pass to the high one. It is declared
        // outside the inner loop, and low must come first there.
        uint16_t first_mcb_low = 0;
        for (bool high : {false, true}) {
            SCOPED_TRACE(v.name() + (high ? " high" : " low"));
            TempDir t;
            BuildOptions o;
            o.high = high;
            auto m = Machine::open(build(t, v, o));
            write_file(t / "PROG.COM", std::string("\xB4\x4C\xCD\x21", 4));
            Dos dos(*m);
            const FarPtr lol = m->config.list_of_lists;
            Regs r;
            r.ax = 0x3001;
            dos.int21(r);
            EXPECT_EQ(r.bx >> 8, high ? 0x10 : 0x00);
            r = Regs{};
            r.ax = 0x3000;
            dos.int21(r);
            EXPECT_EQ(r.bx >> 8, 0xFF) << "AL=00h: BH the OEM number, whatever the place";
            EXPECT_EQ(m->memory.peek8(ptr_add(lol, 0x53)), high ? 0x01 : 0x00);
            FarPtr info = m->memory.peek_far(ptr_add(lol, 0x12));
            // The pointer at 12h leads to the buffer information at 47h in the same table, and its
            // first field points at the buffers.
            EXPECT_EQ(info.raw, ptr_add(lol, 0x47).raw);
            FarPtr first = m->memory.peek_far(info);
            if (high) {
                EXPECT_EQ(first.raw, far_ptr(0xFFFF, 0x0010).raw) << "the buffers from the HMA's first byte";
                FarPtr workspace = m->memory.peek_far(ptr_add(lol, 0x54));
                // A0000h is the linear address of 640 KiB. The HMA starts at FFFF:0010, linear
                // 100000h, so this tells the two places apart.
                EXPECT_LT(ptr_linear(workspace), 0xA0000u) << "the workspace buffer in conventional memory";
                EXPECT_GT(ptr_linear(workspace), ptr_linear(lol));
            } else {
                EXPECT_LT(ptr_linear(first), 0xA0000u);
            }
            // Before the first EXEC of this test the field already names the shell when DOS is
            // high. After it, it must name the new program.
            EXPECT_EQ(m->memory.peek16(ptr_add(lol, 0x3D)), high ? m->config.shell_psp : 0);
            uint16_t first_mcb = m->memory.peek16(ptr_add(lol, uint16_t(-2)));
            if (!high) first_mcb_low = first_mcb;
            else EXPECT_LT(first_mcb, first_mcb_low) << "DOS's low part is smaller with its code in the HMA";
            Process p = dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
            EXPECT_EQ(m->memory.peek16(ptr_add(lol, 0x3D)), high ? p.psp : 0);
        }
    }
}

}  // namespace
