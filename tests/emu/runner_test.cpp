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
    // A function below the version's last one that the model does not serve:
    // mov ax,5D00h / int 21h / jnc fail / cmp ax,1 / jne fail / mov ax,4C2Ah / int 21h
    // fail: mov ax,4C07h / int 21h
    {"unknown_function",
     {POKE_MARK, 0xB8, 0x00, 0x5D, 0xCD, 0x21, 0x73, 0x0A, 0x3D, 0x01, 0x00, 0x75, 0x05, 0xB8, 0x2A, 0x4C, 0xCD, 0x21, 0xB8, 0x07,
      0x4C, 0xCD, 0x21},
     42, "5Dh", true},
};

class Runner : public ::testing::TestWithParam<Case> {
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
