// The bytes of two machines' memory that differ where no table says why:
// outside the memory free on both sides and outside every record a
// difference of the tables names, each run named by what it lies in and
// counted under that area.
#include <algorithm>
#include <cstring>
#include <map>
#include <queue>
#include <tuple>

#include "dosmachine/diff.h"
#include "dosmachine/show.h"
#include "dosmachine/text.h"
#include "model/dos.h"

namespace dosmachine {

using namespace model;

namespace {

// A stretch of memory that a person names, kept small (a machine may have
// 65,535 SFT entries): its name is made only for the runs and areas listed.
// A region of units (the entries of an SFT block) is one region per unit.
struct Region {
    enum Kind : uint8_t {
        vectors, bios_data, tick_count, io_sys, dos, lol, device, dpb, cds, sft_header, sft_entries,
        mcb_header, block, past_chain, psp, upper, text_screen, bios, hma
    };
    uint32_t begin, end;
    uint32_t index;      // of the record in its view's table
    uint32_t seq;        // the order it was listed in
    uint16_t base;       // the segment its addresses are counted from
    uint16_t unit;       // the size of one unit; 0: the region is one
    uint16_t first;      // the number of its first unit (an SFT entry's)
    Kind kind;
    bool of_b;           // named from the view of B

    uint32_t size() const { return unit ? unit : end - begin; }
    // What the bytes are counted under: a stretch of memory that holds
    // records (DOS's data, a block, the BIOS data area, the text screen),
    // not a record of its own.
    bool area() const
    {
        return kind == vectors || kind == bios_data || kind == io_sys || kind == dos || kind == block || kind == past_chain ||
               kind == upper || kind == text_screen || kind == bios || kind == hma;
    }
};

struct Regions {
    std::vector<Region> list;
    size_t kept = 0;   // regions listed before these, sorted by extent: the same is not listed again

    static bool before(const Region& p, const Region& q)
    {
        return std::tie(p.begin, p.end, p.unit) < std::tie(q.begin, q.end, q.unit);
    }
    void add(bool of_b, Region::Kind kind, FarPtr at, uint32_t length, uint32_t index = 0, uint16_t unit = 0, uint16_t first = 0)
    {
        uint32_t b = ptr_linear(at);
        if (length && b < MEMORY_IMAGE_BYTES) add({b, std::min(b + length, MEMORY_IMAGE_BYTES), index, 0, ptr_seg(at), unit, first, kind, of_b});
    }
    void add(Region r)
    {
        if (std::binary_search(list.begin(), list.begin() + ptrdiff_t(kept), r, before)) return;
        r.seq = uint32_t(list.size());
        list.push_back(r);
    }
};

void add_regions(Regions& r, const MachineView& v, bool of_b)
{
    r.add(of_b, Region::vectors, far_ptr(0, 0), 0x400);
    r.add(of_b, Region::bios_data, far_ptr(0x40, 0), 0x100);
    // The BIOS's count of timer ticks since midnight and its midnight flag,
    // which the timer changes whatever runs (the interrupt list's table of
    // the BIOS data area, 0040:006C).
    r.add(of_b, Region::tick_count, far_ptr(0x40, 0x6C), 5);
    const uint16_t lol_seg = ptr_seg(v.config.list_of_lists);
    if (0x50 < std::min(lol_seg, v.first_mcb)) r.add(of_b, Region::io_sys, far_ptr(0x50, 0), (std::min(lol_seg, v.first_mcb) - 0x50u) * 16);
    if (lol_seg < v.first_mcb) r.add(of_b, Region::dos, far_ptr(lol_seg, 0), (v.first_mcb - lol_seg) * 16u);
    int16_t low = 0, high = 0;
    for (const LolField& f : v.lol) low = std::min(low, f.offset), high = std::max<int16_t>(high, int16_t(f.offset + f.width));
    r.add(of_b, Region::lol, ptr_add(v.config.list_of_lists, uint16_t(low)), uint32_t(high - low));
    for (uint32_t i = 0; i < v.devices.size(); ++i) r.add(of_b, Region::device, v.devices[i].at, DeviceHeader::size, i);
    for (uint32_t i = 0; i < v.dpbs.size(); ++i) r.add(of_b, Region::dpb, v.dpbs[i].at, v.layout.dpb_size, i);
    for (uint32_t i = 0; i < v.cds.size(); ++i) r.add(of_b, Region::cds, v.cds[i].at, v.layout.cds_entry_size, i);
    const std::vector<bool> foreign = sft_blocks_over_chain(v);
    for (uint32_t i = 0; i < v.sft_blocks.size(); ++i) {
        const SftBlockRecord& b = v.sft_blocks[i];
        r.add(of_b, Region::sft_header, b.at, SftBlock::entries, i);
        if (foreign[i] || !v.sft_entry_size) continue;
        if (ptr_off(b.at) + SftBlock::entries + uint32_t(b.count) * v.sft_entry_size <= 0x10000)
            r.add(of_b, Region::sft_entries, SftBlock::first_entry(b.at), uint32_t(b.count) * v.sft_entry_size, i, v.sft_entry_size);
        else   // entries that wrap within the segment, one by one
            for (uint16_t n = 0; n < b.count; ++n)
                r.add(of_b, Region::sft_entries, SftBlock::entry(b.at, n, v.sft_entry_size), v.sft_entry_size, i, 0, n);
    }
    uint32_t chain_end = 0;
    for (uint32_t i = 0; i < v.mcbs.size(); ++i) {
        const McbRecord& b = v.mcbs[i];
        r.add(of_b, Region::mcb_header, segment_record(b.seg), 16, i);
        r.add(of_b, Region::block, segment_record(uint16_t(b.seg + 1)), uint32_t(b.paragraphs) * 16, i);
        chain_end = (uint32_t(b.seg) + 1 + b.paragraphs) * 16;
    }
    if (chain_end && chain_end < 0xA0000) r.add({chain_end, 0xA0000, 0, 0, uint16_t(chain_end >> 4), 0, 0, Region::past_chain, of_b});
    for (uint32_t i = 0; i < v.processes.size(); ++i) r.add(of_b, Region::psp, segment_record(v.processes[i].psp), 0x100, i);
    r.add(of_b, Region::upper, far_ptr(0xA000, 0), 0x50000);
    // The colour text screen: eight pages of 80 by 25 characters and their
    // attributes from B800:0000.
    r.add(of_b, Region::text_screen, far_ptr(0xB800, 0), 0x8000);
    r.add(of_b, Region::bios, far_ptr(0xF000, 0), 0x10000);
    r.add(of_b, Region::hma, far_ptr(0xFFFF, 0x10), MEMORY_IMAGE_BYTES - 0x100000);
}

// At most as many regions as add_regions lists.
size_t region_count(const MachineView& v)
{
    size_t n = 20 + v.devices.size() + v.dpbs.size() + v.cds.size() + 2 * v.mcbs.size() + v.processes.size();
    for (const SftBlockRecord& b : v.sft_blocks) n += 1 + (ptr_off(b.at) + SftBlock::entries + uint32_t(b.count) * v.sft_entry_size <= 0x10000 ? 1 : b.count);
    return n;
}

// What the unit of a region that holds at is called.
std::string region_name(const Region& r, uint32_t at, const MachineView& v)
{
    switch (r.kind) {
    case Region::vectors: return "the interrupt vectors";
    case Region::bios_data: return "the BIOS data area";
    case Region::tick_count: return "the BIOS's tick count";
    case Region::io_sys: return "IO.SYS";
    case Region::dos: return "DOS";
    case Region::lol: return "the List of Lists";
    case Region::device: return "the device header at " + far(v.devices[r.index].at);
    case Region::dpb: return "the DPB of " + drive_letter_text(v.dpbs[r.index].drive) + ":";
    case Region::cds: return "the CDS of " + drive_letter_text(v.cds[r.index].drive) + ":";
    case Region::sft_header: return "the header of the SFT block at " + far(v.sft_blocks[r.index].at);
    case Region::sft_entries:
        return fmt("SFT entry %u", v.sft_blocks[r.index].first_sfn + r.first + (r.unit ? (at - r.begin) / r.unit : 0));
    case Region::mcb_header: return fmt("the header of block %04X", v.mcbs[r.index].seg);
    case Region::block: return fmt("block %04X (", v.mcbs[r.index].seg) + block_holds_text(v.mcbs[r.index]) + ")";
    case Region::past_chain: return "conventional memory past the block chain";
    case Region::psp: return fmt("the PSP of %04X", v.processes[r.index].psp);
    case Region::upper: return "the upper area";
    case Region::text_screen: return "the text screen";
    case Region::bios: return "the BIOS";
    case Region::hma: return "the high memory area";
    }
    return "memory";
}

// Ascending, apart: whether at lies in one of them.
bool inside(const std::vector<LinearRange>& ranges, uint32_t at)
{
    // Finds the first range that begins after at; only the one before it can hold at. With [10,
    // 20) and [30, 40), 25 is checked against the end 20 and is outside. Unsorted or overlapping
    // ranges would break this.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), at, [](uint32_t a, LinearRange r) { return a < r.begin; });
    return after != ranges.begin() && at < std::prev(after)->end;
}

// The regions met in ascending order of address: which one holds a byte
// (the smallest, the first of equals), and where the next begins or ends.
class Sweep {
public:
    explicit Sweep(std::vector<Region>& list) : list_(list)
    {
        std::stable_sort(list_.begin(), list_.end(), [](const Region& x, const Region& y) { return x.begin < y.begin; });
    }

    // The smallest region that holds at (null: none); at never goes down.
    const Region* holder(uint32_t at)
    {
        for (; next_ < list_.size() && list_[next_].begin <= at; ++next_) {
            smallest_.push({list_[next_].size(), order(next_)});
            if (list_[next_].area()) areas_.push({list_[next_].size(), order(next_)});
            ends_.push(list_[next_].end);
            if (list_[next_].unit) units_.push_back(next_);
        }
        while (!ends_.empty() && ends_.top() <= at) ends_.pop();
        units_.erase(std::remove_if(units_.begin(), units_.end(), [&](size_t i) { return list_[i].end <= at; }), units_.end());
        return top(smallest_, at);
    }

    // The smallest area that holds at, after holder(at); else its holder.
    const Region* area(uint32_t at)
    {
        const Region* a = top(areas_, at);
        return a ? a : top(smallest_, at);
    }

    // Where the next region after at begins or ends, or a unit of one ends.
    uint32_t cut(uint32_t at) const
    {
        uint32_t c = MEMORY_IMAGE_BYTES;
        if (next_ < list_.size()) c = std::min(c, list_[next_].begin);
        if (!ends_.empty()) c = std::min(c, ends_.top());
        for (size_t i : units_) c = std::min(c, at + list_[i].unit - (at - list_[i].begin) % list_[i].unit);
        return c;
    }

    size_t position(const Region* r) const { return size_t(r - list_.data()); }

private:
    // Of equal sizes the first listed wins: B's regions are listed first.
    uint64_t order(size_t i) const { return uint64_t(list_[i].of_b ? 0 : 1) << 63 | uint64_t(list_[i].seq) << 32 | i; }
    static size_t index(uint64_t order) { return size_t(order & 0xFFFFFFFFu); }

    using Entry = std::pair<uint32_t, uint64_t>;
    using Smallest = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;
    const Region* top(Smallest& q, uint32_t at) const
    {
        while (!q.empty() && list_[index(q.top().second)].end <= at) q.pop();
        return q.empty() ? nullptr : &list_[index(q.top().second)];
    }

    std::vector<Region>& list_;
    size_t next_ = 0;
    Smallest smallest_, areas_;
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> ends_;
    std::vector<size_t> units_;
};

// A byte's address from the segment of what it lies in, or from its own
// paragraph where that is more than 64 KiB away.
FarPtr counted_from(uint16_t base, uint32_t linear)
{
    uint32_t from = uint32_t(base) * 16;
    return linear >= from && linear - from <= 0xFFFF ? far_ptr(base, uint16_t(linear - from))
                                                     : far_ptr(uint16_t(linear >> 4), uint16_t(linear & 0xF));
}

}  // namespace

DiffSide read_side(const fs::path& dir)
{
    auto machine = Machine::open(dir);
    DiffSide side{view_machine(*machine), {machine->memory.bytes.begin(), machine->memory.bytes.end()},
                  Dos(*machine).arena().free_memory()};
    return side;
}

std::vector<bool> sft_blocks_over_chain(const MachineView& v)
{
    std::vector<uint32_t> headers;   // where each memory control block begins, ascending
    headers.reserve(v.mcbs.size());
    for (const McbRecord& m : v.mcbs) headers.push_back(uint32_t(m.seg) * 16);
    std::sort(headers.begin(), headers.end());
    std::vector<bool> over(v.sft_blocks.size(), false);
    for (size_t i = 0; i < v.sft_blocks.size(); ++i) {
        const SftBlockRecord& b = v.sft_blocks[i];
        uint32_t begin = ptr_linear(SftBlock::first_entry(b.at)), end = begin + uint32_t(b.count) * v.sft_entry_size;
        // A header of 16 bytes that ends past begin starts past begin - 16.
        auto h = begin >= 16 ? std::upper_bound(headers.begin(), headers.end(), begin - 16) : headers.begin();
        over[i] = h != headers.end() && *h < end;
    }
    return over;
}

void diff_bytes(const DiffSide& a, const DiffSide& b, MachineDiff& diff)
{
    const std::vector<bool>& told = diff.told;
    Regions where;
    where.list.reserve(region_count(b.view) + region_count(a.view));
    add_regions(where, b.view, true);
    // A region of A's just where one of B's lies is never the one named
    // (B's come first of equals): the same tables on both sides are kept once.
    std::sort(where.list.begin(), where.list.end(), Regions::before);
    where.kept = where.list.size();
    add_regions(where, a.view, false);
    Sweep sweep(where.list);
    // The areas met so far, by their region (and unit), in the order met.
    std::map<std::pair<size_t, uint32_t>, size_t> met;

    const uint8_t* x = a.memory.data();
    const uint8_t* y = b.memory.data();
    // With the A20 line off, FFFF:0010 on is low memory again (as DOSBox
    // leaves it): a byte of the high memory area that holds on both sides
    // the byte below 1 MiB that it stands for differs only as that one does.
    auto low_again = [](const uint8_t* m, uint32_t at) { return at >= 0x100000 && m[at] == m[at - 0x100000]; };
    auto unexplained = [&](uint32_t at) {
        return x[at] != y[at] && !(inside(a.free, at) && inside(b.free, at)) && !told[at] &&
               !(low_again(x, at) && low_again(y, at));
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
        const uint32_t begin = at;
        const Region* r = sweep.holder(begin);
        const Region* in = sweep.area(begin);
        const uint32_t cut = sweep.cut(begin);
        while (at < cut && unexplained(at)) ++at;

        uint32_t unit = in && in->unit ? (begin - in->begin) / in->unit : 0;
        auto [area, made] = met.try_emplace({in ? sweep.position(in) : SIZE_MAX, unit}, diff.areas.size());
        if (made) {
            uint32_t first = in ? in->begin + unit * in->unit : begin & ~0xFu;
            diff.areas.push_back({first, counted_from(in ? in->base : uint16_t(begin >> 4), first),
                                  in ? region_name(*in, begin, in->of_b ? b.view : a.view) : "memory"});
        }
        ByteArea& counted = diff.areas[area->second];
        counted.bytes += at - begin;
        ++counted.ranges;
        if (diff.bytes.size() == MAX_BYTE_RUNS) {
            ++diff.more_runs;
            diff.more_bytes += at - begin;
            continue;
        }
        diff.bytes.push_back({begin, at, counted_from(r ? r->base : uint16_t(begin >> 4), begin),
                              r ? region_name(*r, begin, r->of_b ? b.view : a.view) : "memory"});
    }
    std::stable_sort(diff.areas.begin(), diff.areas.end(), [](const ByteArea& p, const ByteArea& q) { return p.begin < q.begin; });
}

}  // namespace dosmachine
