// The bytes of two machines' memory that differ where no table says why:
// outside the memory free on both sides and outside every record a
// difference of the tables names, each run named by what it lies in.
#include <algorithm>
#include <cstring>

#include "dosmachine/diff.h"
#include "dosmachine/show.h"
#include "dosmachine/text.h"
#include "model/dos.h"

namespace dosmachine {

using namespace model;

namespace {

// What a person calls a stretch of memory, and the segment its addresses
// are counted from.
struct Region {
    uint32_t begin, end;
    uint16_t base;
    std::string in;
};

void add_region(std::vector<Region>& r, FarPtr at, uint32_t length, std::string in)
{
    uint32_t b = ptr_linear(at);
    if (length) r.push_back({b, std::min(b + length, MEMORY_IMAGE_BYTES), ptr_seg(at), std::move(in)});
}

std::vector<Region> regions(const MachineView& v, std::vector<Region> r = {})
{
    add_region(r, far_ptr(0, 0), 0x400, "the interrupt vectors");
    add_region(r, far_ptr(0x40, 0), 0x100, "the BIOS data area");
    const uint16_t lol_seg = ptr_seg(v.config.list_of_lists);
    if (0x50 < std::min(lol_seg, v.first_mcb)) add_region(r, far_ptr(0x50, 0), (std::min(lol_seg, v.first_mcb) - 0x50u) * 16, "IO.SYS");
    if (lol_seg < v.first_mcb) add_region(r, far_ptr(lol_seg, 0), (v.first_mcb - lol_seg) * 16u, "DOS");
    int16_t low = 0, high = 0;
    for (const LolField& f : v.lol) low = std::min(low, f.offset), high = std::max<int16_t>(high, int16_t(f.offset + f.width));
    add_region(r, ptr_add(v.config.list_of_lists, uint16_t(low)), uint32_t(high - low), "the List of Lists");
    for (const DeviceRecord& d : v.devices) add_region(r, d.at, DeviceHeader::size, "the device header at " + far(d.at));
    for (const DpbRecord& d : v.dpbs) add_region(r, d.at, v.layout.dpb_size, "the DPB of " + drive_letter_text(d.drive) + ":");
    for (const CdsRecord& e : v.cds) add_region(r, e.at, v.layout.cds_entry_size, "the CDS of " + drive_letter_text(e.drive) + ":");
    for (const SftBlockRecord& b : v.sft_blocks) {
        add_region(r, b.at, SftBlock::entries, "the header of the SFT block at " + far(b.at));
        for (uint16_t i = 0; i < b.count; ++i)
            add_region(r, SftBlock::entry(b.at, i, v.sft_entry_size), v.sft_entry_size, fmt("SFT entry %u", b.first_sfn + i));
    }
    uint32_t chain_end = 0;
    for (const McbRecord& b : v.mcbs) {
        add_region(r, segment_record(b.seg), 16, fmt("the header of block %04X", b.seg));
        add_region(r, segment_record(uint16_t(b.seg + 1)), uint32_t(b.paragraphs) * 16,
                   fmt("block %04X (", b.seg) + block_holds_text(b) + ")");
        chain_end = (uint32_t(b.seg) + 1 + b.paragraphs) * 16;
    }
    if (chain_end && chain_end < 0xA0000)
        r.push_back({chain_end, 0xA0000, uint16_t(chain_end >> 4), "conventional memory past the block chain"});
    for (const ProcessRecord& p : v.processes) add_region(r, segment_record(p.psp), 0x100, fmt("the PSP of %04X", p.psp));
    add_region(r, far_ptr(0xA000, 0), 0x50000, "the upper area");
    add_region(r, far_ptr(0xF000, 0), 0x10000, "the BIOS");
    add_region(r, far_ptr(0xFFFF, 0x10), MEMORY_IMAGE_BYTES - 0x100000, "the high memory area");
    return r;
}

// Ascending, apart: whether at lies in one of them.
bool inside(const std::vector<LinearRange>& ranges, uint32_t at)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), at, [](uint32_t a, LinearRange r) { return a < r.begin; });
    return after != ranges.begin() && at < std::prev(after)->end;
}

// The smallest region that holds the byte (the first of equals).
const Region* holder(const std::vector<Region>& regions, uint32_t at)
{
    const Region* best = nullptr;
    for (const Region& r : regions)
        if (at >= r.begin && at < r.end && (!best || r.end - r.begin < best->end - best->begin)) best = &r;
    return best;
}

}  // namespace

DiffSide read_side(const fs::path& dir)
{
    auto machine = Machine::open(dir);
    DiffSide side{view_machine(*machine), {machine->memory.bytes.begin(), machine->memory.bytes.end()}, Dos(*machine).free_memory()};
    return side;
}

void diff_bytes(const DiffSide& a, const DiffSide& b, MachineDiff& diff)
{
    const std::vector<bool>& told = diff.told;
    const std::vector<Region> where = regions(a.view, regions(b.view));
    std::vector<uint32_t> cuts;
    for (const Region& r : where) cuts.push_back(r.begin), cuts.push_back(r.end);
    std::sort(cuts.begin(), cuts.end());

    const uint8_t* x = a.memory.data();
    const uint8_t* y = b.memory.data();
    auto unexplained = [&](uint32_t at) {
        return x[at] != y[at] && !(inside(a.free, at) && inside(b.free, at)) && !told[at];
    };
    constexpr uint32_t PAGE = 4096;
    for (uint32_t at = 0; at < MEMORY_IMAGE_BYTES;) {
        if (at % PAGE == 0 && std::memcmp(x + at, y + at, PAGE) == 0) {
            at += PAGE;
            continue;
        }
        if (!unexplained(at)) {
            ++at;
            continue;
        }
        // A run ends where the bytes agree again or something else begins.
        uint32_t begin = at, cut = MEMORY_IMAGE_BYTES;
        auto next = std::upper_bound(cuts.begin(), cuts.end(), begin);
        if (next != cuts.end()) cut = *next;
        while (at < cut && unexplained(at)) ++at;
        if (diff.bytes.size() == MAX_BYTE_RUNS) {
            ++diff.more_runs;
            diff.more_bytes += at - begin;
            continue;
        }
        const Region* r = holder(where, begin);
        uint32_t base = r ? uint32_t(r->base) * 16 : begin & ~0xFu;
        FarPtr first = begin - base <= 0xFFFF ? far_ptr(uint16_t(base >> 4), uint16_t(begin - base))
                                              : far_ptr(uint16_t(begin >> 4), uint16_t(begin & 0xF));
        diff.bytes.push_back({begin, at, first, r ? r->in : "memory"});
    }
}

}  // namespace dosmachine
