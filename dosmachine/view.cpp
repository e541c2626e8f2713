/*
 * Reads a DOS machine's memory into one MachineView, pass by pass. A Reader picks the table layout
 * for the DOS version, and view_machine() has it run each pass once, the passes appending to a
 * shared view. Later passes lean on earlier ones: processes are picked from the memory blocks,
 * file entries are judged by the processes and blocks, and interrupt vectors are placed by the
 * blocks. Chains are followed by walkers that call back for each record, and a running count
 * shared by the passes ends the reading with a MachineError when the tables yield too many.
 */
#include "dosmachine/view.h"

#include <algorithm>
#include <set>

#include "records/ownership.h"
#include "dosmachine/text.h"
#include "model/layout.h"

namespace dosmachine {

using namespace model;

namespace {

constexpr unsigned MAX_SFT_ENTRIES = 0xFFFF;   // the most a table's word counts can number

// Good for one reading: all() moves the view out, and the record count is not reset. It keeps
// references into the Machine, which must outlive it.
class Reader {
public:
    explicit Reader(const Machine& m)
        : machine_(m), memory_(m.memory), config_(m.config),
          layout_(layout_for(config_.dos_major, config_.dos_minor, config_.sft_entry_size))
    {
    }

    MachineView all()
    {
        // The order of these calls is part of the result. Besides the blocks, sft() needs
        // v_.processes filled, or every entry of the shell would look unnamed by a handle and no
        // owner would count as live; vectors() needs v_.first_mcb and v_.mcbs.
        v_.dir = machine_.dir().string();
        v_.config = config_;
        v_.layout = layout_;
        summary();
        list_of_lists();
        devices();
        dpbs();
        cds();
        mcbs();   // before the system file table: its owners are read from the blocks
        processes();
        sft();
        vectors();
        // A member is not moved from implicitly on return, so without std::move the whole view
        // would be copied.
        return std::move(v_);
    }

private:
    FarPtr lol() const { return config_.list_of_lists; }

    // Another record; past the bound the view is refused.
    void count(unsigned n = 1)
    {
        // The sum runs over all passes, not per table, so several middling tables can pass the
        // bound together. Exactly 524,288 records are still accepted; the next one throws.
        records_ += n;
        if (records_ > VIEW_RECORD_BOUND)
            throw MachineError("the tables hold more than " + std::to_string(VIEW_RECORD_BOUND) +
                               " records (a table chain that loops?)");
    }

    std::string text(FarPtr p, uint16_t n, bool stop_at_nul = true) const
    {
        return memory_text(memory_, p, n, stop_at_nul);
    }

    // How many bytes up to a NUL, at most n.
    uint16_t length(FarPtr p, uint16_t n) const
    {
        // Gives 0 when the first byte is NUL, and n when none of the n bytes is. The NUL itself is
        // not counted, so a caller stepping to the next string adds 1.
        uint16_t i = 0;
        while (i < n && memory_.peek8(ptr_add(p, i))) ++i;
        return i;
    }

    std::string fcb_text(FarPtr p) const { return dosmachine::fcb_text(memory_, p); }

    // The leading :: is needed: without it the name would find this member and not the free
    // function.
    bool is_psp(uint16_t seg) const { return ::is_psp(memory_, seg); }
    // Looks at the opening INT 20h opcode and nothing else, so it can still recognise the remains
    // of a PSP where is_psp() says no.
    bool begins_as_psp(uint16_t seg) const { return memory_.peek(segment_record(seg), Psp::int20_opcode) == Psp::INT20; }

    std::string owner_name(uint16_t owner) const
    {
        // The order of the tests matters: the two reserved owner values are no segments to look
        // up, and the shell is named before is_psp() is asked, so it stays "shell" even where its
        // PSP fails that test. Only then is the name read, from the header of the owner's own
        // block, if this DOS writes names there.
        if (owner == Mcb::OWNER_FREE) return "free";
        if (owner == Mcb::OWNER_DOS) return "DOS";
        if (owner == config_.shell_psp) return "shell";
        if (!is_psp(owner)) return "not a PSP";
        if (layout_.mcb_names) return text(field_at(Mcb::of_block(owner), Mcb::mcb_name), Mcb::mcb_name.length);
        return "program";
    }

    void summary()
    {
        uint16_t equipment = memory_.peek(LowMemory::bios_data, LowMemory::equipment);
        v_.bios_kib = memory_.peek(LowMemory::bios_data, LowMemory::memory_kib);
        // Bit 0 says whether there are floppy drives at all, bits 6 and 7 hold their number less
        // one. A word of 0041h gives 1 + 1 = 2 drives; 0040h gives 0, its upper bits ignored.
        v_.floppies = (equipment & 1) ? ((equipment >> 6) & 3) + 1 : 0;
        v_.single_floppy = memory_.peek8(LowMemory::single_floppy_drive);
    }

    template <class T>
    void row(Field<T> f, const char* key, std::string label, LolField::Kind kind, uint32_t value)
    {
        // The width comes from the field's type T, so a row cannot disagree with what was read.
        // The second value starts as 0; the BUFFERS row alone has it filled in later.
        v_.lol.push_back({int16_t(f.offset), key, std::move(label), kind, value, 0, uint16_t(sizeof(T))});
    }

    void list_of_lists()
    {
        using L = ListOfLists;
        using K = LolField;
        const FarPtr lol = this->lol();
        const Layout& l = layout_;
        row(L::first_mcb_seg, "first_mcb", "first memory control block", K::segment, memory_.peek(lol, L::first_mcb_seg));
        row(L::first_dpb, "first_dpb", "first drive parameter block", K::far, memory_.peek(lol, L::first_dpb).raw);
        row(L::first_sft_block, "first_sft_block", "first SFT block", K::far, memory_.peek(lol, L::first_sft_block).raw);
        row(L::clock_device, "clock_device", "CLOCK$ device", K::far, memory_.peek(lol, L::clock_device).raw);
        row(L::con_device, "con_device", "CON device", K::far, memory_.peek(lol, L::con_device).raw);
        row(l.lol_block_devices, "block_devices", "block devices", K::count, memory_.peek(lol, l.lol_block_devices));
        row(l.lol_max_sector, "largest_sector", "largest sector", K::byte_count, memory_.peek(lol, l.lol_max_sector));
        row(l.lol_buffers, "disk_buffers", l.major >= 4 ? "disk buffer information" : "first disk buffer", K::far,
            memory_.peek(lol, l.lol_buffers).raw);
        // Fields that not every version has are optional in the layout, and a missing one gets no
        // row at all rather than a row of zero.
        if (l.lol_cds) row(*l.lol_cds, "cds_array", "current directory structures", K::far, memory_.peek(lol, *l.lol_cds).raw);
        if (l.lol_cds_count)
            row(*l.lol_cds_count, "lastdrive", "drive letters (LASTDRIVE)", K::count, memory_.peek(lol, *l.lol_cds_count));
        if (l.lol_fcbs) row(*l.lol_fcbs, "fcb_table", "FCB table", K::far, memory_.peek(lol, *l.lol_fcbs).raw);
        // The NUL device's header lies inside the list itself, not behind a pointer: its address
        // is the list's plus an offset. Its row therefore has no value, and the header's contents
        // go to v_.nul.
        FarPtr nul = ptr_add(lol, l.lol_nul);
        v_.nul = device(nul);
        v_.lol.push_back({int16_t(l.lol_nul), "nul_device", "NUL device header", K::nul, 0, 0, DeviceHeader::size});
        if (l.lol_joined) row(*l.lol_joined, "joined_drives", "JOINed drives", K::count, memory_.peek(lol, *l.lol_joined));
        if (l.major >= 4) {
            row(L::buffers_count, "buffers", "BUFFERS", K::buffers, memory_.peek(lol, L::buffers_count));
            // One row stands for two fields, the buffer count and the lookahead, hence the width
            // of 4. back() is the BUFFERS row only as long as nothing is pushed in between.
            v_.lol.back().value2 = memory_.peek(lol, L::lookahead_buffers);
            v_.lol.back().width = 4;
            row(L::boot_drive, "boot_drive", "boot drive", K::drive, memory_.peek(lol, L::boot_drive));
            row(L::extended_memory_kib, "extended_memory_kib", "extended memory", K::kib,
                memory_.peek(lol, L::extended_memory_kib));
        }
        if (l.major >= 5) {
            row(L::first_umb_seg, "first_umb", "first upper-memory block", K::umb, memory_.peek(lol, L::first_umb_seg));
            row(L::alloc_start_seg, "alloc_start", "allocation scans start at", K::segment,
                memory_.peek(lol, L::alloc_start_seg));
        }
        if (dos_in_hma(memory_, lol, l.major)) {
            // DOS=HIGH: the buffers in the HMA, the workspace buffer left low.
            auto info = [](FarField f) { return FarField{uint16_t(L::buffer_info_v5 + f.offset)}; };
            row(L::hma_exec_psp_v5, "hma_exec_psp", "last EXEC, DOS in the HMA", K::segment,
                memory_.peek(lol, L::hma_exec_psp_v5));
            // info() adds the place of the buffer information within the list to the field's
            // offset in that structure, so these rows carry offsets from the list's start like the
            // others and sort among them.
            row(info(BufferInfo5::first_buffer), "first_disk_buffer", "first disk buffer, in HMA", K::far,
                memory_.peek(lol, info(BufferInfo5::first_buffer)).raw);
            row(info(BufferInfo5::workspace), "workspace_buffer", "workspace buffer, low", K::far,
                memory_.peek(lol, info(BufferInfo5::workspace)).raw);
        }
        // Rows were pushed by version, not by place. Offsets are signed, so a field below the
        // list's address comes first; rows of equal offset keep the order they were pushed in.
        std::stable_sort(v_.lol.begin(), v_.lol.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
    }

    DeviceRecord device(FarPtr d) const
    {
        // Name and unit count are both read whatever the device is; the attributes, through
        // character(), tell which of the two has a meaning.
        return {d, memory_.peek(d, DeviceHeader::attributes), text(field_at(d, DeviceHeader::device_name), 8),
                memory_.peek(d, DeviceHeader::unit_count), memory_.peek(d, DeviceHeader::next_device)};
    }

    static void ended(ChainState& state, ChainEnd end)
    {
        // A callback that met a record again has already stored where, and that must not be
        // overwritten by the walker's less exact answer. Ends other than loops leave the state as
        // it is.
        if (end != ChainEnd::loops || state.end != ChainState::done) return;
        state = {ChainState::loops, {}, false};   // the walker's bound
    }

    void devices()
    {
        std::set<uint32_t> seen;
        ChainEnd end = walk_devices(memory_, ptr_add(lol(), layout_.lol_nul), [&](FarPtr d) {
            // Compared by linear address, since one place has many segment:offset forms: 0070:0010
            // and 0071:0000 are both 00710h. The repeated header is neither counted nor listed
            // again.
            if (!seen.insert(ptr_linear(d)).second) {
                v_.device_chain = {ChainState::loops, d, true};
                return false;
            }
            count();
            v_.devices.push_back(device(d));
            return true;
        });
        ended(v_.device_chain, end);
    }

    void dpbs()
    {
        // No addresses are remembered here, so a loop is known only by the walker's bound and is
        // recorded without a place.
        ChainEnd end = walk_dpbs(memory_, memory_.peek(lol(), ListOfLists::first_dpb), layout_.dpb_next, [&](FarPtr d) {
            count();
            // The block stores highest numbers, not counts. Sectors within a cluster number from
            // 0, so 1 means 2 sectors; clusters number from 2, so a highest cluster of 355 means
            // 354 clusters. The FAT's size is read as a word or as the older field, as the layout
            // says.
            v_.dpbs.push_back({d, memory_.peek(d, Dpb::drive), memory_.peek(d, Dpb::unit), memory_.peek(d, Dpb::bytes_per_sector),
                               memory_.peek(d, Dpb::highest_sector) + 1u, uint16_t(memory_.peek(d, Dpb::highest_cluster) - 1),
                               unsigned(layout_.dpb_fat_size_word ? memory_.peek(d, Dpb::fat_sectors_v4) : memory_.peek(d, Dpb::fat_sectors_v3)),
                               memory_.peek(d, Dpb::fat_count), memory_.peek(d, Dpb::root_entries), memory_.peek(d, layout_.dpb_media)});
            return true;
        });
        ended(v_.dpb_chain, end);
    }

    void cds()
    {
        // Without the array in the layout has_cds stays false, which tells "no such table" from
        // one with no entries. Past this test lol_cds_count is used unchecked: a layout must have
        // both fields or neither.
        if (!layout_.lol_cds) return;
        v_.has_cds = true;
        v_.cds_array = memory_.peek(lol(), *layout_.lol_cds);
        v_.cds_count = memory_.peek(lol(), *layout_.lol_cds_count);
        walk_cds(memory_, lol(), layout_, [&](uint8_t i, FarPtr e) {
            count();
            v_.cds.push_back({i, e, text(e, CdsEntry::current_path.length), memory_.peek(e, CdsEntry::drive_flags),
                              memory_.peek(e, CdsEntry::dpb), memory_.peek(e, CdsEntry::root_length)});
            return true;
        });
    }

    void subsegments(McbRecord& block)
    {
        // 4.0+ system data: a row of typed subsegments filling the block.
        uint16_t seg = uint16_t(block.seg + 1), end = uint16_t(block.seg + 1 + block.paragraphs);
        // T has no test of its own below and falls through to "drive table"; a letter added here
        // needs its own case there.
        static const std::string types = "DEIFXCBLST";
        // The limit of 64 is what ends the loop on a size of FFFFh: seg + 1 + FFFFh wraps to seg
        // again, and the same header would be read forever.
        for (unsigned n = 0; n < 64 && seg < end; ++n) {
            char t = char(memory_.peek(segment_record(seg), SubsegmentHeader::type));
            // An unknown letter or a start that is not the next paragraph means that no header
            // lies here. The row ends there, and what was found so far is kept.
            if (types.find(t) == std::string::npos || memory_.peek(segment_record(seg), SubsegmentHeader::start) != seg + 1) break;
            uint16_t size = memory_.peek(segment_record(seg), SubsegmentHeader::size);
            const char* what = t == 'F' ? "FILES" : t == 'X' ? "FCBS" : t == 'B' ? "BUFFERS" : t == 'L' ? "LASTDRIVE"
                             : t == 'S' ? "STACKS" : t == 'D' ? "device driver" : t == 'E' ? "driver data"
                             : t == 'I' ? "IFS" : t == 'C' ? "EMS buffers" : "drive table";
            count();
            block.subsegments.push_back({seg, t, what, size, text(field_at(segment_record(seg), SubsegmentHeader::name), 8)});
            seg = uint16_t(seg + 1 + size);
        }
    }

    // The name DOS wrote in a block's header: EXEC names a program's own
    // block from 4.0 on, SYSINIT DOS's own blocks ("SD", "SC") from 5.0 on.
    // The name bytes of any other block are what lay there before, no name.
    std::string written_name(const McbBlock& b, BlockUse use) const
    {
        bool written = layout_.mcb_names && (use == BlockUse::program || (use == BlockUse::dos && layout_.major >= 5));
        return written ? text(field_at(segment_record(b.seg), Mcb::mcb_name), 8) : "";
    }

    void mcbs()
    {
        v_.first_mcb = memory_.peek(lol(), ListOfLists::first_mcb_seg);
        // The walk is given the address of this variable and leaves in it the segment where the
        // chain went wrong; it is read only for the broken and past_memory ends.
        uint16_t at = 0;
        uint16_t upper = upper_memory_head(memory_, lol(), layout_.major);
        ChainEnd end = walk_mcbs_with_upper(memory_, v_.first_mcb, upper, [&](const McbBlock& b) {
            count();
            BlockUse use = block_use(machine_, b);
            McbRecord r{b.seg, char(b.type), b.owner, b.size, written_name(b, use), use, {}};
            // Must come before the record is moved into the view, as it fills r in place.
            if (b.owner == Mcb::OWNER_DOS && layout_.major >= 4) subsegments(r);
            v_.mcbs.push_back(std::move(r));
            return true;
        }, &at);
        if (end == ChainEnd::broken) {
            v_.mcb_chain = {ChainState::broken, segment_record(at), true};
            v_.mcb_broken_type = memory_.peek(segment_record(at), Mcb::mcb_type);
        } else if (end == ChainEnd::past_memory) {
            v_.mcb_chain = {ChainState::past_memory, segment_record(at), true};
        } else if (end == ChainEnd::loops) {
            // Unlike the loops that ended() records, this one has said left true, so the text
            // report names it though no place is known.
            v_.mcb_chain = {ChainState::loops, {}, true};
        }
    }

    // The live processes: blocks whose header names the PSP just above it,
    // and the shell's PSP wherever it lies.
    void processes()
    {
        std::set<uint16_t> seen;
        for (const McbRecord& b : v_.mcbs) {
            uint16_t data = uint16_t(b.seg + 1);
            // A program also owns blocks that are not its PSP's, such as its environment. With a
            // PSP at 1001h, only the block at 1000h matches; one at 0FF0h with owner 1001h does
            // not, since its data begins at 0FF1h. The insert stands last so that only accepted
            // PSPs are marked as seen.
            if (b.owner == data && is_psp(b.owner) && seen.insert(b.owner).second) process(b.owner);
        }
        if (!seen.count(config_.shell_psp)) {
            // The shell is let in on the weaker test, its opcode alone, so that it is listed even
            // when its PSP would not pass as a program's.
            if (begins_as_psp(config_.shell_psp)) process(config_.shell_psp);
            else v_.shell_psp_missing = true;
        }
    }

    std::string sft_name(uint8_t sfn)
    {
        // The names come from a list made when the Reader was built, because processes are read
        // before v_.sft is filled.
        return sfn < entry_names_.size() ? entry_names_[sfn] : "beyond the table";
    }

    void process(uint16_t psp)
    {
        FarPtr p = segment_record(psp);
        ProcessRecord r{psp, memory_.peek(p, Psp::parent_psp), memory_.peek(p, Psp::env_segment),
                        memory_.peek(p, Psp::end_segment), psp == config_.shell_psp, Psp::default_handles.length, field_at(p, Psp::default_handles),
                        {}, {}, {}, {}};
        // The record starts out with the handle table inside the PSP and its fixed length. Where
        // the PSP has a pointer and a count, these replace both, as the table may have been moved
        // or enlarged.
        if (layout_.psp_handle_table) {
            r.handle_table = memory_.peek(p, Psp::handle_table);
            r.handle_count = memory_.peek(p, Psp::handle_count);
        }
        for (OpenHandle h : open_handles(memory_, layout_, psp)) {
            count();
            r.handles.push_back({h.handle, h.sfn, sft_name(h.sfn)});
        }
        uint8_t tail = memory_.peek(p, Psp::tail_length);
        // The tail has its own length byte, so a NUL in it does not end the text. A length above
        // 126 is cut to stay within the PSP, and a length of 0 leaves the tail unset instead of
        // empty.
        if (tail) r.command_tail = text(field_at(p, Psp::tail_text), tail > 126 ? 126 : tail, false);
        if (r.environment) {
            uint16_t off = 0;
            // An empty string ends the environment, and 64 strings are the most taken. With the
            // single string "A=1" at offset 0, off becomes 4, where the closing NUL lies; the
            // count word is then read at 5 and the path at 7.
            for (unsigned n = 0; n < 64 && memory_.peek8(far_ptr(r.environment, off)); ++n) {
                FarPtr s = far_ptr(r.environment, off);
                count();
                r.environment_strings.push_back(text(s, 256));
                // Steps by the bytes in memory, not by the length of the text that was kept.
                off = uint16_t(off + length(s, 256) + 1);
            }
            // DOS 3+ follows the strings with a count of 1 and the program's
            // path; 4.00's first shell writes neither and leaves stale bytes.
            if (!layout_.is_v2() && memory_.peek16(far_ptr(r.environment, uint16_t(off + 1))) == 1)
                r.program = text(far_ptr(r.environment, uint16_t(off + 3)), 128);
        }
        count();
        v_.processes.push_back(std::move(r));
    }

    // The owner of the block that holds the INT 2Eh handler: the command
    // interpreter's, by systab's rule (the last block is never examined; 0
    // when no block holds it).
    uint16_t shell_owner() const
    {
        FarPtr vector = memory_.peek_far(LowMemory::vector(0x2E));
        for (const McbRecord& b : v_.mcbs) {
            if (b.type == Mcb::LAST) return 0;
            if (block_holds(vector, b.seg, b.paragraphs)) return b.owner;
        }
        return 0;
    }

    void sft()
    {
        FarPtr first = memory_.peek(lol(), ListOfLists::first_sft_block);
        const uint16_t size = layout_.sft_entry_size;
        // The layout's size may be one set for this machine; the version's usual size is kept
        // beside it so that a report can compare them.
        v_.sft_entry_size = size;
        v_.sft_version_entry_size = default_sft_entry_size(config_.dos_major, config_.dos_minor);
        v_.sft_boot_names_apart = boot_entry_distance(memory_, first);
        // Every entry number that some process's open handle names. An entry in use but missing
        // here can be an orphan.
        std::set<unsigned> in_tables;
        for (const ProcessRecord& p : v_.processes)
            for (const HandleRecord& h : p.handles) in_tables.insert(h.sfn);
        const uint16_t shell = shell_owner();
        unsigned sfn = 0;
        std::set<uint32_t> seen;
        ChainEnd end = walk_sft_blocks(memory_, first, [&](FarPtr block, uint16_t n) {
            if (!seen.insert(ptr_linear(block)).second) {
                v_.sft_chain = {ChainState::loops, block, true};
                return false;
            }
            // Tested before the block is read, so the entry numbers always fit in 16 bits. After
            // 65,530 entries a block of 10 is refused whole, with its count kept for the report.
            if (v_.sft_total + n > MAX_SFT_ENTRIES) {
                v_.sft_chain = {ChainState::too_many, block, true};
                v_.sft_past_count = n;
                return false;
            }
            count();
            v_.sft_blocks.push_back({block, n, uint16_t(sfn)});
            for (uint16_t i = 0; i < n; ++i, ++sfn) {
                FarPtr e = SftBlock::entry(block, i, size);
                uint16_t ref = layout_.sft_dos2 ? memory_.peek(e, Sft2Entry::ref_count) : memory_.peek(e, SftEntry::ref_count);
                // A free entry gets no record, but the loop still advances sfn: an entry's number
                // is its place in the chain, not among those in use.
                if (ref == 0) continue;
                count();
                v_.sft.push_back(entry(uint16_t(sfn), e, ref, shell, in_tables));
            }
            v_.sft_total += n;
            return true;
        });
        ended(v_.sft_chain, end);
    }

    SftRecord entry(uint16_t sfn, FarPtr e, uint16_t ref, uint16_t shell, const std::set<unsigned>& in_tables) const
    {
        const bool v2 = layout_.sft_dos2;
        SftRecord r{e, memory_.peek(e, layout_.sft_size), sfn,
                    uint16_t(v2 ? memory_.peek(e, Sft2Entry::open_mode) : memory_.peek(e, SftEntry::open_mode)),
                    uint16_t(v2 ? memory_.peek(e, Sft2Entry::devid) : memory_.peek(e, SftEntry::flags)), ref, {},
                    memory_.peek(e, layout_.sft_attr)};
        std::string name = memory_bytes(memory_, field_at(e, layout_.sft_name), FCB_NAME_LENGTH, false);
        std::copy_n(name.begin(), std::min(name.size(), r.name_bytes.size()), r.name_bytes.begin());
        // Without an owner field there is nothing to judge by: the owner stays unset and the mark
        // none.
        if (!layout_.sft_owner) return r;
        uint16_t o = memory_.peek(e, *layout_.sft_owner);
        r.owner = o;
        r.owner_text = kept_text(owner_name(o));
        // What nobody will close: the shell's orphan, a dead process's entry;
        // and what a resident program holds.
        auto live = [&](uint16_t psp) {
            return std::any_of(v_.processes.begin(), v_.processes.end(), [&](const ProcessRecord& p) { return p.psp == psp; });
        };
        // A dead owner's PSP may lie under a program loaded since over its memory.
        auto overlaid = [&](uint16_t seg) {
            // Takes the segments after a live program's PSP up to the end of its block: for a PSP
            // at 1001h in a block at 1000h of 200h paragraphs, 1002h to 1200h. The shell's own
            // blocks do not count.
            return std::any_of(v_.mcbs.begin(), v_.mcbs.end(), [&](const McbRecord& b) {
                return b.owner != config_.shell_psp && live(b.owner) && seg > b.owner && seg <= b.seg + b.paragraphs; });
        };
        if (ref == 1 && o == shell && shell != 0 && !in_tables.count(sfn)) {
            // One reference, held by the owner of the INT 2Eh handler's block, and no handle that
            // names the entry. The test for 0 is needed since shell_owner() gives 0 when it finds
            // no block, which must match no owner.
            r.mark = SftRecord::orphan;
        } else if (!is_psp(o) && (begins_as_psp(o) || overlaid(o))) {
            // The owner is no PSP now, yet its segment shows that one was there. An owner with
            // neither sign keeps the mark none.
            r.mark = SftRecord::owner_gone;
        } else if (is_psp(o) && o != config_.shell_psp && live(o)) {
            r.mark = SftRecord::resident;
            r.program_text = kept_text(program_name(machine_, o));
        }
        return r;
    }

    std::string block_of(uint16_t s) const
    {
        // Blocks are asked first, as the closest answer; the fixed ranges serve only what no block
        // covers. A block's header counts as part of it, so one at 0B1Dh of 10h paragraphs takes
        // in 0B1Dh to 0B2Dh.
        for (const McbRecord& b : v_.mcbs)
            if (s >= b.seg && s <= uint32_t(b.seg) + b.paragraphs) return fmt("block %04X of %s", b.seg, owner_name(b.owner).c_str());
        if (s >= 0xF000) return "BIOS";
        // Below the first block lie the system's own parts, told apart by the segment of the list
        // of lists: from it upward is DOS, under it IO.SYS.
        if (s < v_.first_mcb) return ptr_seg(config_.list_of_lists) <= s ? "DOS" : "IO.SYS";
        return "";
    }

    void vectors()
    {
        // The counter is wider than the vector number, since a uint8_t would wrap at 255 and never
        // reach 256. The table's size is fixed, so these records are not counted against the
        // bound.
        for (unsigned n = 0; n < 256; ++n) {
            FarPtr v = memory_.peek_far(LowMemory::vector(uint8_t(n)));
            v_.vectors.push_back({uint8_t(n), v, block_of(ptr_seg(v))});
        }
    }

    const Machine& machine_;
    const Memory& memory_;
    const Config& config_;
    Layout layout_;
    MachineView v_;
    unsigned records_ = 0;
    // Must stay declared after memory_, config_ and layout_: members are initialised in the order
    // of declaration, and this initialiser uses all three.
    std::vector<std::string> entry_names_ = handle_entry_names(memory_, lol(), layout_);
};

}  // namespace

MachineView view_machine(const Machine& machine) { return Reader(machine).all(); }

}  // namespace dosmachine
