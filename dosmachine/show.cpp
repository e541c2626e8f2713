#include "dosmachine/show.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <optional>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "dosint/ownership.h"
#include "dosmachine/blocks.h"
#include "model/chains.h"
#include "model/layout.h"
#include "dosmachine/text.h"

namespace dosmachine {

using namespace model;

namespace {

// A report larger than this comes of a chain that loops, whatever the tables.
constexpr uint64_t REPORT_BOUND = 16 * 1024 * 1024;

// Passes bytes on up to the bound, then fails the stream.
class BoundedBuffer : public std::streambuf {
public:
    explicit BoundedBuffer(std::streambuf* out) : out_(out) {}
    bool exceeded() const { return exceeded_; }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (exceeded_ || uint64_t(n) > REPORT_BOUND - written_) {
            exceeded_ = true;
            return 0;
        }
        written_ += uint64_t(n);
        return out_->sputn(s, n);
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::streambuf* out_;
    uint64_t written_ = 0;
    bool exceeded_ = false;
};

class Report {
public:
    Report(const Machine& m, std::ostream& out)
        : machine_(m), memory_(m.memory), config_(m.config), layout_(layout_for(config_.dos_major, config_.dos_minor, config_.sft_entry_size)),
          out_(out), dir_(m.dir())
    {
    }

    void all()
    {
        summary();
        list_of_lists();
        devices();
        dpbs();
        cds();
        sft();
        mcbs();
        processes();
        vectors();
    }

private:
    FarPtr lol() const { return config_.list_of_lists; }
    uint16_t first_mcb() const { return memory_.peek(lol(), ListOfLists::first_mcb_seg); }

    std::string text(FarPtr p, uint16_t n, bool stop_at_nul = true) const
    {
        return memory_text(memory_, p, n, stop_at_nul);
    }

    // An FCB-form name as NAME.EXT.
    std::string fcb_text(FarPtr p) const
    {
        std::string name = text(p, 8, false), ext = text(ptr_add(p, 8), 3, false);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        return ext.empty() ? name : name + "." + ext;
    }

    bool is_psp(uint16_t seg) const { return ::is_psp(memory_, seg); }

    std::string owner_name(uint16_t owner) const
    {
        if (owner == Mcb::OWNER_FREE) return "free";
        if (owner == Mcb::OWNER_DOS) return "DOS";
        if (owner == config_.shell_psp) return "shell";
        if (!is_psp(owner)) return "not a PSP";
        if (layout_.mcb_names) return text(field_at(Mcb::of_block(owner), Mcb::mcb_name), Mcb::mcb_name.length);
        return "program";
    }

    void heading(const std::string& h)
    {
        out_ << "\n" << h << "\n";
    }

    void summary()
    {
        out_ << "Machine " << host_text(dir_.string()) << "\n";
        out_ << fmt("  MS-DOS %u.%02u, List of Lists at %s, shell PSP %04X, current drive %c:\n", config_.dos_major,
                    config_.dos_minor, far(config_.list_of_lists).c_str(), config_.shell_psp, config_.current_drive);
        if (config_.drive_letters) out_ << fmt("  drive letters reported by function 0Eh: %u\n", *config_.drive_letters);
        if (config_.sft_entry_size) out_ << fmt("  SFT entries of %u bytes\n", *config_.sft_entry_size);
        for (auto& [letter, dir] : config_.drives) out_ << "  " << letter << ": is the directory " << host_text(dir) << "\n";
        uint16_t equipment = memory_.peek(LowMemory::bios_data, LowMemory::equipment);
        out_ << fmt("  BIOS: %u KiB, %u floppy drive(s); single-floppy byte at 0000:0504 = %u\n",
                    memory_.peek(LowMemory::bios_data, LowMemory::memory_kib), (equipment & 1) ? ((equipment >> 6) & 3) + 1 : 0,
                    memory_.peek8(LowMemory::single_floppy_drive));
    }

    void list_of_lists()
    {
        heading("List of Lists at " + far(config_.list_of_lists));
        std::vector<std::pair<int, std::string>> rows;
        auto row = [&](int off, const char* name, const std::string& value) {
            int16_t o = int16_t(off);
            rows.emplace_back(o, fmt("  %s%02X  %-28s %s\n", o < 0 ? "-" : "+", o < 0 ? -o : o, name, value.c_str()));
        };
        using L = ListOfLists;
        const FarPtr lol = this->lol();
        row(L::first_mcb_seg.offset, "first memory control block", fmt("%04X", memory_.peek(lol, L::first_mcb_seg)));
        row(L::first_dpb.offset, "first drive parameter block", far(memory_.peek(lol, L::first_dpb)));
        row(L::first_sft_block.offset, "first SFT block", far(memory_.peek(lol, L::first_sft_block)));
        row(L::clock_device.offset, "CLOCK$ device", far(memory_.peek(lol, L::clock_device)));
        row(L::con_device.offset, "CON device", far(memory_.peek(lol, L::con_device)));
        row(layout_.lol_block_devices.offset, "block devices", fmt("%u", memory_.peek(lol, layout_.lol_block_devices)));
        row(layout_.lol_max_sector.offset, "largest sector", fmt("%u bytes", memory_.peek(lol, layout_.lol_max_sector)));
        row(layout_.lol_buffers.offset, layout_.major >= 4 ? "disk buffer information" : "first disk buffer",
            far(memory_.peek(lol, layout_.lol_buffers)));
        if (layout_.lol_cds) row(layout_.lol_cds->offset, "current directory structures", far(memory_.peek(lol, *layout_.lol_cds)));
        if (layout_.lol_cds_count)
            row(layout_.lol_cds_count->offset, "drive letters (LASTDRIVE)", fmt("%u", memory_.peek(lol, *layout_.lol_cds_count)));
        if (layout_.lol_fcbs) row(layout_.lol_fcbs->offset, "FCB table", far(memory_.peek(lol, *layout_.lol_fcbs)));
        FarPtr nul = ptr_add(lol, layout_.lol_nul);
        row(layout_.lol_nul, "NUL device header",
            fmt("\"%s\", attribute %04X, next %s", text(field_at(nul, DeviceHeader::device_name), 8).c_str(), memory_.peek(nul, DeviceHeader::attributes),
                far(memory_.peek_far(nul)).c_str()));
        if (layout_.lol_joined) row(layout_.lol_joined->offset, "JOINed drives", fmt("%u", memory_.peek(lol, *layout_.lol_joined)));
        if (layout_.major >= 4) {
            row(L::buffers_count.offset, "BUFFERS",
                fmt("%u,%u", memory_.peek(lol, L::buffers_count), memory_.peek(lol, L::lookahead_buffers)));
            row(L::boot_drive.offset, "boot drive", drive_letter_text(uint8_t(memory_.peek(lol, L::boot_drive) - 1)) + ":");
            row(L::extended_memory_kib.offset, "extended memory", fmt("%u KiB", memory_.peek(lol, L::extended_memory_kib)));
        }
        if (layout_.major >= 5) {
            uint16_t umb = memory_.peek(lol, L::first_umb_seg);
            row(L::first_umb_seg.offset, "first upper-memory block", umb == 0xFFFF ? std::string("FFFF (none)") : fmt("%04X", umb));
            row(L::alloc_start_seg.offset, "allocation scans start at", fmt("%04X", memory_.peek(lol, L::alloc_start_seg)));
        }
        std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& r : rows) out_ << r.second;
    }

    void devices()
    {
        heading("Device drivers, from NUL");
        std::set<uint32_t> seen;
        walk_devices(memory_, ptr_add(lol(), layout_.lol_nul), [&](FarPtr d) {
            if (!seen.insert(ptr_linear(d)).second) {
                out_ << fmt("  %s  again: the chain loops\n", far(d).c_str());
                return false;
            }
            uint16_t attr = memory_.peek(d, DeviceHeader::attributes);
            std::string name = (attr & DeviceHeader::ATTR_CHAR) ? text(field_at(d, DeviceHeader::device_name), 8)
                                                      : fmt("%u units", memory_.peek(d, DeviceHeader::unit_count));
            std::string what;
            if (attr & DeviceHeader::ATTR_CHAR) {
                if (attr & DeviceHeader::ATTR_STDIN) what += " stdin";
                if (attr & DeviceHeader::ATTR_STDOUT) what += " stdout";
                if (attr & DeviceHeader::ATTR_NUL) what += " nul";
                if (attr & DeviceHeader::ATTR_CLOCK) what += " clock";
            }
            out_ << fmt("  %s  %-8s  %04X  %s%s\n", far(d).c_str(), name.c_str(), attr,
                        (attr & DeviceHeader::ATTR_CHAR) ? "character" : "block", what.c_str());
            return true;
        });
    }

    void dpbs()
    {
        heading("Drive parameter blocks");
        walk_dpbs(memory_, memory_.peek(lol(), ListOfLists::first_dpb), layout_.dpb_next, [&](FarPtr d) {
            uint16_t bps = memory_.peek(d, Dpb::bytes_per_sector);
            unsigned spc = memory_.peek(d, Dpb::highest_sector) + 1u;
            unsigned clusters = uint16_t(memory_.peek(d, Dpb::highest_cluster) - 1);
            unsigned fat = layout_.dpb_fat_size_word ? memory_.peek(d, Dpb::fat_sectors_v4) : memory_.peek(d, Dpb::fat_sectors_v3);
            out_ << fmt("  %s: %s unit %u: %u bytes/sector, %u sectors/cluster, %u clusters (%lu KiB), "
                        "%u FATs of %u sectors, %u root entries, media %02X\n",
                        drive_letter_text(memory_.peek(d, Dpb::drive)).c_str(), far(d).c_str(), memory_.peek(d, Dpb::unit), bps, spc,
                        clusters, (unsigned long)(uint64_t(bps) * spc * clusters / 1024), memory_.peek(d, Dpb::fat_count), fat,
                        memory_.peek(d, Dpb::root_entries), memory_.peek(d, layout_.dpb_media));
            return true;
        });
    }

    void cds()
    {
        if (!layout_.lol_cds) return;
        FarPtr array = memory_.peek(lol(), *layout_.lol_cds);
        uint8_t count = memory_.peek(lol(), *layout_.lol_cds_count);
        heading(fmt("Current directory structures: %u of %u bytes at %s", count, layout_.cds_entry_size, far(array).c_str()));
        walk_cds(memory_, lol(), layout_, [&](uint8_t i, FarPtr e) {
            uint16_t flags = memory_.peek(e, CdsEntry::drive_flags);
            std::string words;
            if (flags & CDS_NETWORK) words += " NETWORK";
            if (flags & CDS_PHYSICAL) words += " PHYSICAL";
            if (flags & CDS_JOIN) words += " JOIN";
            if (flags & CDS_SUBST) words += " SUBST";
            if (!flags) words = " (not in use)";
            // The root length hides what a SUBST or network drive's text holds before its root.
            out_ << fmt("  %s: %-20s flags %04X%-20s DPB %s  root at %u\n", drive_letter_text(i).c_str(),
                        text(e, CdsEntry::current_path.length).c_str(), flags, words.c_str(),
                        far(memory_.peek(e, CdsEntry::dpb)).c_str(), memory_.peek(e, CdsEntry::root_length));
            return true;
        });
    }

    // The live processes: blocks whose header names the PSP just above it.
    std::vector<uint16_t> live_processes() const
    {
        std::vector<uint16_t> found;
        walk_mcbs(memory_, first_mcb(), [&](const McbBlock& b) {
            if (b.owner == b.data() && is_psp(b.owner) && std::find(found.begin(), found.end(), b.owner) == found.end())
                found.push_back(b.owner);
            return true;
        });
        if (std::find(found.begin(), found.end(), config_.shell_psp) == found.end() && memory_.peek(segment_record(config_.shell_psp), Psp::int20_opcode) == Psp::INT20)
            found.push_back(config_.shell_psp);
        return found;
    }

    void handles_of(uint16_t psp, FarPtr* table, uint16_t* count) const
    {
        *table = field_at(segment_record(psp), Psp::default_handles);
        *count = Psp::default_handles.length;
        if (layout_.psp_handle_table) {
            *table = memory_.peek(segment_record(psp), Psp::handle_table);
            *count = memory_.peek(segment_record(psp), Psp::handle_count);
        }
    }

    // The owner of the block that holds the INT 2Eh handler: the command
    // interpreter's, by systab's rule (the last block is never examined; 0
    // when no block holds it).
    uint16_t shell_owner() const
    {
        FarPtr vector = memory_.peek_far(LowMemory::vector(0x2E));
        uint16_t owner = 0;
        walk_mcbs(memory_, first_mcb(), [&](const McbBlock& b) {
            if (b.last() || !block_holds(vector, b.seg, b.size)) return !b.last();
            owner = b.owner;
            return false;
        });
        return owner;
    }

    std::string program_name(uint16_t psp) const { return dosmachine::program_name(machine_, psp); }

    // Where the entry's size is not the version's, and where the first block
    // shows another one (the distance of the AUX and CON names, as systab
    // measures it).
    void sft_entry_size_notes(FarPtr first_block)
    {
        uint16_t size = layout_.sft_entry_size, usual = default_sft_entry_size(config_.dos_major, config_.dos_minor);
        if (size != usual)
            out_ << fmt("  entries of %u bytes, where MS-DOS %u.%02u's have %u\n", size, config_.dos_major, config_.dos_minor, usual);
        uint16_t apart = boot_entry_distance(memory_, first_block);
        if (apart != 0 && apart != size) out_ << fmt("  the AUX and CON names lie %u bytes apart, not %u\n", apart, size);
    }

    void sft()
    {
        FarPtr block = memory_.peek(lol(), ListOfLists::first_sft_block);
        uint16_t size = layout_.sft_entry_size;
        heading(fmt("System file table (entries of %u bytes)", size));
        sft_entry_size_notes(block);
        std::vector<uint16_t> live = live_processes();
        std::set<unsigned> in_tables;
        for (uint16_t psp : live) {
            FarPtr table;
            uint16_t count;
            handles_of(psp, &table, &count);
            for (uint16_t h = 0; h < count && h < 255; ++h)
                if (memory_.peek8(ptr_add(table, h)) != HANDLE_NOT_OPEN) in_tables.insert(memory_.peek8(ptr_add(table, h)));
        }
        const uint16_t shell = shell_owner();
        out_ << "  SFN  entry      name          size  attr  mode  flags  handles  owner\n";
        unsigned sfn = 0, used = 0, total = 0;
        std::set<uint32_t> seen;
        walk_sft_blocks(memory_, block, [&](FarPtr block, uint16_t count) {
            if (!seen.insert(ptr_linear(block)).second) {
                out_ << fmt("  block at %s again: the chain loops\n", far(block).c_str());
                return false;
            }
            if (total + count > MAX_SFT_ENTRIES) {
                out_ << fmt("  block at %s: %u entries, past the %u a table can have\n", far(block).c_str(), count,
                            MAX_SFT_ENTRIES);
                return false;
            }
            out_ << fmt("  block at %s: %u entries\n", far(block).c_str(), count);
            for (uint16_t i = 0; i < count; ++i, ++sfn) {
                FarPtr e = SftBlock::entry(block, i, size);
                uint16_t ref = layout_.sft_dos2 ? memory_.peek(e, Sft2Entry::ref_count) : memory_.peek(e, SftEntry::ref_count);
                if (ref == 0) continue;
                ++used;
                std::string name = fcb_text(field_at(e, layout_.sft_name));
                uint32_t fsize = memory_.peek(e, layout_.sft_size);
                uint8_t attr = memory_.peek(e, layout_.sft_attr);
                uint16_t mode = layout_.sft_dos2 ? memory_.peek(e, Sft2Entry::open_mode) : memory_.peek(e, SftEntry::open_mode);
                uint16_t flags = layout_.sft_dos2 ? memory_.peek(e, Sft2Entry::devid) : memory_.peek(e, SftEntry::flags);
                std::string owner = "-";
                if (layout_.sft_owner) {
                    uint16_t o = memory_.peek(e, *layout_.sft_owner);
                    owner = fmt("%04X (%s)", o, owner_name(o).c_str());
                    // What nobody will close: the shell's orphan, a dead
                    // process's entry; and what a resident program holds.
                    if (ref == 1 && o == shell && shell != 0 && !in_tables.count(sfn))
                        owner += "; orphan of the shell";
                    else if (!is_psp(o) && memory_.peek(segment_record(o), Psp::int20_opcode) == Psp::INT20)
                        owner += "; owner gone";
                    else if (is_psp(o) && o != config_.shell_psp && std::find(live.begin(), live.end(), o) != live.end())
                        owner += "; resident " + program_name(o);
                }
                out_ << fmt("  %3u  %s  %-12s %8lu  %02X    %04X  %04X   %7u  %s\n", sfn, far(e).c_str(), name.c_str(),
                            (unsigned long)fsize, attr, mode, flags, ref, owner.c_str());
            }
            total += count;
            return true;
        });
        out_ << fmt("  %u of %u entries in use (FILES=%u)\n", used, total, total);
    }

    void subsegments(uint16_t mcb, uint16_t size)
    {
        // 4.0+ system data: a row of typed subsegments filling the block.
        uint16_t seg = uint16_t(mcb + 1), end = uint16_t(mcb + 1 + size);
        static const std::string types = "DEIFXCBLST";
        for (unsigned n = 0; n < 64 && seg < end; ++n) {
            char t = char(memory_.peek(segment_record(seg), SubsegmentHeader::type));
            if (types.find(t) == std::string::npos || memory_.peek(segment_record(seg), SubsegmentHeader::start) != seg + 1) break;
            uint16_t sz = memory_.peek(segment_record(seg), SubsegmentHeader::size);
            const char* what = t == 'F' ? "FILES" : t == 'X' ? "FCBS" : t == 'B' ? "BUFFERS" : t == 'L' ? "LASTDRIVE"
                             : t == 'S' ? "STACKS" : t == 'D' ? "device driver" : t == 'E' ? "driver data"
                             : t == 'I' ? "IFS" : t == 'C' ? "EMS buffers" : "drive table";
            out_ << fmt("        %04X  %c %-13s %5u bytes  %s\n", seg, t, what, sz * 16u,
                        text(field_at(segment_record(seg), SubsegmentHeader::name), 8).c_str());
            seg = uint16_t(seg + 1 + sz);
        }
    }

    void mcbs()
    {
        heading(fmt("Memory control blocks, from %04X", first_mcb()));
        out_ << "  MCB   type  owner          size          name      holds\n";
        uint16_t at = 0;
        ChainEnd end = walk_mcbs(memory_, first_mcb(), [&](const McbBlock& b) {
            uint16_t seg = b.seg, owner = b.owner, size = b.size;
            uint8_t type = b.type;
            std::string name = layout_.mcb_names ? text(field_at(segment_record(seg), Mcb::mcb_name), 8) : "";
            std::string holds;
            switch (block_use(machine_, b)) {
            case BlockUse::free: holds = "free memory"; break;
            case BlockUse::dos: holds = "DOS system data"; break;
            case BlockUse::program: holds = fmt("program, PSP %04X", b.data()); break;
            case BlockUse::environment: holds = fmt("environment of %04X", owner); break;
            case BlockUse::data: holds = fmt("data of %04X", owner); break;
            }
            std::string who = owner == Mcb::OWNER_FREE ? "free" : owner == Mcb::OWNER_DOS ? "0008 DOS"
                            : fmt("%04X", owner);
            out_ << fmt("  %04X  %c     %-13s  %04X %7lu  %-8s  %s\n", seg, type, who.c_str(), size,
                        (unsigned long)size * 16, name.c_str(), holds.c_str());
            if (owner == Mcb::OWNER_DOS && layout_.major >= 4) subsegments(seg, size);
            if (b.last()) out_ << fmt("  end of memory at %04X\n", uint16_t(seg + size + 1));
            return true;
        }, &at);
        if (end == ChainEnd::broken)
            out_ << fmt("  %04X  chain broken: type byte %02X\n", at, memory_.peek(segment_record(at), Mcb::mcb_type));
        else if (end == ChainEnd::past_memory)
            out_ << fmt("  %04X  chain runs past memory\n", at);
        else if (end == ChainEnd::loops)
            out_ << "  chain does not end\n";
    }

    std::string sft_name(uint8_t sfn) const
    {
        std::string name = "beyond the table";
        walk_sft_entries(memory_, memory_.peek(lol(), ListOfLists::first_sft_block), layout_.sft_entry_size, [&](uint16_t index, FarPtr e) {
            if (index != sfn) return index < sfn;
            name = fcb_text(field_at(e, layout_.sft_name));
            return false;
        });
        return name;
    }

    void process(uint16_t psp)
    {
        uint16_t parent = memory_.peek(segment_record(psp), Psp::parent_psp);
        uint16_t env = memory_.peek(segment_record(psp), Psp::env_segment);
        FarPtr table = field_at(segment_record(psp), Psp::default_handles);
        uint16_t count = Psp::default_handles.length;
        if (layout_.psp_handle_table) {
            table = memory_.peek(segment_record(psp), Psp::handle_table);
            count = memory_.peek(segment_record(psp), Psp::handle_count);
        }
        out_ << fmt("  PSP %04X%s: parent %04X%s, environment %04X, %u handles at %s, block ends at %04X\n", psp,
                    psp == config_.shell_psp ? " (shell)" : "", parent, parent == psp ? " (itself)" : "", env, count,
                    far(table).c_str(), memory_.peek(segment_record(psp), Psp::end_segment));
        for (uint16_t h = 0; h < count && h < 255; ++h) {
            uint8_t sfn = memory_.peek8(ptr_add(table, h));
            if (sfn == HANDLE_NOT_OPEN) continue;
            out_ << fmt("    handle %2u -> SFT %3u  %s\n", h, sfn, sft_name(sfn).c_str());
        }
        uint8_t tail = memory_.peek(segment_record(psp), Psp::tail_length);
        if (tail) out_ << "    command tail \"" << text(field_at(segment_record(psp), Psp::tail_text), tail > 126 ? 126 : tail, false) << "\"\n";
        if (!env) return;
        uint16_t off = 0;
        for (unsigned n = 0; n < 64 && memory_.peek8(far_ptr(env, off)); ++n) {
            std::string s = memory_bytes(memory_, far_ptr(env, off), 256);
            out_ << "    " << dos_text(s) << "\n";
            off = uint16_t(off + s.size() + 1);
        }
        // DOS 3+ follows the strings with a count of 1 and the program's
        // path; 4.00's first shell writes neither and leaves stale bytes.
        if (!layout_.is_v2() && memory_.peek16(far_ptr(env, uint16_t(off + 1))) == 1)
            out_ << "    program " << text(far_ptr(env, uint16_t(off + 3)), 128) << "\n";
    }

    void processes()
    {
        heading("Processes");
        std::set<uint16_t> seen;
        walk_mcbs(memory_, first_mcb(), [&](const McbBlock& b) {
            if (b.owner == b.data() && is_psp(b.owner) && seen.insert(b.owner).second) process(b.owner);
            return true;
        });
        if (!seen.count(config_.shell_psp)) {
            if (memory_.peek(segment_record(config_.shell_psp), Psp::int20_opcode) == Psp::INT20) process(config_.shell_psp);
            else out_ << fmt("  no PSP at the shell's segment %04X\n", config_.shell_psp);
        }
    }

    std::string block_of(uint16_t s) const
    {
        std::string found;
        walk_mcbs(memory_, first_mcb(), [&](const McbBlock& b) {
            if (s < b.seg || s > uint32_t(b.seg) + b.size) return true;
            found = fmt("block %04X of %s", b.seg, owner_name(b.owner).c_str());
            return false;
        });
        if (!found.empty()) return found;
        if (s >= 0xF000) return "BIOS";
        if (s < first_mcb()) return ptr_seg(config_.list_of_lists) <= s ? "DOS" : "IO.SYS";
        return "";
    }

    void vectors()
    {
        heading("Interrupt vectors 20h-2Fh");
        for (unsigned n = 0x20; n < 0x30; ++n) {
            FarPtr v = memory_.peek_far(LowMemory::vector(uint8_t(n)));
            out_ << fmt("  %02Xh  %s  %s\n", n, far(v).c_str(), block_of(ptr_seg(v)).c_str());
        }
    }

    const Machine& machine_;
    const Memory& memory_;
    const Config& config_;
    Layout layout_;
    std::ostream& out_;
    fs::path dir_;
};

}  // namespace

void show_machine(const Machine& machine, std::ostream& out)
{
    BoundedBuffer bounded(out.rdbuf());
    std::ostream report(&bounded);
    Report(machine, report).all();
    if (bounded.exceeded())
        throw MachineError("the report passed its bound of " + std::to_string(REPORT_BOUND) +
                           " bytes (a table chain that loops?)");
}

}  // namespace dosmachine
