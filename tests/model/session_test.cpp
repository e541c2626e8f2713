// What a run writes back: memory.bin only when the run changed memory outside
// what is free both before and after it (free blocks with their headers, free
// system file table entries), machine.toml only when the run changed it.
#include <sys/stat.h>

#include <functional>

#include "records/mcb.h"
#include "records/psp.h"
#include "model/session.h"
#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

// A file that cannot be read gives 0, which differs from the number of a file that exists. The
// number changes when a new file takes the name and stays when the old one is written in place.
ino_t inode(const fs::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The last block of the chain (free in a built machine).
uint16_t last_mcb(const Memory& m, const Config& c)
{
    // Needs a whole chain, since only a block of type LAST ends the loop. A header takes one
    // paragraph and sizes are in paragraphs: a header at 0DED of size 10h puts the next at 0DFE.
    uint16_t seg = m.peek(c.list_of_lists, ListOfLists::first_mcb_seg);
    while (m.peek(segment_record(seg), Mcb::mcb_type) != Mcb::LAST)
        seg = uint16_t(seg + 1 + m.peek(segment_record(seg), Mcb::mcb_size));
    return seg;
}

// The defaults stand for a run that leaves machine.toml alone and ends with status 0, so a case
// names only what departs from that.
struct Case {
    const char* name;
    std::function<void(RunSession&, const Process&)> program;
    bool memory_written;
    bool config_written = false;
    int status = 0;
};

// GoogleTest finds this by the argument's type and prints the name where it would otherwise dump
// the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case cases[] = {
    {"nothing", [](RunSession&, const Process&) {}, false},
    {"its own PSP and block",
     [](RunSession& s, const Process& p) {
         s.machine().memory.poke8(field_at(segment_record(p.psp), Psp::fcb1), 0x55);
         s.machine().memory.poke8(far_ptr(p.psp, 0x2000), 0x55);
     },
     false},
    {"a block allocated, written and freed",
     [](RunSession& s, const Process& p) {
         uint16_t seg = 0, largest = 0;
         // Sizes are in paragraphs: 1000h is 64 KiB for the program, 20h is 512 bytes for the new
         // block.
         ASSERT_EQ(s.dos().arena().resize_block(p.psp, 0x1000, &largest), DOS_OK);
         ASSERT_EQ(s.dos().arena().allocate(0x20, &seg, &largest), DOS_OK);
         s.machine().memory.poke8(far_ptr(seg, 0), 0x55);
         ASSERT_EQ(s.dos().arena().free_block(seg), DOS_OK);
     },
     false},
    {"a block allocated and left for termination to free",
     [](RunSession& s, const Process& p) {
         uint16_t seg = 0, largest = 0;
         ASSERT_EQ(s.dos().arena().resize_block(p.psp, 0x1000, &largest), DOS_OK);
         ASSERT_EQ(s.dos().arena().allocate(0x20, &seg, &largest), DOS_OK);
         s.machine().memory.poke8(far_ptr(seg, 0), 0x55);
     },
     false},
    {"a device opened and closed",   // an entry that was free is filled, then free again
     [](RunSession& s, const Process&) {
         uint16_t handle = 0;
         ASSERT_EQ(s.dos().open_handle("CON", 0, &handle), DOS_OK);
         ASSERT_EQ(s.dos().close_file(handle), DOS_OK);
     },
     false},
    {"the count of an entry in use lowered",
     [](RunSession& s, const Process&) {
         // The entry is in use before the run, so its count, the first word, is compared even
         // though nothing else in it changes.
         FarPtr first = sft_entry(s.machine(), 0, 0x3B);
         s.machine().memory.poke16(first, uint16_t(s.machine().memory.peek16(first) - 1));
     },
     true},
    {"the shell's environment changed",
     [](RunSession& s, const Process&) {
         uint16_t env = s.machine().memory.peek(segment_record(s.machine().config.shell_psp), Psp::env_segment);
         s.machine().memory.poke8(far_ptr(env, 0), 'X');
     },
     true},
    {"free memory after the program's block taken by DOS",
     [](RunSession& s, const Process&) {
         // This block is free before the run but not after it, so its header no longer falls under
         // what may be ignored.
         uint16_t last = last_mcb(s.machine().memory, s.machine().config);
         s.machine().memory.poke(segment_record(last), Mcb::mcb_owner, Mcb::OWNER_DOS);
     },
     true},
    {"the shell's environment block freed",
     [](RunSession& s, const Process&) {
         uint16_t env = s.machine().memory.peek(segment_record(s.machine().config.shell_psp), Psp::env_segment);
         // The reverse of the case above: in use before the run, free after it, which is also a
         // change to keep.
         ASSERT_EQ(s.dos().arena().free_block(env), DOS_OK);
     },
     true},
    {"the current drive changed", [](RunSession& s, const Process&) { s.dos().select_disk(0); }, false, true},
    {"the chain of blocks broken in free memory",   // termination stops: nothing is written
     [](RunSession& s, const Process&) {
         // The last block must be found before its type is spoiled, as the walk in last_mcb looks
         // for that type.
         uint16_t last = last_mcb(s.machine().memory, s.machine().config);
         s.machine().memory.poke(segment_record(last), Mcb::mcb_type, uint8_t('X'));
     },
     false, false, 2},
};

class WriteBack : public ::testing::TestWithParam<Case> {};

TEST_P(WriteBack, OnlyWhatStays)
{
    const Case& c = GetParam();
    TempDir t;
    fs::path dir = build(t, {5, 0});
    // The file is empty because the case's function does the program's work between start and
    // finish.
    write_file(t / "prog.com", "");
    std::string memory_before = read_file(dir / "memory.bin");
    ino_t memory_file = inode(dir / "memory.bin"), config_file = inode(dir / "machine.toml");
    ::testing::internal::CaptureStderr();
    int status;
    {
        RunSession s(dir);
        Process p = s.start("PROG.COM", "", {}, t / "prog.com", nullptr);
        // A failed ASSERT in the function returns from that function alone, so finish still runs
        // and the capture of stderr is still ended.
        c.program(s, p);
        status = s.finish(0);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(inode(dir / "memory.bin") != memory_file, c.memory_written);
    EXPECT_EQ(inode(dir / "machine.toml") != config_file, c.config_written);
    // The inode would not show a write in place, so the bytes are compared too. EXPECT_TRUE keeps
    // a failure from printing both memory images.
    if (!c.memory_written)
        EXPECT_TRUE(read_file(dir / "memory.bin") == memory_before);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file left: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(Runs, WriteBack, ::testing::ValuesIn(cases), [](const auto& info) {
    // GoogleTest takes only letters, digits and underscores here, and names must stay distinct
    // after the change: "its own PSP and block" becomes "its_own_PSP_and_block".
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
