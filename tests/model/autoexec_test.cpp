// What AUTOEXEC.BAT leaves on the model's MS-DOS 4.00, held to what real
// 4.00 left in the same configuration (booted in QEMU, its memory read back):
// a resident program holding a file of its own and its redirected output,
// the batch segment the shell held while it ran, and shells started from
// the shell.
#include <gtest/gtest.h>

#include "model/chains.h"
#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

std::vector<McbBlock> blocks_of(const Machine& m)
{
    std::vector<McbBlock> blocks;
    walk_mcbs(m.memory, m.memory.peek(m.config.list_of_lists, ListOfLists::first_mcb_seg), [&](const McbBlock& b) {
        blocks.push_back(b);
        return true;
    });
    return blocks;
}

std::string bytes_at(const Memory& m, FarPtr p, uint16_t n)
{
    std::string s;
    for (uint16_t i = 0; i < n; ++i) s += char(m.peek8(ptr_add(p, i)));
    return s;
}

FarPtr sft_entry(const Machine& m, uint16_t n)
{
    return SftBlock::entry(m.memory.peek(m.config.list_of_lists, ListOfLists::first_sft_block), n, 0x3B);
}

BuildOptions four()
{
    BuildOptions o;
    o.files = 30;
    return o;
}

// "KEEPOPEN C:\DATA.TMP >C:\TSR.LOG" from AUTOEXEC.BAT, as 4.00 left it: the
// program's handles 01 03 01 00 02 04 (its output SFT 3, its own file SFT
// 4 on handle 5), TSR.LOG's entry the shell's and DATA.TMP's the program's,
// one count each, and the command line " C:\DATA.TMP " in its PSP.
TEST(Autoexec4, AResidentProgramHoldsItsOwnFileAndItsOutput)
{
    TempDir t;
    BuildOptions o = four();
    o.autoexec.residents = {{"KEEPOPEN", "C:\\TSR.LOG", "C:\\DATA.TMP"}};
    auto m = Machine::open(build(t, {4, 0}, o));
    uint16_t resident = 0;
    for (const McbBlock& b : blocks_of(*m))
        if (b.owner == b.data() && b.data() != m->config.shell_psp) resident = b.data();
    ASSERT_NE(resident, 0);
    FarPtr psp = segment_record(resident);
    EXPECT_EQ(bytes_at(m->memory, field_at(psp, Psp::default_handles), 8), std::string("\x01\x03\x01\x00\x02\x04\xFF\xFF", 8));
    EXPECT_EQ(bytes_at(m->memory, field_at(psp, Psp::tail_length), 15), std::string("\x0D C:\\DATA.TMP \r", 15));
    struct Entry {
        uint16_t sfn;
        const char* name;
        uint16_t owner;
    } entries[] = {{3, "TSR     LOG", m->config.shell_psp}, {4, "DATA    TMP", resident}};
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        FarPtr entry = sft_entry(*m, e.sfn);
        EXPECT_EQ(bytes_at(m->memory, field_at(entry, SftEntry::fcb_name), 11), e.name);
        EXPECT_EQ(m->memory.peek(entry, SftEntry::ref_count), 1);
        EXPECT_EQ(m->memory.peek(entry, SftEntry::open_mode), 2);
        EXPECT_EQ(m->memory.peek(entry, SftEntry::owner_psp), e.owner);
    }
}

// With SHARE loaded by INSTALL=, the hole below it is where the shell's
// batch segment (3 paragraphs) lay while AUTOEXEC.BAT ran: the resident
// program's environment (4 paragraphs) follows it, as on 4.00: free 3,
// the environment, free 3, then SHARE.
TEST(Autoexec4, TheBatchSegmentLiesBelowAResidentProgramsEnvironment)
{
    TempDir t;
    BuildOptions o = four();
    o.devices = {{DeviceDriver::ramdrive, 64}, {DeviceDriver::driver, 64, 'A'}, {DeviceDriver::ansi}};
    o.installs = {{"C:\\SHARE.EXE"}};
    o.autoexec.residents = {{"KEEPOPEN", "C:\\TSR.LOG", "C:\\DATA.TMP"}};
    auto m = Machine::open(build(t, {4, 0}, o));
    std::vector<McbBlock> blocks = blocks_of(*m);
    ASSERT_GE(blocks.size(), 5u);
    EXPECT_EQ(blocks[1].owner, 0);
    EXPECT_EQ(blocks[1].size, 3);
    EXPECT_EQ(blocks[2].size, 4);
    EXPECT_EQ(blocks[3].owner, 0);
    EXPECT_EQ(blocks[3].size, 3);
    EXPECT_EQ(bytes_at(m->memory, field_at(far_ptr(blocks[4].seg, 0), Mcb::mcb_name), 5), "SHARE");
    uint16_t resident = blocks[2].owner;
    EXPECT_EQ(m->memory.peek(segment_record(resident), Psp::env_segment), blocks[2].data());
}

// COMMAND typed twice at the prompt, as 4.00 left it: each inner shell is its
// own parent, keeps the block EXEC gave its environment (the strings and the
// program's name) and has an environment of its own of the first shell's
// size right after its block, the strings without the name; its PSP's INT
// 22h is its own code; INT 22h to 24h are the innermost shell's and INT 2Eh
// stays the first shell's.
TEST(Autoexec4, ShellsStartedFromTheShell)
{
    TempDir t;
    TempDir t0;
    auto first = Machine::open(build(t0, {4, 0}, four()));
    BuildOptions o = four();
    o.autoexec.nested_shells = 2;
    auto m = Machine::open(build(t, {4, 0}, o));
    const Memory& mem = m->memory;
    const uint16_t primary = first->config.shell_psp;
    ASSERT_EQ(mem.peek(segment_record(primary), Psp::parent_psp), primary) << "the first shell lies where it did";
    const uint16_t first_env = mem.peek(segment_record(primary), Psp::env_segment);
    const uint16_t env_size = mem.peek(Mcb::of_block(first_env), Mcb::mcb_size);
    const uint16_t shell_size = mem.peek(Mcb::of_block(primary), Mcb::mcb_size);
    const std::string strings = "COMSPEC=C:\\COMMAND.COM";
    std::vector<uint16_t> inner, copies;
    std::vector<McbBlock> blocks = blocks_of(*m);
    for (size_t i = 1; i < blocks.size(); ++i)
        if (blocks[i].owner == blocks[i].data() && blocks[i].data() != primary) {
            inner.push_back(blocks[i].data());
            copies.push_back(blocks[i - 1].data());
        }
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner.back(), m->config.shell_psp);
    for (size_t i = 0; i < inner.size(); ++i) {
        const uint16_t shell = inner[i], copy = copies[i];
        SCOPED_TRACE(shell);
        FarPtr psp = segment_record(shell);
        EXPECT_EQ(mem.peek(psp, Psp::parent_psp), shell);
        EXPECT_EQ(mem.peek(Mcb::of_block(shell), Mcb::mcb_size), shell_size);
        uint16_t env = mem.peek(psp, Psp::env_segment);
        EXPECT_EQ(env, shell + shell_size + 1) << "right after the shell's block";
        EXPECT_EQ(mem.peek(Mcb::of_block(env), Mcb::mcb_owner), shell);
        EXPECT_EQ(mem.peek(Mcb::of_block(env), Mcb::mcb_size), env_size);
        EXPECT_EQ(bytes_at(mem, far_ptr(env, 0), uint16_t(strings.size())), strings);
        EXPECT_EQ(bytes_at(mem, far_ptr(env, 0), uint16_t(env_size * 16)),
                  bytes_at(mem, far_ptr(first_env, 0), uint16_t(env_size * 16)))
            << "the strings alone, as the first shell's";
        // EXEC's copy, just below the PSP, stays the shell's.
        EXPECT_EQ(mem.peek(Mcb::of_block(copy), Mcb::mcb_owner), shell);
        EXPECT_NE(bytes_at(mem, far_ptr(copy, 0), 0x40).find("C:\\COMMAND.COM", strings.size()), std::string::npos);
        EXPECT_EQ(mem.peek(psp, Psp::int22_vector).raw,
                  far_ptr(shell, ptr_off(mem.peek(segment_record(primary), Psp::int22_vector))).raw);
    }
    for (uint8_t n : {0x22, 0x23, 0x24})
        EXPECT_EQ(ptr_seg(mem.peek_far(LowMemory::vector(n))), m->config.shell_psp) << int(n);
    EXPECT_EQ(mem.peek_far(LowMemory::vector(0x2E)).raw, first->memory.peek_far(LowMemory::vector(0x2E)).raw);
}

}  // namespace
