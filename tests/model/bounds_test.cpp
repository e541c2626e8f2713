// Every run ends: the model's own loops over crafted chains, the run's
// bounds on steps through DOS's tables and on output, and show over tables
// that loop.
#include <sys/wait.h>

#include <cstdlib>

#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

void block(Memory& m, uint16_t seg, uint8_t type, uint16_t owner, uint16_t paragraphs)
{
    m.poke(far_ptr(seg, 0), Mcb::mcb_type, type);
    m.poke(far_ptr(seg, 0), Mcb::mcb_owner, owner);
    m.poke(far_ptr(seg, 0), Mcb::mcb_size, paragraphs);
}

// A program's block followed by free blocks whose joined size wraps in its
// 16 bits, so that the next header found lies back inside the program's
// block, where a free block points on to the first one again.
TEST(Bounds, JoiningFreeBlocksWhoseSizeWrapsEnds)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    auto m = Machine::open(dir);
    Dos dos(*m);
    Process p = dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
    uint16_t mcb = uint16_t(p.psp - 1);
    block(m->memory, mcb, Mcb::MORE, p.psp, 0x10);
    block(m->memory, uint16_t(mcb + 0x11), Mcb::MORE, Mcb::OWNER_FREE, 0xFFEF);   // 10h + FFEFh + 1 wraps to 0
    block(m->memory, uint16_t(mcb + 1), Mcb::MORE, Mcb::OWNER_FREE, 0x0F);        // on to mcb + 11h again
    uint16_t largest = 0;
    EXPECT_EQ(dos.arena().resize_block(p.psp, 0x20, &largest), DOS_ARENA_TRASHED);
    uint16_t segment = 0;
    EXPECT_NE(dos.arena().allocate(0x20, &segment, &largest), DOS_OK);
}

// A program that asks for a file again and again on a system file table
// whose first block points at itself: each open walks the loop as far as a
// table can reach, and the run's bound on such steps stops it.
TEST(Bounds, StepsThroughALoopingChainAreBoundedForTheWholeRun)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    auto m = Machine::open(dir);
    FarPtr first = m->memory.peek(lol(*m, 0), ListOfLists::first_sft_block);
    m->memory.poke(first, SftBlock::next_block, first);
    m->memory.poke(first, SftBlock::entry_count, 0);
    Dos dos(*m);
    dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
    uint16_t h;
    std::string stopped;
    uint64_t opens = 0;
    try {
        for (; opens < RUN_STEP_BOUND; ++opens) EXPECT_EQ(dos.open_handle("C:\\X.TXT", 0, &h), DOS_TOO_MANY_OPEN_FILES);
    } catch (const MachineError& e) {
        stopped = e.what();
    }
    EXPECT_NE(stopped.find("steps through DOS's tables"), std::string::npos) << stopped;
    EXPECT_LT(opens, RUN_STEP_BOUND / 100) << "a walk of the loop counts every link";
}

// A chain that ends, but only after tens of thousands of blocks of no
// entries: each open walks it whole, and every block is a step of the run,
// though the walk meets no entry to look at.
TEST(Bounds, BlocksOfNoEntriesAreStepsOfTheRun)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    auto m = Machine::open(dir);
    Dos dos(*m);
    dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
    // Headers 6 bytes apart from 2000:0000 on, in the program's own block.
    constexpr uint32_t BLOCKS = 60000, FIRST = 0x20000;
    auto header = [](uint32_t i) {
        uint32_t linear = FIRST + 6 * i;
        return far_ptr(uint16_t(linear >> 4), uint16_t(linear & 0xF));
    };
    for (uint32_t i = 0; i < BLOCKS; ++i) {
        m->memory.poke(header(i), SftBlock::next_block, i + 1 < BLOCKS ? header(i + 1) : far_ptr(0xFFFF, 0xFFFF));
        m->memory.poke(header(i), SftBlock::entry_count, 0);
    }
    m->memory.poke(lol(*m, 0), ListOfLists::first_sft_block, header(0));
    uint16_t h;
    std::string stopped;
    unsigned opens = 0;
    try {
        for (; opens < 1000; ++opens) EXPECT_EQ(dos.open_handle("C:\\X.TXT", 0, &h), DOS_TOO_MANY_OPEN_FILES);
    } catch (const MachineError& e) {
        stopped = e.what();
    }
    EXPECT_NE(stopped.find("steps through DOS's tables (the system file table chain loops?)"), std::string::npos)
        << "stopped after " << opens << " opens: " << stopped;
}

// What a run writes: one bound for standard output and error, one for files.
TEST(Bounds, WritesAreBoundedForTheWholeRun)
{
    struct Flood {
        const char* name;
        std::vector<uint8_t> code;
        const char* says;
        const char* file;      // what grows: the run's standard output, or a file on C:
        uint64_t bound;
    } floods[] = {
        // again: mov ah,40h / mov bx,1 / mov cx,0A000h / xor dx,dx / int 21h / jmp again
        {"standard output", {0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x00, 0xA0, 0x31, 0xD2, 0xCD, 0x21, 0xEB, 0xF2},
         "bytes to standard output and error", "out", RUN_OUTPUT_BOUND},
        // mov ah,3Ch / xor cx,cx / mov dx,name / int 21h / mov bx,ax
        // again: mov ah,40h / mov cx,0A000h / xor dx,dx / int 21h / jmp again / name: "C:\FLOOD.TXT"
        {"a file",
         {0xB4, 0x3C, 0x31, 0xC9, 0xBA, 0x16, 0x01, 0xCD, 0x21, 0x89, 0xC3, 0xB4, 0x40, 0xB9, 0x00, 0xA0, 0x31, 0xD2,
          0xCD, 0x21, 0xEB, 0xF5, 'C', ':', '\\', 'F', 'L', 'O', 'O', 'D', '.', 'T', 'X', 'T', 0},
         "bytes to files", "machine/drive_c/FLOOD.TXT", RUN_FILE_BOUND},
        // again: mov ah,01h / int 21h / jmp again: a function the model does
        // not provide, each call named in a line on standard error
        {"notices of a function not provided", {0xB4, 0x01, 0xCD, 0x21, 0xEB, 0xFA},
         "bytes to standard output and error", "err", RUN_OUTPUT_BOUND},
    };
    for (const Flood& f : floods) {
        SCOPED_TRACE(f.name);
        TempDir t;
        fs::path dir = build(t, {5, 0});
        std::string bin = (fs::path(DOSINT_BIN_DIR) / "dosmachine").string();
        write_file(t / "FLOOD.COM", std::string(f.code.begin(), f.code.end()));
        std::string cmd = bin + " run --block-bound 4000000000 --machine " + dir.string() + " " +
                          (t / "FLOOD.COM").string() + " >" + (t / "out").string() + " 2>" + (t / "err").string();
        int status = std::system(cmd.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
        std::string err = read_file(t / "err");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(f.says), std::string::npos) << err;
        ASSERT_TRUE(fs::exists(t / f.file));
        EXPECT_LE(fs::file_size(t / f.file), f.bound);
    }
}

// A program started on a 5.00 machine, for its calls of the model's services.
struct ProgramRun {
    TempDir t;
    std::unique_ptr<Machine> machine = Machine::open(build(t, {5, 0}));
    Dos dos{*machine};
    ProgramRun() { dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr); }
};

// The notices of the model itself count against the bound on output as the
// program's own bytes do, and wait with them: a run stopped prints none.
TEST(Bounds, NoticesOfFunctionsNotProvidedAreBoundedWithTheOutput)
{
    ProgramRun run;
    Dos& dos = run.dos;
    const std::string notice = "dosint: INT 21h function 01h is not provided\n";
    ::testing::internal::CaptureStderr();
    uint64_t calls = 0;
    std::string stopped;
    try {
        for (; calls <= RUN_OUTPUT_BOUND; ++calls) {
            Regs r;
            r.ax = 0x0100;
            EXPECT_TRUE(dos.int21(r));
        }
    } catch (const MachineError& e) {
        stopped = e.what();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing written before the program ends";
    EXPECT_NE(stopped.find("bytes to standard output and error"), std::string::npos) << stopped;
    EXPECT_EQ(calls, RUN_OUTPUT_BOUND / notice.size()) << "the last notice would pass the bound";
}

// 09h writes the bytes up to the '$', its offset wrapping inside the
// segment as DOS's does; a segment without one is written again and again
// until the bound on output stops the run.
TEST(Bounds, DisplayStringEndsAtItsDollarOrAtTheOutputBound)
{
    ProgramRun run;
    Dos& dos = run.dos;
    Memory& memory = run.machine->memory;
    const uint16_t segment = 0xC000;
    const std::string text = "Not enough memory\r\n$";
    for (size_t i = 0; i < text.size(); ++i)
        memory.poke8(far_ptr(segment, uint16_t(0xFFF8 + i)), uint8_t(text[i]));
    Regs r;
    r.ax = 0x0900;
    r.ds = segment;
    r.dx = 0xFFF8;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(dos.int21(r));
    dos.release_output();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Not enough memory\r\n");
    EXPECT_EQ(r.ax & 0xFF, '$');

    for (uint32_t i = 0; i < 0x10000; ++i)
        memory.poke8(far_ptr(segment, uint16_t(i)), 'x');
    std::string stopped;
    try {
        dos.int21(r);
    } catch (const MachineError& e) {
        stopped = e.what();
    }
    EXPECT_NE(stopped.find("bytes to standard output and error"), std::string::npos) << stopped;
}

// show over a system file table block of FFFFh entries that points at itself,
// and over a device chain that loops: the report ends, saying so.
TEST(Bounds, ShowEndsOnTablesThatLoop)
{
    TempDir t;
    fs::path dir = build(t, {5, 0});
    {
        auto m = Machine::open(dir);
        FarPtr first = m->memory.peek(lol(*m, 0), ListOfLists::first_sft_block);
        m->memory.poke(first, SftBlock::next_block, first);
        m->memory.poke(first, SftBlock::entry_count, 0xFFFF);
        FarPtr nul = ptr_add(m->config.list_of_lists, layout_for(5, 0, std::nullopt).lol_nul);
        m->memory.poke(nul, DeviceHeader::next_device, nul);
        m->save();
    }
    std::string bin = (fs::path(DOSINT_BIN_DIR) / "dosmachine").string();
    std::string cmd = bin + " show " + dir.string() + " >" + (t / "out").string() + " 2>" + (t / "err").string();
    int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << read_file(t / "err");
    std::string out = read_file(t / "out");
    EXPECT_LE(out.size(), 16u * 1024 * 1024);
    EXPECT_NE(out.find("again: the chain loops"), std::string::npos);
    EXPECT_NE(out.find("Memory control blocks"), std::string::npos) << "the report goes on past the loops";
}

// A .COM that creates C:\\F0000000, C:\\F0000001, ... and closes each, count
// files in all; status 0, or the DOS error code of a create refused.
std::string create_loop(uint16_t count)
{
    const unsigned char code[] = {
        0xB4, 0x3C, 0x31, 0xC9, 0xBA, 0x2F, 0x01, 0xCD, 0x21,   // again: mov ah,3Ch / xor cx,cx / mov dx,name / int 21h
        0x72, 0x1E,                                             // jc fail
        0x89, 0xC3, 0xB4, 0x3E, 0xCD, 0x21,                     // mov bx,ax / mov ah,3Eh / int 21h
        0xBE, 0x39, 0x01,                                       // mov si,name+10 (the last digit)
        0xFE, 0x04, 0x80, 0x3C, 0x3A, 0x75, 0x06,               // up: inc byte [si] / cmp byte [si],'9'+1 / jne next
        0xC6, 0x04, 0x30, 0x4E, 0xEB, 0xF3,                     // mov byte [si],'0' / dec si / jmp up
        0xFF, 0x0E, 0x2D, 0x01, 0x75, 0xD9,                     // next: dec word [count] / jnz again
        0x31, 0xC0, 0xB4, 0x4C, 0xCD, 0x21,                     // xor ax,ax / fail: mov ah,4Ch / int 21h
    };
    static_assert(sizeof code == 0x2D);
    std::string com(reinterpret_cast<const char*>(code), sizeof code);
    com += char(count & 0xFF);
    com += char(count >> 8);
    return com + std::string("C:\\F0000000", 11) + '\0';
}

// Files created one after another in a drive directory that holds 20,000
// already: each name is looked up in an index of the directory read once,
// so the run stays far within its bound on steps, the Linux way (the model's
// services) and emulated, under the default bounds.
TEST(Bounds, CreatingFilesInALargeDirectoryStaysWithinTheRunsBounds)
{
    constexpr int HELD = 20000, MADE = 2000;
    TempDir t;
    fs::path dir = build(t, {5, 0});
    for (int i = 0; i < HELD; ++i) write_file(dir / "drive_c" / ("held" + std::to_string(i) + ".dat"), "");
    {
        auto m = Machine::open(dir);
        Dos dos(*m);
        dos.processes().exec("C:\\PROG.COM", "", t / "PROG.COM", nullptr);
        uint16_t h = 0;
        for (int i = 0; i < MADE; ++i) {
            std::string name = "C:\\G" + std::to_string(1000000 + i);
            ASSERT_EQ(dos.create_file(name.c_str(), 0, &h), DOS_OK) << name;
            ASSERT_EQ(dos.close_file(h), DOS_OK);
        }
    }
    Result r = run_com(t, dir, create_loop(MADE));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    size_t files = 0;
    for (auto& e : fs::directory_iterator(dir / "drive_c")) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, size_t(HELD + 2 * MADE));
    EXPECT_TRUE(fs::exists(dir / "drive_c" / "F0001999"));
    EXPECT_TRUE(fs::exists(dir / "drive_c" / "G1001999"));
}

}  // namespace
