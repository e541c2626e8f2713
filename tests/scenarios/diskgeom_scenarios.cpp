// diskgeom: both listings on every builder version with one floppy drive as
// A: or as B: and with two, the byte at 0000:0504 beyond 0 and 1, crafted
// blocks for the figures' widths, the chain's ends, and drives that DOS
// answers FFh for.
#include <gtest/gtest.h>

#include "records/records.h"
#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

const std::string CHAIN = "Using DPB linked list\n";
const std::string QUERY = "Using INT 21h Function 32h\n";

// The two lines and the empty line that one block prints, figures as given.
std::string block(char letter, const char* bytes_per_sector, const char* sectors_per_cluster,
                  const char* bytes_per_cluster, const char* clusters, const char* total)
{
    return std::string("Drive ") + letter + ": " + bytes_per_sector + " bytes/sector * " + sectors_per_cluster +
           " sectors/cluster = \n         " + bytes_per_cluster + " bytes/cluster * " + clusters + " clusters = " +
           total + " bytes\n\n";
}

// The disks the builders lay out, from their standard boot sectors.
std::string floppy_360k(char l) { return block(l, "512", "2", "1024", "354", "362496"); }
std::string floppy_1200k(char l) { return block(l, "512", "1", "512", "2371", "1213952"); }
std::string floppy_1440k(char l) { return block(l, "512", "1", "512", "2847", "1457664"); }
std::string disk_10mb(char l) { return block(l, "512", "8", "4096", "2592", "10616832"); }
std::string disk_20mb(char l) { return block(l, "512", "4", "2048", "10405", "21309440"); }
std::string disk_40mb(char l) { return block(l, "512", "4", "2048", "20856", "42713088"); }

// A floppy drive MS-DOS 4.00 has not read yet: IO.SYS's placeholder BPB,
// highest sector in a cluster FEh and highest cluster 160h, until function
// 32h's media check builds the block.
std::string floppy_unread_4(char l) { return block(l, "512", "255", "130560", "351", "45826560"); }

struct Disks {
    std::string (*floppy)(char);
    std::string (*first)(char);
    std::string (*other)(char);
    std::string (*floppy_in_chain)(char);   // before the query
};

Disks disks_of(const Version& v)
{
    if (v.major == 2)
        return {floppy_360k, disk_10mb, disk_10mb, floppy_360k};
    if (v.major == 3 && v.minor == 0)
        return {floppy_1200k, disk_20mb, disk_20mb, floppy_1200k};
    if (v.major == 3)
        return {floppy_1440k, disk_20mb, disk_20mb, floppy_1440k};
    return {floppy_1440k, disk_40mb, disk_20mb, v.major == 4 ? floppy_unread_4 : floppy_1440k};
}

Scenario diskgeom(const std::string& name, uint8_t major = 5, uint8_t minor = 0)
{
    Scenario s = program_scenario("diskgeom", name, major, minor);
    s.check = expect_no_trace_but_built_dpbs;
    return s;
}

FarPtr first_dpb(const MachineState& m) { return m.memory.peek(list_of_lists(m), ListOfLists::first_dpb); }

// A block with the fields diskgeom reads and the next pointer at the version's place.
void craft_dpb(MachineState& m, FarPtr at, uint8_t drive, uint16_t bytes_per_sector, uint8_t highest_sector,
               uint16_t highest_cluster, FarPtr next)
{
    for (uint16_t i = 0; i < 0x21; ++i)
        m.memory.poke8(ptr_add(at, i), 0);
    m.memory.poke(at, Dpb::drive, drive);
    m.memory.poke(at, Dpb::bytes_per_sector, bytes_per_sector);
    m.memory.poke(at, Dpb::highest_sector, highest_sector);
    m.memory.poke(at, Dpb::highest_cluster, highest_cluster);
    m.memory.poke(at, Dpb::next_dpb(m.config.dos_major), next);
}

void set_first_dpb(MachineState& m, FarPtr dpb) { m.memory.poke(list_of_lists(m), ListOfLists::first_dpb, dpb); }

constexpr FarPtr END = far_ptr(0xFFFF, 0xFFFF);
constexpr FarPtr SPARE = far_ptr(SPARE_SEGMENT, 0);

// The worked example: drive C:, 512 bytes per sector, highest sector 3,
// highest cluster 10.
const std::string EXAMPLE = block('C', "512", "4", "2048", "9", "18432");

std::vector<Scenario> builder_scenarios()
{
    std::vector<Scenario> all;
    for (const Version& v : builder_versions()) {
        Disks d = disks_of(v);
        Scenario as_a = diskgeom(std::string(v.name) + "_one_floppy_as_A", v.major, v.minor);
        as_a.build.floppies = 1;
        as_a.out = CHAIN + d.floppy_in_chain('A') + d.first('C') + QUERY + d.floppy('A') + d.first('C');
        all.push_back(as_a);

        Scenario as_b = diskgeom(std::string(v.name) + "_one_floppy_as_B", v.major, v.minor);
        as_b.build.floppies = 1;
        as_b.build.floppy_as = 'B';
        as_b.out = CHAIN + d.floppy_in_chain('B') + d.first('C') + QUERY + d.floppy('B') + d.first('C');
        all.push_back(as_b);

        // With two floppies the byte still reads 0, yet B: is a drive of its
        // own: both listings show it.
        Scenario two = diskgeom(std::string(v.name) + "_two_floppies_and_two_disks", v.major, v.minor);
        two.build.drives = {'A', 'B', 'C', 'D'};
        std::string disks = d.first('C') + d.other('D');
        two.out = CHAIN + d.floppy_in_chain('A') + d.floppy_in_chain('B') + disks + QUERY + d.floppy('A') +
                  d.floppy('B') + disks;
        all.push_back(two);

        // The worked example, and the next pointer read at the version's
        // place: the bytes at 18h..1Ch lead elsewhere when read one off.
        Scenario example = diskgeom(std::string(v.name) + "_worked_example_and_next_pointer_place", v.major, v.minor);
        example.craft = [](MachineState& m) {
            FarPtr x = far_ptr(SPARE_SEGMENT, 0x0040);
            FarPtr wrong = m.config.dos_major < 4 ? far_ptr(0xC0C0, 0x0000) : far_ptr(SPARE_SEGMENT, 0x4080);
            craft_dpb(m, SPARE, 2, 512, 3, 10, END);
            const uint8_t dos3[5] = {0x40, 0x00, 0x00, 0xC0, 0xC0}, dos4[5] = {0x80, 0x40, 0x00, 0x00, 0xC0};
            for (uint16_t i = 0; i < 5; ++i)
                m.memory.poke8(ptr_add(field_at(SPARE, Dpb::next_dpb(3)), i), m.config.dos_major < 4 ? dos3[i] : dos4[i]);
            craft_dpb(m, x, 'X' - 'A', 512, 0, 2, END);
            craft_dpb(m, wrong, 'Y' - 'A', 512, 0, 2, END);
            set_first_dpb(m, SPARE);
            // INT 21h AH=32h finds C:'s block through its directory structure
            // (under DOS 2 through the chain, where A: has no block now).
            if (m.config.dos_major >= 3)
                m.memory.poke(cds_entry_at(m, 2), CdsEntry::dpb, SPARE);
        };
        std::string x = block('X', "512", "1", "512", "1", "512");
        example.out = CHAIN + EXAMPLE + x + QUERY + (v.major == 2 ? "" : d.floppy('A')) + EXAMPLE;
        all.push_back(example);
    }
    return all;
}

std::vector<Scenario> crafted_scenarios()
{
    std::vector<Scenario> all;
    const std::string floppy = floppy_1440k('A'), b_floppy = floppy_1440k('B'), disk = disk_40mb('C');

    // With two floppy drives IO.SYS leaves the byte alone.
    for (uint8_t byte : {2, 0x80, 0xFF}) {
        Scenario other = diskgeom("byte_" + std::to_string(byte) + "_at_0504_leaves_out_no_drive");
        other.build.drives = {'A', 'B', 'C'};
        other.craft = [byte](MachineState& m) { m.memory.poke8(LowMemory::single_floppy_drive, byte); };
        other.out = CHAIN + floppy + b_floppy + disk + QUERY + floppy + b_floppy + disk;
        all.push_back(other);
    }

    // With one, asking for A: makes the drive A: (IO.SYS writes 0 to the
    // byte), so the byte read afresh for B: leaves B: out; the chain listing
    // before it asked nothing and left out no block.
    Scenario swapped = diskgeom("byte_2_with_one_floppy_becomes_A_when_A_is_asked_for");
    swapped.craft = [](MachineState& m) { m.memory.poke8(LowMemory::single_floppy_drive, 2); };
    swapped.out = CHAIN + floppy + b_floppy + disk + QUERY + floppy + disk;
    swapped.check = [](const Result& r) {
        EXPECT_EQ(r.after.peek8(LowMemory::single_floppy_drive), 0);
        Result without_the_byte = r;
        without_the_byte.after.poke8(LowMemory::single_floppy_drive, 2);
        expect_no_trace_but_built_dpbs(without_the_byte);
    };
    all.push_back(swapped);

    // The byte speaks of a single floppy drive only: on a machine whose
    // equipment word says two floppies, or none, it leaves out no drive,
    // whatever it holds; with one it does.
    struct EquipmentCase {
        const char* name;
        uint16_t equipment_floppies;   // bit 0 and bits 6-7 of the equipment word
        uint8_t byte;
        bool a_listed, b_listed;
    } equipment_cases[] = {
        {"two_floppies_byte_0", 0x0041, 0, true, true},  {"two_floppies_byte_1", 0x0041, 1, true, true},
        {"no_floppies_byte_0", 0x0040, 0, true, true},   {"no_floppies_byte_1", 0x0000, 1, true, true},
        {"one_floppy_byte_0", 0x0001, 0, true, false},   {"one_floppy_byte_1", 0x0001, 1, false, true},
        {"four_floppies_byte_1", 0x00C1, 1, true, true},
    };
    for (const EquipmentCase& c : equipment_cases) {
        Scenario s = diskgeom(std::string("equipment_word_") + c.name);
        s.build.drives = {'A', 'B', 'C'};
        s.craft = [c](MachineState& m) {
            uint16_t word = m.memory.peek(LowMemory::bios_data, LowMemory::equipment);
            m.memory.poke(LowMemory::bios_data, LowMemory::equipment, uint16_t((word & ~0x00C1) | c.equipment_floppies));
            m.memory.poke8(LowMemory::single_floppy_drive, c.byte);
        };
        std::string floppies = std::string(c.a_listed ? floppy : "") + (c.b_listed ? b_floppy : "");
        s.out = CHAIN + floppies + disk + QUERY + floppies + disk;
        // With one floppy drive, the query for the drive asked first makes it
        // that letter (IO.SYS writes the byte); the others leave the byte.
        s.check = [c](const Result& r) {
            EXPECT_EQ(r.after.peek8(LowMemory::single_floppy_drive), c.byte);
            expect_no_trace_but_built_dpbs(r);
        };
        all.push_back(s);
    }

    // Widths: 256 sectors per cluster, 65536 bytes per cluster, 0 and 65535
    // clusters, a drive byte past Z, a total taken modulo 2^32; the second
    // block lies at FFFF:0010, whose segment word does not end the chain.
    for (const Version& v : {Version{"3_30", 3, 30}, Version{"5_00", 5, 0}}) {
        Scenario widths = diskgeom(std::string(v.name) + "_figures_at_the_edges_of_their_widths", v.major, v.minor);
        widths.craft = [](MachineState& m) {
            FarPtr b[5] = {SPARE, far_ptr(0xFFFF, 0x0010), far_ptr(SPARE_SEGMENT, 0x0100),
                           far_ptr(SPARE_SEGMENT, 0x0200), far_ptr(SPARE_SEGMENT, 0x0300)};
            craft_dpb(m, b[0], 3, 512, 0xFF, 10, b[1]);
            craft_dpb(m, b[1], 4, 512, 127, 2, b[2]);
            craft_dpb(m, b[2], 5, 512, 0, 1, b[3]);
            craft_dpb(m, b[3], 6, 512, 0, 0, b[4]);
            craft_dpb(m, b[4], 0xFF, 0xFFFF, 0xFF, 0, far_ptr(0x0000, 0xFFFF));
            set_first_dpb(m, SPARE);
        };
        widths.out = CHAIN + block('D', "512", "256", "131072", "9", "1179648") +
                     block('E', "512", "128", "65536", "1", "65536") + block('F', "512", "1", "512", "0", "0") +
                     block('G', "512", "1", "512", "65535", "33553920") +
                     block('@', "65535", "256", "16776960", "65535", "4261413120") + QUERY + floppy_1440k('A') +
                     (v.major == 3 ? disk_20mb('C') : disk);
        all.push_back(widths);
    }

    Scenario one = diskgeom("first_block_ends_the_chain");
    one.craft = [](MachineState& m) {
        craft_dpb(m, SPARE, 2, 512, 3, 10, far_ptr(0x1234, 0xFFFF));
        set_first_dpb(m, SPARE);
    };
    one.out = CHAIN + EXAMPLE + QUERY + floppy + disk;
    all.push_back(one);

    Scenario null_first = diskgeom("null_first_pointer_ends_after_the_first_heading");
    null_first.craft = [](MachineState& m) { set_first_dpb(m, FarPtr{0}); };
    null_first.out = CHAIN;
    null_first.status = 1;
    all.push_back(null_first);

    // DOS's own end mark as the first pointer (DOSBox keeps FFFF:FFFF there):
    // an empty chain, and the query listing follows.
    Scenario empty = diskgeom("first_pointer_FFFF_FFFF_is_an_empty_chain");
    empty.craft = [](MachineState& m) { set_first_dpb(m, END); };
    empty.out = CHAIN + QUERY + floppy + disk;
    all.push_back(empty);

    // Any other first pointer names a block, the end offset too: the first
    // block is always visited, its fields wrapping inside its segment.
    for (auto [name, first] : {std::pair{"C000_FFFF", far_ptr(0xC000, 0xFFFF)}, std::pair{"FFFF_0000", far_ptr(0xFFFF, 0)}}) {
        Scenario listed = diskgeom(std::string("first_block_at_") + name + "_is_listed");
        listed.craft = [first](MachineState& m) {
            craft_dpb(m, first, 2, 512, 3, 10, END);
            set_first_dpb(m, first);
        };
        listed.out = CHAIN + EXAMPLE + QUERY + floppy + disk;
        all.push_back(listed);
    }

    Scenario no_letters = diskgeom("no_drive_letters_query_listing_is_its_heading");
    no_letters.craft = [](MachineState& m) { m.config.drive_letters = 0; };
    no_letters.out = CHAIN + floppy + disk + QUERY;
    all.push_back(no_letters);

    Scenario arguments = diskgeom("ignores_its_arguments");
    arguments.args = {"/X", "C:", "x"};   // "/?" alone asks for help: help_scenarios
    arguments.out = CHAIN + floppy + disk + QUERY + floppy + disk;
    all.push_back(arguments);

    // A chain that loops is cut after 256 blocks, as many as a drive byte
    // can name, with a message; one of exactly 256 blocks is listed whole.
    Scenario loop = diskgeom("chain_that_loops_is_cut_after_256_blocks");
    loop.craft = [](MachineState& m) {
        FarPtr second = far_ptr(SPARE_SEGMENT, 0x0100);
        craft_dpb(m, SPARE, 2, 512, 3, 10, second);
        craft_dpb(m, second, 3, 512, 0, 2, SPARE);
        set_first_dpb(m, SPARE);
    };
    std::string pairs;
    for (int i = 0; i < 128; ++i)
        pairs += EXAMPLE + block('D', "512", "1", "512", "1", "512");
    loop.out = CHAIN + pairs + "DPB chain does not end\n";
    loop.status = 1;
    all.push_back(loop);

    Scenario longest = diskgeom("chain_of_256_blocks_is_listed_whole");
    longest.craft = [](MachineState& m) {
        for (uint16_t i = 0; i < 256; ++i) {
            FarPtr next = i == 255 ? END : far_ptr(SPARE_SEGMENT, uint16_t((i + 1) * 0x40));
            craft_dpb(m, far_ptr(SPARE_SEGMENT, uint16_t(i * 0x40)), 2, 512, 3, 10, next);
        }
        set_first_dpb(m, SPARE);
    };
    std::string examples;
    for (int i = 0; i < 256; ++i)
        examples += EXAMPLE;
    longest.out = CHAIN + examples + QUERY + floppy + disk;
    all.push_back(longest);
    return all;
}

// Drives INT 21h AH=32h answers FFh for are absent from the query listing
// only; a SUBST drive answers with its target's block, whose own drive field
// names the letter.
// A block driver of one unit installed as SYSINIT installs one (right after
// NUL), its block for drive (0 = A:) never accessed, of 512-byte sectors,
// cluster mask and highest cluster as given, last in the chain, and the
// drive's directory structure pointing at it.
void install_block_driver(MachineState& m, uint8_t drive, uint16_t attributes, uint8_t cluster_mask,
                          uint16_t highest_cluster)
{
    uint8_t major = m.config.dos_major;
    FarPtr driver = SPARE, dpb = far_ptr(SPARE_SEGMENT, 0x0040);
    FarPtr nul = ptr_add(list_of_lists(m), ListOfLists::nul_device(major, m.config.dos_minor));
    m.memory.poke(driver, DeviceHeader::next_device, m.memory.peek(nul, DeviceHeader::next_device));
    m.memory.poke(nul, DeviceHeader::next_device, driver);
    m.memory.poke(driver, DeviceHeader::attributes, attributes);
    m.memory.poke(driver, DeviceHeader::unit_count, uint8_t(1));
    craft_dpb(m, dpb, drive, 512, cluster_mask, highest_cluster, END);
    m.memory.poke(dpb, Dpb::unit, uint8_t(0));
    m.memory.poke(dpb, Dpb::device(major), driver);
    m.memory.poke(dpb, Dpb::access_flag(major), uint8_t(0xFF));
    FarPtr last = first_dpb(m);
    while (!ptr_ends_chain(m.memory.peek(last, Dpb::next_dpb(major)))) last = m.memory.peek(last, Dpb::next_dpb(major));
    m.memory.poke(last, Dpb::next_dpb(major), dpb);
    m.memory.poke(cds_entry_at(m, drive), CdsEntry::drive_flags, uint16_t(0x4000));
    m.memory.poke(cds_entry_at(m, drive), CdsEntry::dpb, dpb);
}

std::vector<Scenario> query_scenarios()
{
    std::vector<Scenario> all;
    const std::string floppy = floppy_1440k('A'), disk = disk_40mb('C');

    Scenario no_disk = diskgeom("floppy_without_a_disk_answers_FFh");
    no_disk.build.no_disk = {'A'};
    no_disk.out = CHAIN + floppy + disk + QUERY + disk;
    all.push_back(no_disk);

    Scenario no_disk_b = diskgeom("floppy_as_B_without_a_disk_answers_FFh");
    no_disk_b.build.floppies = 1;
    no_disk_b.build.floppy_as = 'B';
    no_disk_b.build.no_disk = {'A'};   // one drive: empty under both letters
    no_disk_b.out = CHAIN + floppy_1440k('B') + disk + QUERY + disk;
    all.push_back(no_disk_b);

    struct FlagCase {
        const char* name;
        uint16_t flags;
    } flag_cases[] = {{"not_in_use", 0x0000}, {"network", 0x8000}, {"installable_file_system", 0xC000}};
    for (const FlagCase& c : flag_cases) {
        for (const Version& v : {Version{"3_30", 3, 30}, Version{"5_00", 5, 0}}) {
            Scenario s = diskgeom(std::string(v.name) + "_drive_C_" + c.name + "_answers_FFh", v.major, v.minor);
            uint16_t flags = c.flags;
            s.craft = [flags](MachineState& m) { m.memory.poke(cds_entry_at(m, 2), CdsEntry::drive_flags, flags); };
            std::string c_disk = v.major == 3 ? disk_20mb('C') : disk;
            s.out = CHAIN + floppy + c_disk + QUERY + floppy;
            all.push_back(s);
        }
    }

    // Drive letters beyond the directory structures answer FFh too.
    Scenario beyond = diskgeom("letters_past_the_directory_structures_answer_FFh");
    beyond.craft = [](MachineState& m) { m.config.drive_letters = 26; };
    beyond.out = CHAIN + floppy + disk + QUERY + floppy + disk;
    all.push_back(beyond);

    Scenario subst = diskgeom("subst_drive_answers_its_targets_block");
    subst.build.substs = {{'E', "C:\\DOS"}};
    subst.out = CHAIN + floppy + disk + QUERY + floppy + disk + disk;
    all.push_back(subst);

    // A JOINed letter cannot be used for files, yet 32h still answers its block.
    Scenario join = diskgeom("joined_drive_still_answers_its_block");
    join.build.drives = {'A', 'C', 'D'};
    join.build.joins = {{'D', "C:\\DDRIVE"}};
    join.out = CHAIN + floppy + disk + disk_20mb('D') + QUERY + floppy + disk + disk_20mb('D');
    all.push_back(join);

    // A network drive as the 4.00 redirector leaves it carries the in-use bit too.
    Scenario network = diskgeom("4_00_network_drive_answers_FFh", 4, 0);
    network.build.networks = {{'E', "\\\\SERVER\\SHARE"}};
    network.out = CHAIN + floppy_unread_4('A') + disk + QUERY + floppy + disk;
    all.push_back(network);

    // A RAM drive D: of its own driver, whose units count from 0 again, as
    // DOSINIT leaves it: its block filled from the driver's BPB and never
    // accessed. Function 32h answers that geometry (RAMDRIVE 64 on MS-DOS
    // 4.00: 512 bytes per cluster, 122 clusters), not the floppy format of
    // IO.SYS's unit 0.
    for (const Version& v : {Version{"3_30", 3, 30}, Version{"4_00", 4, 0}, Version{"6_22", 6, 22}}) {
        Disks d = disks_of(v);
        Scenario ram = diskgeom(std::string(v.name) + "_ram_drive_answers_its_own_geometry", v.major, v.minor);
        ram.craft = [](MachineState& m) { install_block_driver(m, 3, 0x0800, 0, 123); };
        std::string ram_disk = block('D', "512", "1", "512", "122", "62464");
        ram.out = CHAIN + d.floppy_in_chain('A') + d.first('C') + ram_disk + QUERY + d.floppy('A') + d.first('C') + ram_disk;
        all.push_back(ram);
    }

    // A second letter E: for the floppy drive, as DRIVER.SYS /D:0 makes it:
    // a block of its own driver that has read no disk yet holds the
    // placeholder BPB it was installed with (255 sectors per cluster, 351
    // clusters on MS-DOS 4.00) in the chain; function 32h reads the disk in
    // the drive first and answers the floppy's format.
    for (const Version& v : {Version{"3_30", 3, 30}, Version{"4_00", 4, 0}, Version{"6_22", 6, 22}}) {
        Disks d = disks_of(v);
        Scenario second = diskgeom(std::string(v.name) + "_second_floppy_letter_answers_the_disk_in_the_drive", v.major,
                                   v.minor);
        second.craft = [](MachineState& m) { install_block_driver(m, 4, 0x0840, 254, 352); };
        std::string placeholder = block('E', "512", "255", "130560", "351", "45826560");
        second.out = CHAIN + d.floppy_in_chain('A') + d.first('C') + placeholder + QUERY + d.floppy('A') + d.first('C') +
                     d.floppy('E');
        all.push_back(second);
    }

    // Under DOS 2 there are no directory structures: 32h finds a drive's
    // block in the chain, so a drive whose block is not there answers FFh.
    Scenario dos2 = diskgeom("2_11_query_finds_blocks_in_the_chain", 2, 11);
    dos2.craft = [](MachineState& m) {
        FarPtr a = first_dpb(m);
        FarField next = Dpb::next_dpb(2);
        FarPtr b = m.memory.peek(a, next);
        m.memory.poke(a, next, m.memory.peek(b, next));   // A: goes on to C:, past B:
        m.memory.poke(a, Dpb::drive, 3);                  // and its block now says D:
    };
    dos2.out = CHAIN + floppy_360k('D') + disk_10mb('C') + QUERY + disk_10mb('C');
    all.push_back(dos2);
    return all;
}

const int registered = add(builder_scenarios()) + add(crafted_scenarios()) + add(query_scenarios());

}  // namespace
}  // namespace scenario
