// The model's MS-DOS 4.00 machine against MS-DOS 4.00 itself, field by
// field, and the comparison against machines with one field damaged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "records/records.h"
#include "model/building.h"
#include "tests/realdos/compare_fields.h"
#include "tests/realdos/configurations.h"
#include "tests/realdos/session.h"

namespace realdos {

namespace {

// Booted from A:, the machine has the floppy drive alone.
model::BuildOptions four(unsigned files, char lastdrive, char boot = 'C', unsigned hard_disks = 1)
{
    model::BuildOptions o;
    o.dos_major = 4;
    o.dos_minor = 0;
    o.files = uint16_t(files);
    // The letter becomes a count of drives, A being 1: 'E' gives 5 and 'Z' gives 26.
    o.lastdrive = uint8_t(lastdrive - 'A' + 1);
    o.drives = {'A'};
    // Hard disks are lettered from C:, so two of them give A, C, D with no B. Booting from A: adds
    // none whatever hard_disks says, since its default is 1.
    for (unsigned i = 0; boot != 'A' && i < hard_disks; ++i) o.drives.push_back(char('C' + i));
    return o;
}

// The config holds far pointers and segments into this very memory, so the two travel together.
// Each Machine has its own memory, and damaging one leaves the other as built.
struct Machine {
    model::Memory memory;
    model::Config config;
};

Machine built(unsigned files, char lastdrive, char boot = 'C', unsigned hard_disks = 1)
{
    Machine m;
    m.config = model::build_memory(m.memory, four(files, lastdrive, boot, hard_disks));
    return m;
}

// One field of the model's machine damaged, and the one field the
// comparison must name.
struct Damage {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing; the reference
    // lets them change the test's own machine.
    void (*damage)(Machine&);
    // Compared as a whole string, so it must be spelled exactly as machine_fields names the field.
    const char* field;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Damage.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

FarPtr lol(const Machine& m) { return m.config.list_of_lists; }
// Looks in the first block alone and does not follow next_block, so n must be an entry of that
// block. It counts as the field names do: 1 is CON, 2 is PRN.
FarPtr sft_entry(const Machine& m, uint16_t n)
{
    return SftBlock::entry(m.memory.peek(lol(m), ListOfLists::first_sft_block), n, 0x3B);
}
// Follows the chain n times from the first DPB without looking for its end, so n must be less than
// the chain's length. C: is 2 here, although the drives given to the model are only A and C.
FarPtr dpb(const Machine& m, uint16_t n)
{
    FarPtr d = m.memory.peek(lol(m), ListOfLists::first_dpb);
    while (n--) d = m.memory.peek(d, Dpb::next_dpb(4));
    return d;
}
// Indexed by drive letter from A: as 0, so C: is 2; n must stay below the CDS count.
FarPtr cds(const Machine& m, uint16_t n)
{
    return record_at(m.memory.peek(lol(m), ListOfLists::cds_array(4, 0)), n, CdsEntry::entry_size(4));
}

// Each damage must write a value other than the one the model lays out, or the comparison finds
// nothing and the test fails. The names become test names, so they are limited to letters, digits
// and underscores.
const Damage DAMAGES[] = {
    {"CON_owner", [](Machine& m) { m.memory.poke(sft_entry(m, 1), SftEntry::owner_psp, uint16_t(m.config.shell_psp)); },
     "SFT 1 CON +31 owner"},
    {"PRN_mode", [](Machine& m) { m.memory.poke(sft_entry(m, 2), SftEntry::open_mode, uint16_t(2)); }, "SFT 2 PRN +02 mode"},
    {"C_media", [](Machine& m) { m.memory.poke(dpb(m, 2), Dpb::media(4), uint8_t(0xF0)); }, "DPB C: media"},
    {"C_directory_cluster", [](Machine& m) { m.memory.poke(cds(m, 2), CdsEntry::dir_cluster, uint16_t(7)); },
     "CDS C: +49 directory cluster"},
    {"device_chain_end_elsewhere",
     [](Machine& m) {
         // Stops at the last device, whose next pointer has offset FFFF. The expected name carries
         // that device's number, so a model with a longer or shorter chain needs another name in
         // the table.
         FarPtr d = m.memory.peek(lol(m), ListOfLists::con_device);
         while (ptr_off(m.memory.peek(d, DeviceHeader::next_device)) != 0xFFFF) d = m.memory.peek(d, DeviceHeader::next_device);
         m.memory.poke(d, DeviceHeader::attributes, uint16_t(0x8001));
     },
     "device 12 attributes"},
    {"INT_2F_in_the_shell", [](Machine& m) { m.memory.poke_far(LowMemory::vector(0x2F), far_ptr(m.config.shell_psp, 0x100)); },
     "INT 2Fh"},
    {"shell_parent", [](Machine& m) { m.memory.poke(segment_record(m.config.shell_psp), Psp::parent_psp, uint16_t(8)); },
     "shell PSP +16 parent"},
    {"buffers_count", [](Machine& m) { m.memory.poke(lol(m), ListOfLists::buffers_count, uint16_t(20)); }, "LoL +3F buffers"},
};

class DamagedField : public testing::TestWithParam<Damage> {};

TEST_P(DamagedField, IsTheOneDifference)
{
    Machine a = built(30, 'E'), b = built(30, 'E');
    GetParam().damage(b);
    auto differences = compare_fields(machine_fields(a.memory, a.config), machine_fields(b.memory, b.config));
    // Stops the test here when the count is wrong, as an empty list has no element 0 to read
    // below.
    ASSERT_EQ(differences.size(), 1u) << describe(differences);
    EXPECT_EQ(differences[0].field, GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedField, testing::ValuesIn(DAMAGES),
                         [](const testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// The device chain's end is its offset, whatever the segment; the SFT
// chain's end segment is compared as well (SYSINIT leaves it as it found it,
// the same on every boot), and is the one difference.
TEST(FieldComparison, AChainEndIsItsOffsetWhateverTheSegment)
{
    Machine a = built(30, 'E'), b = built(30, 'E');
    FarPtr d = b.memory.peek(lol(b), ListOfLists::con_device);
    while (ptr_off(b.memory.peek(d, DeviceHeader::next_device)) != 0xFFFF) d = b.memory.peek(d, DeviceHeader::next_device);
    // Only the segment changes; the offset stays FFFF, so walks of the chain still end here.
    b.memory.poke(d, DeviceHeader::next_device, far_ptr(0x16FB, 0xFFFF));
    EXPECT_EQ(describe(compare_fields(machine_fields(a.memory, a.config), machine_fields(b.memory, b.config))), "");
    FarPtr block = b.memory.peek(lol(b), ListOfLists::first_sft_block);
    while (ptr_off(b.memory.peek(block, SftBlock::next_block)) != 0xFFFF) block = b.memory.peek(block, SftBlock::next_block);
    // The device chain's changed end is still in place, so the single difference expected below
    // shows again that it does not count.
    b.memory.poke(block, SftBlock::next_block, far_ptr(0xFFFF, 0xFFFF));
    auto differences = compare_fields(machine_fields(a.memory, a.config), machine_fields(b.memory, b.config));
    ASSERT_EQ(differences.size(), 1u) << describe(differences);
    EXPECT_EQ(differences[0].field, "SFT block 1 end segment");
}

TEST(FieldComparison, AFieldOneMachineLacksIsNamed)
{
    // Five CDS entries against six: F: exists in the second machine only.
    Machine a = built(30, 'E'), b = built(30, 'F');
    auto differences = compare_fields(machine_fields(a.memory, a.config), machine_fields(b.memory, b.config));
    std::string text = describe(differences);
    // The newline in the searched text pins the end of the value. Only these two lines are looked
    // for, so other differences between the machines do not fail the test.
    EXPECT_NE(text.find("CDS F: +00 path: model (none), real F:\\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LoL +21 CDS count: model 05, real 06\n"), std::string::npos) << text;
}

// The same configuration on MS-DOS 4.00 in QEMU, when its files are beside
// the checkout: the snapshot typed at its prompt.
class AgainstRealDos : public testing::TestWithParam<Configuration> {};

TEST_P(AgainstRealDos, EveryFieldAgreesButTheAllowedOnes)
{
    const Configuration& c = GetParam();
    FoundSetup found = find_real_dos(DOSINT_BIN_DIR);
    // Tested before the failure text, so a setup reported as skipped never counts as a failed
    // test.
    if (!found.skipped.empty()) GTEST_SKIP() << found.skipped;
    ASSERT_EQ(found.failure, "");
    fs::path dir = make_scratch_directory();
    RealSession session = run_on_real_dos(c, dir / "pc", found.setup);
    model::import_snapshot(session.snapshot, dir / "real");
    // The model's machine as dosmachine new makes it from the same options.
    std::string options = " --dos 4.00 --files " + std::to_string(c.files) + " --lastdrive " + std::string(1, c.lastdrive) +
                          " --drives A";
    // The same drive rule as in four(): two hard disks booted from C: give "--drives A,C,D", and a
    // boot from A: gives A alone.
    for (unsigned i = 0; c.boot != 'A' && i < c.hard_disks; ++i) options += std::string(",") + char('C' + i);
    // The command goes through a shell, where the quotes keep backslashes and the > of a resident
    // program's line from being interpreted. An option must therefore hold no single quote itself.
    for (const std::string& o : c.model_new) options += " '" + o + "'";
    // Collects standard output and standard error together and returns the status from pclose,
    // which is 0 when the command exits with 0.
    auto run = [](const std::string& command, std::string* output) {
        FILE* p = ::popen((command + " 2>&1").c_str(), "r");
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) output->append(buf, n);
        return ::pclose(p);
    };
    std::string made;
    ASSERT_EQ(run(std::string(DOSINT_BIN_DIR) + "/dosmachine new" + options + " " + (dir / "model").string(), &made), 0) << made;
    {
        // Both machines go out of scope at the end of this block, before dosmachine check runs on
        // their directories.
        auto real = model::Machine::open(dir / "real");
        auto ours = model::Machine::open(dir / "model");
        // The model goes first, since describe labels the two sides by position.
        auto differences = compare_fields(machine_fields(ours->memory, ours->config), machine_fields(real->memory, real->config));
        // The allowances add up: DRIVERS_AND_RESIDENT_OUTPUT has both CONFIG.SYS and AUTOEXEC.BAT
        // lines and gets both lists, while a plain boot from C: gets none beyond the general ones.
        std::vector<AllowedDifference> also = c.boot == 'A' ? allowed_from_a : std::vector<AllowedDifference>{};
        if (!c.config_lines.empty()) also.insert(also.end(), allowed_with_drivers.begin(), allowed_with_drivers.end());
        if (!c.autoexec_lines.empty())
            also.insert(also.end(), allowed_with_resident.begin(), allowed_with_resident.end());
        EXPECT_EQ(describe(unexplained(differences, also)), "");
    }
    // dosmachine check finds nothing on either machine.
    for (const char* machine : {"model", "real"}) {
        std::string findings;
        EXPECT_EQ(run(std::string(DOSINT_BIN_DIR) + "/dosmachine check " + (dir / machine).string(), &findings), 0) << machine;
        EXPECT_EQ(findings, "") << machine;
    }
    // Any non-empty value keeps the directory. A failed ASSERT above returns before this point and
    // leaves it too, but a failed EXPECT does not.
    const char* keep = std::getenv("REALDOS_KEEP");
    if (!keep || !*keep) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Configurations, AgainstRealDos, testing::ValuesIn(compared_configurations()),
                         [](const testing::TestParamInfo<Configuration>& i) { return i.param.name; });

}  // namespace
}  // namespace realdos
