// diskgeom: the geometry of every drive, once from the chain of drive
// parameter blocks and once as DOS answers INT 21h function 32h, leaving out
// the letter that a single floppy drive is not answering to now.
#include "dosint/dos_services.h"
#include "records/chains.h"
#include "records/dpb.h"
#include "records/list_of_lists.h"
#include "records/low_memory.h"
#include "runtime/runtime.h"

namespace {

constexpr uint8_t DRIVE_A = 0;
constexpr uint8_t DRIVE_B = 1;
constexpr uint8_t FLOPPY_AS_A = 0;
constexpr uint8_t FLOPPY_AS_B = 1;
constexpr uint8_t NO_PHANTOM = 0xFF;
constexpr uint8_t INVALID_DRIVE = 0xFF;

// The letter the machine's single floppy drive answers to now, read afresh
// for every block and drive. Only a machine whose BIOS equipment word says
// one floppy drive has a phantom letter: with two, B: is a drive of its own
// and the byte at 0000:0504 tells nothing.
uint8_t floppy_as()
{
    if (LowMemory::floppy_drives(peek(LowMemory::bios_data, LowMemory::equipment)) != 1)
        return NO_PHANTOM;
    return peek_byte(LowMemory::single_floppy_drive);
}

void print_dpb(FarPtr dpb)
{
    uint8_t letter = uint8_t('A' + peek(dpb, Dpb::drive));
    uint16_t bytes_per_sector = peek(dpb, Dpb::bytes_per_sector);
    uint16_t sectors_per_cluster = uint16_t(peek(dpb, Dpb::highest_sector) + 1);
    uint32_t bytes_per_cluster = uint32_t(bytes_per_sector) * sectors_per_cluster;
    uint16_t clusters = uint16_t(peek(dpb, Dpb::highest_cluster) - 1);
    uint32_t total_bytes = bytes_per_cluster * clusters;
    rt_printf("Drive %c: ", letter);
    rt_printf("%u bytes/sector * ", bytes_per_sector);
    rt_printf("%u sectors/cluster = \n", sectors_per_cluster);
    rt_printf("         %lu bytes/cluster * ", bytes_per_cluster);
    rt_printf("%u clusters = ", clusters);
    rt_printf("%lu bytes\n\n", total_bytes);
}

// Whether a block of the chain is reported. The byte names the letter the
// single floppy answers to, so the other floppy letter is its phantom. A
// value that names neither letter (or a machine without a single floppy
// drive) tells nothing about a phantom: then every block is reported, as the
// query listing then asks about every drive.
bool chain_reports(uint8_t floppy_as, uint8_t drive)
{
    if (floppy_as == FLOPPY_AS_B)
        return drive != DRIVE_A;
    if (floppy_as == FLOPPY_AS_A)
        return drive != DRIVE_B;
    return true;
}

// The query listing's rule, for drive numbers of INT 21h AH=32h (1 = A:).
bool query_passes_over(uint8_t floppy_as, uint16_t drive)
{
    return (floppy_as == FLOPPY_AS_B && drive == DRIVE_A + 1) || (floppy_as == FLOPPY_AS_A && drive == DRIVE_B + 1);
}

void chain_listing(FarPtr dpb)
{
    FarField next_dpb = Dpb::next_dpb(_osmajor);
    // The first block is always visited: only FFFF:FFFF as the first pointer
    // is an empty chain (DOSBox holds it there). From then on a next pointer
    // with the end offset ends the chain, whatever its segment.
    // The walk is this program's own, not walk_dpbs: a null next pointer
    // does not end it (its offset is not FFFFh), so the block there is read.
    if (ptr_is_no_table(dpb))
        return;
    for (uint16_t visited = 0;; ) {
        if (visited == DPB_BOUND)
            fatal("DPB chain does not end");
        if (chain_reports(floppy_as(), peek(dpb, Dpb::drive)))
            print_dpb(dpb);
        dpb = peek(dpb, next_dpb);
        ++visited;
        if (ptr_ends_chain(dpb))
            return;
    }
}

void query_listing(uint8_t drive_letters)
{
    for (uint16_t drive = 1; drive <= drive_letters; ++drive) {
        if (query_passes_over(floppy_as(), drive))
            continue;
        FarPtr dpb{0};
        if (get_drive_params(uint8_t(drive), &dpb) != INVALID_DRIVE)
            print_dpb(dpb);
    }
}

}  // namespace

const char program_help[] =
    "usage: diskgeom\n"
    "Prints every drive's geometry twice: from the chain of drive parameter\n"
    "blocks, then through INT 21h function 32h.\n"
    "Reads the drive parameter blocks and the BIOS data area. Changes nothing.\n";

int program_main(int, char**)
{
    uint8_t drive_letters = select_disk(get_current_drive());
    rt_puts("Using DPB linked list");
    FarPtr first = peek(get_list_of_lists(), ListOfLists::first_dpb);
    if (ptr_is_null(first))
        return 1;
    chain_listing(first);
    rt_puts("Using INT 21h Function 32h");
    query_listing(drive_letters);
    return 0;
}
