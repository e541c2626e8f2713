// The emulated runner on tiny hand-assembled .COM files: how a run ends, what
// reaches the program from INT 21h, and when the machine is written back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emu/runner.h"
#include "model/layout.h"
#include "model/building.h"

namespace fs = std::filesystem;

namespace {

// 0040:00F0 is the BIOS's inter-application communication area: a byte a
// fixture leaves there shows whether the machine was written back.
constexpr uint32_t MARK_ADDRESS = 0x4F0;
constexpr uint8_t MARK = 0x5A;

// mov ax,0040h / mov es,ax / mov byte [es:00F0h],5Ah
#define POKE_MARK 0xB8, 0x40, 0x00, 0x8E, 0xC0, 0x26, 0xC6, 0x06, 0xF0, 0x00, 0x5A

struct Case {
    const char* name;
    std::vector<uint8_t> code;
    int status;
    const char* stderr_has;   // a line of standard error holds this
    bool saved;               // memory.bin written back
    uint64_t bound = 0;
    const char* stderr_also = "";   // and this, in the same line
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case cases[] = {
    {"exit_4ch_saves", {POKE_MARK, 0xB8, 0x07, 0x4C, 0xCD, 0x21}, 7, "", true},            // mov ax,4C07h / int 21h
    {"ret_reaches_int20", {POKE_MARK, 0xC3}, 0, "", true},                                    // ret
    {"int20_ends", {POKE_MARK, 0xCD, 0x20}, 0, "", true},                                     // int 20h
    {"no_handler", {POKE_MARK, 0xCD, 0x10}, 2, "INT 10h has no handler", false},              // int 10h
    {"bound", {POKE_MARK, 0xEB, 0xFE}, 2, "did not end within 100000 translated blocks", false, 100000},  // jmp $
    {"invalid_instruction", {POKE_MARK, 0x0F, 0x0B}, 2, "invalid instruction", false},        // ud2
    {"divide_error", {POKE_MARK, 0x31, 0xDB, 0xF6, 0xF3}, 2, "divide error", false},          // xor bx,bx / div bl
    {"hlt_names_itself", {POKE_MARK, 0xF4}, 2, ":010B halts the processor", false},            // hlt
    // A function below the version's last one that the model does not serve:
    // mov ax,5D00h / int 21h / jnc fail / cmp ax,1 / jne fail / mov ax,4C2Ah / int 21h
    // fail: mov ax,4C07h / int 21h
    {"unknown_function",
     {POKE_MARK, 0xB8, 0x00, 0x5D, 0xCD, 0x21, 0x73, 0x0A, 0x3D, 0x01, 0x00, 0x75, 0x05, 0xB8, 0x2A, 0x4C, 0xCD, 0x21, 0xB8, 0x07,
      0x4C, 0xCD, 0x21},
     42, "5Dh", true},
    // A program that goes on after a function it did not get and then faults:
    // the one line names the function as well as the fault.
    // mov ax,5D00h / int 21h / xor bx,bx / div bl
    {"unknown_function_then_fault", {POKE_MARK, 0xB8, 0x00, 0x5D, 0xCD, 0x21, 0x31, 0xDB, 0xF6, 0xF3}, 2, "5Dh", false, 0,
     "divide error"},
};

class MachineDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/dosint-emu-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        machine = dir / "machine";
        model::build_machine(machine, model::BuildOptions{});
    }

    void TearDown() override { fs::remove_all(dir); }

    fs::path write_com(const std::vector<uint8_t>& code, const char* name = "TEST.COM")
    {
        fs::path file = dir / name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(code.data()), code.size());
        return file;
    }

    std::vector<uint8_t> memory_bin() const
    {
        std::ifstream in(machine / "memory.bin", std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }

    fs::path dir, machine;
};

class Runner : public MachineDir, public ::testing::WithParamInterface<Case> {};

TEST_P(Runner, Ends)
{
    const Case& c = GetParam();
    std::vector<uint8_t> before = memory_bin();
    ASSERT_NE(before[MARK_ADDRESS], MARK);
    emu::RunRequest request{machine, write_com(c.code), "", {}, c.bound};

    ::testing::internal::CaptureStderr();
    int status = emu::run_com(request);
    std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, c.status);
    if (*c.stderr_has) {
        EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
        EXPECT_NE(err.find(c.stderr_also), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    } else {
        EXPECT_EQ(err, "");
    }
    std::vector<uint8_t> after = memory_bin();
    if (c.saved)
        EXPECT_EQ(after[MARK_ADDRESS], MARK);
    else
        EXPECT_TRUE(after == before) << "memory.bin changed by a run that was stopped";
}

INSTANTIATE_TEST_SUITE_P(Com, Runner, ::testing::ValuesIn(cases), [](const auto& info) { return info.param.name; });

// Staying resident, by INT 21h 31h and by INT 27h: the block keeps the size
// asked (6 paragraphs at least; INT 27h's byte count rounded up), the PSP's
// end of block follows it, the environment and the handles stay the
// program's, the return code reaches the parent, and the next program is
// loaded above what stayed.
struct Keep {
    const char* name;
    std::vector<uint8_t> ending;   // after the PSP's segment is stored at 0040:00F0
    int status;
    uint16_t paragraphs;
};

void PrintTo(const Keep& k, std::ostream* os) { *os << k.name; }

const Keep keeps[] = {
    {"int21_31h", {0xB8, 0x05, 0x31, 0xBA, 0x20, 0x00, 0xCD, 0x21}, 5, 0x20},       // mov ax,3105h / mov dx,20h / int 21h
    {"int21_31h_at_least_6", {0xB8, 0x00, 0x31, 0xBA, 0x02, 0x00, 0xCD, 0x21}, 0, 6},  // dx = 2
    {"int27h_rounds_up", {0xBA, 0x01, 0x01, 0xCD, 0x27}, 0, 0x11},                      // mov dx,0101h / int 27h
    {"int27h_whole_segment", {0xBA, 0xFF, 0xFF, 0xCD, 0x27}, 0, 0x1000},                // dx = FFFFh
};

// mov ax,0040h / mov es,ax / mov [es:00F0h],cs
#define STORE_PSP 0xB8, 0x40, 0x00, 0x8E, 0xC0, 0x26, 0x8C, 0x0E, 0xF0, 0x00

class Keeping : public MachineDir, public ::testing::WithParamInterface<Keep> {
protected:
    // Runs code as a .COM; returns its status and the PSP it stored.
    int run(std::vector<uint8_t> code, uint16_t* psp)
    {
        code.insert(code.begin(), {STORE_PSP});
        int status = emu::run_com({machine, write_com(code, "TSR.COM"), "", {}, 0});
        *psp = model::Machine::open(machine)->memory.peek16(far_ptr(0x40, 0xF0));
        return status;
    }
};

TEST_P(Keeping, TheBlockStaysAsAsked)
{
    const Keep& k = GetParam();
    std::vector<uint8_t> shell_table;
    {
        auto m = model::Machine::open(machine);
        FarPtr t = field_at(segment_record(m->config.shell_psp), Psp::default_handles);
        for (uint16_t h = 0; h < Psp::default_handles.length; ++h) shell_table.push_back(m->memory.peek8(ptr_add(t, h)));
    }
    uint16_t psp = 0;
    ASSERT_EQ(run(k.ending, &psp), k.status);
    auto m = model::Machine::open(machine);
    const model::Memory& mem = m->memory;
    FarPtr p = segment_record(psp);
    EXPECT_EQ(mem.peek(Mcb::of_block(psp), Mcb::mcb_owner), psp);
    EXPECT_EQ(mem.peek(Mcb::of_block(psp), Mcb::mcb_size), k.paragraphs);
    EXPECT_EQ(mem.peek(p, Psp::end_segment), uint16_t(psp + k.paragraphs));
    uint16_t env = mem.peek(p, Psp::env_segment);
    EXPECT_EQ(mem.peek(Mcb::of_block(env), Mcb::mcb_owner), psp) << "the environment stays the program's";
    FarPtr t = field_at(p, Psp::default_handles);
    for (uint16_t h = 0; h < Psp::default_handles.length; ++h)
        EXPECT_EQ(mem.peek8(ptr_add(t, h)), shell_table[h]) << "handle " << h << " stays open";
    EXPECT_EQ(mem.peek(Mcb::of_block(uint16_t(psp + k.paragraphs + 1)), Mcb::mcb_owner), Mcb::OWNER_FREE)
        << "what the program gave back is free";
    m.reset();   // its lock

    // The next run's blocks lie above what stayed.
    uint16_t next = 0;
    ASSERT_EQ(run({0xB8, 0x00, 0x4C, 0xCD, 0x21}, &next), 0);
    EXPECT_GT(next, psp + k.paragraphs);
}

INSTANTIATE_TEST_SUITE_P(Com, Keeping, ::testing::ValuesIn(keeps), [](const auto& info) { return info.param.name; });

// What a service returns in segment registers reaches the program: AH=52h's
// ES:BX, stored by the program in the communication area.
TEST_F(Runner, SegmentResultReachesProgram)
{
    // mov ah,52h / int 21h / mov ax,0040h / mov ds,ax / mov [00F0h],bx /
    // mov [00F2h],es / mov ax,4C00h / int 21h
    std::vector<uint8_t> code = {0xB4, 0x52, 0xCD, 0x21, 0xB8, 0x40, 0x00, 0x8E, 0xD8, 0x89, 0x1E,
                                 0xF0, 0x00, 0x8C, 0x06, 0xF2, 0x00, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
    ASSERT_EQ(emu::run_com({machine, write_com(code), "", {}, 0}), 0);
    FarPtr lol = model::Machine::open(machine)->config.list_of_lists;
    std::vector<uint8_t> after = memory_bin();
    EXPECT_EQ(after[MARK_ADDRESS] | after[MARK_ADDRESS + 1] << 8, ptr_off(lol));
    EXPECT_EQ(after[MARK_ADDRESS + 2] | after[MARK_ADDRESS + 3] << 8, ptr_seg(lol));
}

// Output of AH=40h on handle 1 reaches standard output byte for byte.
TEST_F(Runner, WriteReachesStandardOutput)
{
    // mov ah,40h / mov bx,1 / mov cx,4 / mov dx,0112h / int 21h /
    // mov ax,4C03h / int 21h / db 'hi',13,10
    std::vector<uint8_t> code = {0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x04, 0x00, 0xBA, 0x12, 0x01,
                                 0xCD, 0x21, 0xB8, 0x03, 0x4C, 0xCD, 0x21, 'h',  'i',  '\r', '\n'};
    ::testing::internal::CaptureStdout();
    int status = emu::run_com({machine, write_com(code), "", {}, 0});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hi\r\n");
    EXPECT_EQ(status, 3);
}

// A block's entries past its segment wrap onto the ones before it: a block
// that claims FFFFh entries and is its own next gets the bound of a block of
// as many entries as its segment holds, not one of minutes.
TEST_F(Runner, EntriesPastTheirSegmentAddNothingToTheBound)
{
    auto m = model::Machine::open(machine);
    const uint16_t size = model::layout_for(m->config.dos_major, m->config.dos_minor).sft_entry_size;
    const FarPtr block = m->memory.peek(m->config.list_of_lists, ListOfLists::first_sft_block);
    m->memory.poke(block, SftBlock::next_block, block);
    m->memory.poke(block, SftBlock::entry_count, uint16_t((0x10000 - ptr_off(block)) / size + 1));
    uint64_t segment_full = emu::default_block_bound(*m);
    m->memory.poke(block, SftBlock::entry_count, uint16_t(0xFFFF));
    EXPECT_EQ(emu::default_block_bound(*m), segment_full);
    EXPECT_LT(segment_full, 4'000'000u) << "a loop must stop within a fraction of a second";
}

// Blocks whose entries lie on entries counted already hold no more: a second
// block whose header and entries lie inside the first block's entries adds
// the same to the bound however many entries it claims.
TEST_F(Runner, EntriesOnMemoryCountedOnceAddNothingMore)
{
    auto m = model::Machine::open(machine);
    const uint16_t size = model::layout_for(m->config.dos_major, m->config.dos_minor).sft_entry_size;
    const FarPtr first = m->memory.peek(m->config.list_of_lists, ListOfLists::first_sft_block);
    const FarPtr inside = ptr_add(first, uint16_t(SftBlock::entries + size));   // on the first block's second entry
    const uint16_t first_count = m->memory.peek(first, SftBlock::entry_count);
    ASSERT_GE(first_count, 5);
    m->memory.poke(first, SftBlock::next_block, inside);
    m->memory.poke(inside, SftBlock::next_block, far_ptr(0xFFFF, 0xFFFF));
    m->memory.poke(inside, SftBlock::entry_count, uint16_t(1));
    uint64_t one = emu::default_block_bound(*m);
    m->memory.poke(inside, SftBlock::entry_count, uint16_t(first_count - 3));
    EXPECT_EQ(emu::default_block_bound(*m), one) << "entries lying on the first block's were counted again";
}

// No machine raises the default bound past 30,000,000 blocks, however its
// tables claim more: a program that never ends stops there, within seconds.
struct Hostile {
    const char* name;
    void (*craft)(model::Machine&);
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// A chain of `blocks` SFT blocks 100h paragraphs apart from segment 3000h,
// each claiming `entries`, the last one's next the first.
void looping_sft(model::Machine& m, unsigned blocks, uint16_t entries)
{
    for (unsigned i = 0; i < blocks; ++i) {
        FarPtr block = far_ptr(uint16_t(0x3000 + 0x100 * i), 0);
        m.memory.poke(block, SftBlock::next_block, far_ptr(uint16_t(0x3000 + 0x100 * ((i + 1) % blocks)), 0));
        m.memory.poke(block, SftBlock::entry_count, entries);
    }
    m.memory.poke(m.config.list_of_lists, ListOfLists::first_sft_block, far_ptr(0x3000, 0));
}

// The shell's table of 32,767 handles, all at `at`, each byte `entry`.
void shell_handles(model::Machine& m, FarPtr at, uint8_t entry)
{
    for (unsigned h = 0; h < 0x7FFF; ++h)
        m.memory.poke8(ptr_add(at, uint16_t(h)), entry);
    m.memory.poke(segment_record(m.config.shell_psp), Psp::handle_count, uint16_t(0x7FFF));
    m.memory.poke(segment_record(m.config.shell_psp), Psp::handle_table, at);
}

const Hostile hostile[] = {
    // Blocks laid over one another, each claiming FFFFh entries, and a
    // count of 7FFFh on the shell's own 20 handles.
    {"looping_blocks_each_claiming_ffffh_entries",
     [](model::Machine& m) {
         looping_sft(m, 128, 0xFFFF);
         m.memory.poke(segment_record(m.config.shell_psp), Psp::handle_count, uint16_t(0x7FFF));
     }},
    // 32,767 handles, each naming entry 127 through a chain of one-entry
    // blocks that loops.
    {"handles_each_walking_a_long_chain",
     [](model::Machine& m) {
         looping_sft(m, 200, 1);
         shell_handles(m, far_ptr(0xC000, 0), 0x7F);
     }},
};

class HostileMachine : public MachineDir, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileMachine, StopsARunThatNeverEndsWithinTheCeiling)
{
    {
        auto m = model::Machine::open(machine);
        GetParam().craft(*m);
        m->save();
    }
    emu::RunStats stats;
    emu::RunRequest request{machine, write_com({0xEB, 0xFE}), "", {}, 0, &stats};   // jmp $
    ::testing::internal::CaptureStderr();
    int status = emu::run_com(request);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("translated blocks"), std::string::npos) << err;
    EXPECT_LE(stats.blocks, 30'000'000u);
}

INSTANTIATE_TEST_SUITE_P(Tables, HostileMachine, ::testing::ValuesIn(hostile), [](const auto& info) { return info.param.name; });

TEST_F(Runner, DamagedMachineIsRefused)
{
    fs::resize_file(machine / "memory.bin", 0x1000);
    ::testing::internal::CaptureStderr();
    int status = emu::run_com({machine, write_com({0xC3}), "", {}, 0});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

}  // namespace
