// The memory map of a machine: the fixed low areas, every memory control
// block by owner, the upper area, and the tables that lie in them.
#include <algorithm>

#include "records/ownership.h"
#include "dosmachine/blocks.h"
#include "dosmachine/memory_map.h"
#include "dosmachine/text.h"
#include "model/chains.h"
#include "model/layout.h"

namespace dosmachine {

using namespace model;

namespace {

// The 256 interrupt vectors take four bytes each, so they end at 0x400; the BIOS data area is the
// 256 bytes after them, and 0xA0000 is 640 KiB.
constexpr uint32_t VECTORS_END = 0x400, BIOS_DATA_END = 0x500, UPPER_START = 0xA0000;

// Serves one gather(): the calls append to map_ and vectors_, so a second gather() on the same
// object would add to the first one's result. It keeps references into the machine, which must
// outlive it.
class Gatherer {
public:
    explicit Gatherer(const Machine& machine)
        : machine_(machine), memory_(machine.memory), config_(machine.config),
          layout_(layout_for(config_.dos_major, config_.dos_minor, config_.sft_entry_size)), dir_(machine.dir())
    {
    }

    // Adds the stretches from the lowest address up, because add() only accepts what lies past the
    // last one. The tables come last: they are marks laid over the stretches and have no order to
    // keep.
    MemoryMap gather()
    {
        map_.title = fmt("%s: MS-DOS %u.%02u, %u KiB of conventional memory", dir_.filename().string().c_str(),
                             config_.dos_major, config_.dos_minor, conventional_kib());
        add(0, VECTORS_END, Region::vectors, "interrupt vectors");
        add(VECTORS_END, BIOS_DATA_END, Region::bios_data, "BIOS data area");
        // Kept as linear addresses, so that two far pointers with different segments that name one
        // byte compare equal. They must be read before memory_blocks(), whose hooks() searches
        // them.
        for (unsigned n = 0; n < 256; ++n) vectors_.push_back(ptr_linear(memory_.peek_far(LowMemory::vector(uint8_t(n)))));
        uint16_t first = memory_.peek(config_.list_of_lists, ListOfLists::first_mcb_seg);
        add(BIOS_DATA_END, uint32_t(first) * 16, Region::dos, "DOS: its drivers and kernel, code and data");
        uint32_t end = memory_blocks(first);
        // With 639 KiB reported and a chain ending at 0x9F000, 0x9F000 to 0x9FC00 is in no block
        // and the upper area begins at 0x9FC00. A chain that runs on into upper memory ends above
        // both limits, so its own end is taken and no such stretch is drawn.
        uint32_t upper = std::max(end, std::min(UPPER_START, uint32_t(conventional_kib()) * 1024));
        add(end, upper, Region::not_a_block, "in no memory block");
        add(std::max(end, upper), FIRST_MIB, Region::upper, "upper area: video memory, adapters, BIOS");
        tables();
        return map_;
    }

private:
    unsigned conventional_kib() const { return memory_.peek(LowMemory::bios_data, LowMemory::memory_kib); }

    // A stretch after the last one; nothing when it would overlap.
    bool add(uint32_t start, uint32_t end, Region kind, const std::string& label, uint32_t mcb = 0)
    {
        // A stretch that begins inside the last one is cut to start at its end, and is dropped
        // only if nothing remains: after [0, 0x500), a request for 0x400 to 0x800 gives 0x500 to
        // 0x800.
        uint32_t from = map_.blocks.empty() ? 0 : map_.blocks.back().end;
        start = std::max(start, from);
        end = std::min(end, FIRST_MIB);
        if (start >= end) return false;
        map_.blocks.push_back({start, end, kind, label, mcb, end - start, {}, {}});
        return true;
    }

    // Marks are told apart by kind and start, so tables of different kinds may share an address,
    // and one that crosses 1 MiB is cut there.
    void mark(FarPtr at, uint32_t bytes, Table kind, const std::string& label)
    {
        uint32_t start = ptr_linear(at);
        if (start >= FIRST_MIB) {
            map_.notes.push_back(label + " lies above 1 MiB: not drawn");
            return;
        }
        // A chain that loops comes back to tables already marked.
        for (const MapMark& known : map_.marks)
            if (known.kind == kind && known.start == start) return;
        map_.marks.push_back({start, std::min(start + bytes, FIRST_MIB), kind, label});
    }

    // Whose a block is: "PSP 0A1C, the shell", "PSP 1234, TSR".
    std::string whose(uint16_t psp) const
    {
        std::string who = fmt("PSP %04X", psp);
        if (psp == config_.shell_psp) return who + ", the shell";
        // The name "program" would add nothing to the PSP number, so only the number is given
        // then.
        std::string name = program_name(machine_, psp);
        return name == "program" ? who : who + ", " + name;
    }

    std::string label(const McbBlock& block) const
    {
        switch (block_use(machine_, block)) {
        case BlockUse::free: return "free";
        case BlockUse::dos: return "DOS system data";
        case BlockUse::program: return "program: " + whose(block.owner);
        case BlockUse::environment: return "environment of " + whose(block.owner);
        // Left to the lines below, since the owner of such a block need not be a PSP.
        case BlockUse::data: break;
        }
        if (!is_psp(memory_, block.owner)) return fmt("data of %04X, not a PSP", block.owner);
        return "data of " + whose(block.owner);
    }

    static Region region(BlockUse use)
    {
        switch (use) {
        case BlockUse::free: return Region::free;
        case BlockUse::dos: return Region::dos_data;
        case BlockUse::program: return Region::program;
        case BlockUse::environment: return Region::environment;
        case BlockUse::data: return Region::data;
        }
        // Reached only by a value outside the enumeration; with no default case, a compiler that
        // checks switches can report a new use that has no region.
        return Region::data;
    }

    // Each block, header included, by its use; its size is the block's own. Returns where the chain ends:
    // where it breaks, the rest of conventional memory is drawn as lost.
    uint32_t memory_blocks(uint16_t first)
    {
        // Starts at the first block, so a chain that breaks before giving any block is drawn as
        // lost from there.
        uint32_t end = uint32_t(first) * 16;
        uint16_t at = 0;
        uint16_t upper_head = upper_memory_head(memory_, config_.list_of_lists, config_.dos_major);
        ChainEnd how = walk_mcbs_with_upper(memory_, first, upper_head, [&](const McbBlock& block) {
            uint32_t start = uint32_t(block.seg) * 16;
            // Size counts paragraphs after the header: a block at segment 1000 with size 20h spans
            // 0x10000 to 0x10210, 528 bytes, of which 512 are its own.
            end = (uint32_t(block.seg) + 1 + block.size) * 16;
            BlockUse use = block_use(machine_, block);
            // Only when add() took the block is the last one in the map this block; otherwise the
            // details would go to its neighbour.
            if (add(start, end, region(use), label(block), block.seg)) {
                MapBlock& added = map_.blocks.back();
                added.size = uint32_t(block.size) * 16;
                if (is_psp(memory_, block.owner)) added.hooks = hooks(start + 16, end);
                if (use == BlockUse::program) added.files = files(block.owner);
            }
            return true;
        }, &at);
        if (how == ChainEnd::done) return end;
        std::string words = chain_end_words(how);
        // For a broken chain, at is the segment whose type byte is wrong; for the other endings
        // the words place the fault after it.
        if (how == ChainEnd::broken)
            words += fmt(" at %04X:0000: type byte %02X, not M or Z", at, memory_.peek(segment_record(at), Mcb::mcb_type));
        else
            words += fmt(" after %04X:0000", at);
        map_.notes.push_back("memory control block chain " + words + "; drawn up to there");
        add(end, uint32_t(conventional_kib()) * 1024, Region::broken,
            std::string("not reached: memory control block chain ") + chain_end_words(how));
        // The stretch just asked for may have been refused, when the chain had already passed
        // conventional memory, so the end is read from the map. The map is never empty here:
        // gather() has added the vectors.
        return map_.blocks.back().end;
    }

    // The vectors that point into [start, end).
    std::vector<uint8_t> hooks(uint32_t start, uint32_t end) const
    {
        std::vector<uint8_t> numbers;
        for (unsigned n = 0; n < vectors_.size(); ++n)
            if (vectors_[n] >= start && vectors_[n] < end) numbers.push_back(uint8_t(n));
        return numbers;
    }

    // The files a process's handles hold: each entry's name once.
    std::vector<std::string> files(uint16_t psp)
    {
        // Several handles can share one entry, as standard input and output often do. The entry
        // number decides, not the name, so two entries open on the same file are both listed.
        std::vector<std::string> names;
        std::vector<uint8_t> seen;
        for (OpenHandle h : open_handles(memory_, layout_, psp)) {
            if (std::find(seen.begin(), seen.end(), h.sfn) != seen.end()) continue;
            seen.push_back(h.sfn);
            names.push_back(h.sfn < entry_names_.size() ? entry_names_[h.sfn]
                                                        : fmt("entry %u, beyond the table", unsigned(h.sfn)));
        }
        return names;
    }

    // A chain of tables that does not end well, said once.
    void note_chain(const char* chain, ChainEnd how)
    {
        if (how == ChainEnd::done) return;
        map_.notes.push_back(std::string(chain) + " " + chain_end_words(how) + "; marked up to there");
    }

    void tables()
    {
        FarPtr lol = config_.list_of_lists;
        // The mark runs to the end of the NUL device's header, which lies inside the List of Lists
        // at lol_nul.
        mark(lol, uint32_t(layout_.lol_nul) + DeviceHeader::size, Table::list_of_lists, "List of Lists " + far(lol));
        Visited sft_blocks;
        ChainEnd sft_end =
            walk_sft_blocks(memory_, memory_.peek(lol, ListOfLists::first_sft_block), [&](FarPtr block, uint16_t count) {
                // A block met before stops the walk, so a looping chain ends here. As this
                // callback may be what stopped it, the result goes through sft_blocks.end() before
                // it is noted.
                if (sft_blocks.again(block)) return false;
                mark(block, SftBlock::entries + uint32_t(count) * layout_.sft_entry_size, Table::sft,
                     fmt("SFT block %s, %u entries", far(block).c_str(), count));
                return true;
            });
        note_chain("system file table chain", sft_blocks.end(sft_end));
        if (layout_.lol_cds) {
            FarPtr array = memory_.peek(lol, *layout_.lol_cds);
            unsigned count = 0;
            // The count is returned after it is raised, so it is never zero and the walk goes on
            // through the drives.
            walk_cds(memory_, lol, layout_, [&](uint8_t, FarPtr) { return ++count; });
            if (count)
                mark(array, count * layout_.cds_entry_size, Table::cds,
                     fmt("current directory structures %s, %u drives", far(array).c_str(), count));
        }
        note_chain("drive parameter block chain",
                   walk_dpbs(memory_, memory_.peek(lol, ListOfLists::first_dpb), layout_.dpb_next, [&](FarPtr dpb) {
                       std::string drive = drive_letter_text(memory_.peek(dpb, Dpb::drive));
                       mark(dpb, layout_.dpb_size, Table::dpb, fmt("DPB %s: %s", drive.c_str(), far(dpb).c_str()));
                       return true;
                   }));
    }

    // Members are initialised in this order, and entry_names_ is made from memory_, config_ and
    // layout_, so it has to stay below them.
    const Machine& machine_;
    const Memory& memory_;
    const Config& config_;
    Layout layout_;
    fs::path dir_;
    MemoryMap map_;
    std::vector<uint32_t> vectors_;          // each vector's linear address
    std::vector<std::string> entry_names_ = handle_entry_names(memory_, config_.list_of_lists, layout_);
};

}  // namespace

MemoryMap memory_map(const Machine& machine)
{
    return Gatherer(machine).gather();
}

}  // namespace dosmachine
