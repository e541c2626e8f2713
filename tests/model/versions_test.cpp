// What a machine answers by its version alone: the highest INT 21h function,
// the day its clock stands still at, the floppy format function 32h builds a
// drive's block from. A version the builder does not lay out (a snapshot's,
// or what machine.toml says) answers as its own release when the model knows
// it, else as the newest release before it.
#include "model/disk_format.h"
#include "tests/model/helpers.h"

using namespace model;
using namespace testing_model;

namespace {

struct Case {
    Version built;          // the memory, from the builder
    Version says;           // what machine.toml says it is
    uint8_t last_function;  // Ralf Brown's Interrupt List: 57h in 2.x, 62h to 3.2, 68h in 3.3, 6Ch from 4.0
    uint16_t year;          // the release day
    uint8_t month, day;
    uint16_t floppy_highest_cluster;   // 360K 163h, 1.2M 944h, 1.44M B20h
};

void PrintTo(const Case& c, std::ostream* os)
{
    PrintTo(c.says, os);
    *os << " on the memory of ";
    PrintTo(c.built, os);
}

const Case CASES[] = {
    {{2, 11}, {2, 11}, 0x57, 1983, 3, 8, 0x163},
    {{2, 11}, {2, 10}, 0x57, 1983, 3, 8, 0x163},    // below every row: as the first
    {{3, 0}, {3, 0}, 0x62, 1984, 8, 14, 0x944},
    {{3, 30}, {3, 10}, 0x62, 1985, 3, 7, 0xB20},
    {{3, 30}, {3, 20}, 0x62, 1986, 1, 1, 0xB20},
    {{3, 30}, {3, 30}, 0x68, 1987, 8, 2, 0xB20},
    {{3, 30}, {3, 31}, 0x68, 1987, 8, 2, 0xB20},    // a 3.31 as 3.30
    {{4, 0}, {4, 0}, 0x6C, 1988, 6, 17, 0xB20},
    {{5, 0}, {5, 0}, 0x6C, 1991, 6, 11, 0xB20},
    {{6, 22}, {6, 0}, 0x6C, 1993, 3, 10, 0xB20},
    {{6, 22}, {6, 20}, 0x6C, 1993, 11, 11, 0xB20},
    {{6, 22}, {6, 22}, 0x6C, 1994, 5, 31, 0xB20},
    {{6, 22}, {7, 10}, 0x6C, 1994, 5, 31, 0xB20},   // DOS 7 as 6.22
};

class ByVersion : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        dir_ = build(tmp_, GetParam().built);
        machine_ = Machine::open(dir_);
        machine_->config.dos_major = GetParam().says.major;
        machine_->config.dos_minor = GetParam().says.minor;
        dos_ = std::make_unique<Dos>(*machine_);
    }
    Memory& mem() { return machine_->memory; }

    TempDir tmp_;
    fs::path dir_;
    std::unique_ptr<Machine> machine_;
    std::unique_ptr<Dos> dos_;
};

TEST_P(ByVersion, AboveTheLastFunctionAlIsZeroAndNothingElse)
{
    const uint8_t last = GetParam().last_function;
    Regs r;
    r.ax = uint16_t((last + 1) << 8 | 0x77);
    r.bx = 0x1234;
    EXPECT_TRUE(dos_->int21(r));
    EXPECT_EQ(r.ax, (last + 1) << 8) << "AL = 0";
    EXPECT_EQ(r.bx, 0x1234);
    EXPECT_FALSE(r.carry);
    r = Regs{};
    r.ax = uint16_t(last << 8 | 0x77);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(dos_->int21(r));
    dos_->release_output();
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(r.ax, last << 8) << "the last function is the version's own, provided or not";
}

// A device opened stamps its entry with the machine's day, at noon.
TEST_P(ByVersion, ADeviceOpenedBearsTheReleaseDay)
{
    const Case& c = GetParam();
    uint16_t h = 0;
    ASSERT_EQ(dos_->open_handle("CON", 2, &h), DOS_OK);
    const uint8_t sfn = mem().peek8(ptr_add(far_ptr(machine_->config.shell_psp, 0), uint16_t(0x18 + h)));
    const Layout l = layout_for(c.says.major, c.says.minor);
    FarPtr e = sft_entry(*machine_, sfn, l.sft_entry_size);
    const uint16_t date = mem().peek(e, l.sft_dos2 ? Sft2Entry::file_date : SftEntry::file_date);
    const uint16_t time = mem().peek(e, l.sft_dos2 ? Sft2Entry::file_time : SftEntry::file_time);
    EXPECT_EQ(date >> 9, c.year - 1980);
    EXPECT_EQ((date >> 5) & 0x0F, c.month);
    EXPECT_EQ(date & 0x1F, c.day);
    EXPECT_EQ(time, 12 << 11) << "12:00:00";
}

// B: never read (access flag FFh), its block made to say 360K first: the
// media check builds it from the version's floppy format.
TEST_P(ByVersion, FunctionThirtyTwoBuildsAnUnreadFloppyInTheVersionsFormat)
{
    const Case& c = GetParam();
    const Layout l = layout_for(c.says.major, c.says.minor);
    FarPtr b = mem().peek_far(lol(*machine_, 0));
    b = mem().peek(b, l.dpb_next);
    ASSERT_EQ(mem().peek(b, Dpb::drive), 1) << "the second block is B:'s";
    set_dpb_geometry(mem(), l, b, FLOPPY_360K);
    mem().poke(b, l.dpb_access, uint8_t(0xFF));
    FarPtr dpb{0};
    ASSERT_EQ(dos_->get_drive_params(2, &dpb), 0);
    EXPECT_EQ(dpb.raw, b.raw);
    EXPECT_EQ(mem().peek(b, Dpb::highest_cluster), c.floppy_highest_cluster);
}

INSTANTIATE_TEST_SUITE_P(Versions, ByVersion, ::testing::ValuesIn(CASES), [](const auto& info) {
    return info.param.says.name() + "_on_" + info.param.built.name();
});

}  // namespace
