#include "dosmachine/show.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/layout.h"

namespace dosmachine {

using namespace model;

namespace {

constexpr unsigned WALK_BOUND = 4096;

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string far(FarPtr p) { return fmt("%04X:%04X", ptr_seg(p), ptr_off(p)); }

class Report {
public:
    Report(const Machine& m, std::ostream& out)
        : m_(m.memory), c_(m.config), l_(layout_for(c_.dos_major, c_.dos_minor, c_.sft_entry_size)),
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
    FarPtr lol() const { return c_.list_of_lists; }
    uint8_t b(FarPtr p) const { return m_.peek8(p); }
    uint16_t w(FarPtr p) const { return m_.peek16(p); }
    uint32_t dw(FarPtr p) const { return w(p) | (uint32_t(w(ptr_add(p, 2))) << 16); }
    FarPtr fp(FarPtr p) const { return m_.peek_far(p); }

    // Bytes as text, unprintable ones as '.'.
    std::string text(FarPtr p, uint16_t n, bool stop_at_nul = true) const
    {
        std::string s;
        for (uint16_t i = 0; i < n; ++i) {
            uint8_t c = b(ptr_add(p, i));
            if (c == 0 && stop_at_nul) break;
            s += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
        }
        return s;
    }

    // An FCB-form name as NAME.EXT.
    std::string fcb_text(FarPtr p) const
    {
        std::string name = text(p, 8, false), ext = text(ptr_add(p, 8), 3, false);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!ext.empty() && ext.back() == ' ') ext.pop_back();
        return ext.empty() ? name : name + "." + ext;
    }

    bool is_psp(uint16_t seg) const
    {
        return m_.peek(Mcb::of_block(seg), Mcb::mcb_owner) == seg && m_.peek(segment_record(seg), Psp::int20_opcode) == Psp::INT20;
    }

    std::string owner_name(uint16_t owner) const
    {
        if (owner == Mcb::OWNER_FREE) return "free";
        if (owner == Mcb::OWNER_DOS) return "DOS";
        if (owner == c_.shell_psp) return "shell";
        if (!is_psp(owner)) return "not a PSP";
        if (l_.mcb_names) return text(field_at(Mcb::of_block(owner), Mcb::mcb_name), Mcb::mcb_name.length);
        return "program";
    }

    void heading(const std::string& h)
    {
        out_ << "\n" << h << "\n";
    }

    void summary()
    {
        out_ << "Machine " << dir_.string() << "\n";
        out_ << fmt("  MS-DOS %u.%02u, List of Lists at %s, shell PSP %04X, current drive %c:\n", c_.dos_major,
                    c_.dos_minor, far(c_.list_of_lists).c_str(), c_.shell_psp, c_.current_drive);
        if (c_.drive_letters) out_ << fmt("  drive letters reported by function 0Eh: %u\n", *c_.drive_letters);
        if (c_.sft_entry_size) out_ << fmt("  SFT entries of %u bytes\n", *c_.sft_entry_size);
        for (auto& [letter, dir] : c_.drives) out_ << "  " << letter << ": is the directory " << dir << "\n";
        uint16_t equipment = m_.peek(LowMemory::bios_data, LowMemory::equipment);
        out_ << fmt("  BIOS: %u KiB, %u floppy drive(s); single-floppy byte at 0000:0504 = %u\n",
                    m_.peek(LowMemory::bios_data, LowMemory::memory_kib), (equipment & 1) ? ((equipment >> 6) & 3) + 1 : 0,
                    m_.peek8(LowMemory::single_floppy_drive));
    }

    void list_of_lists()
    {
        heading("List of Lists at " + far(c_.list_of_lists));
        std::vector<std::pair<int, std::string>> rows;
        auto row = [&](int off, const char* name, const std::string& value) {
            int16_t o = int16_t(off);
            rows.emplace_back(o, fmt("  %s%02X  %-28s %s\n", o < 0 ? "-" : "+", o < 0 ? -o : o, name, value.c_str()));
        };
        using L = ListOfLists;
        const FarPtr lol = this->lol();
        row(L::first_mcb_seg.offset, "first memory control block", fmt("%04X", m_.peek(lol, L::first_mcb_seg)));
        row(L::first_dpb.offset, "first drive parameter block", far(m_.peek(lol, L::first_dpb)));
        row(L::first_sft_block.offset, "first SFT block", far(m_.peek(lol, L::first_sft_block)));
        row(L::clock_device.offset, "CLOCK$ device", far(m_.peek(lol, L::clock_device)));
        row(L::con_device.offset, "CON device", far(m_.peek(lol, L::con_device)));
        row(l_.lol_block_devices.offset, "block devices", fmt("%u", m_.peek(lol, l_.lol_block_devices)));
        row(l_.lol_max_sector.offset, "largest sector", fmt("%u bytes", m_.peek(lol, l_.lol_max_sector)));
        row(l_.lol_buffers.offset, l_.major >= 4 ? "disk buffer information" : "first disk buffer",
            far(m_.peek(lol, l_.lol_buffers)));
        if (l_.lol_cds) row(l_.lol_cds->offset, "current directory structures", far(m_.peek(lol, *l_.lol_cds)));
        if (l_.lol_cds_count)
            row(l_.lol_cds_count->offset, "drive letters (LASTDRIVE)", fmt("%u", m_.peek(lol, *l_.lol_cds_count)));
        if (l_.lol_fcbs) row(l_.lol_fcbs->offset, "FCB table", far(m_.peek(lol, *l_.lol_fcbs)));
        FarPtr nul = ptr_add(lol, l_.lol_nul);
        row(l_.lol_nul, "NUL device header",
            fmt("\"%s\", attribute %04X, next %s", text(field_at(nul, DeviceHeader::device_name), 8).c_str(), m_.peek(nul, DeviceHeader::attributes),
                far(fp(nul)).c_str()));
        if (l_.lol_joined) row(l_.lol_joined->offset, "JOINed drives", fmt("%u", m_.peek(lol, *l_.lol_joined)));
        if (l_.major >= 4) {
            row(L::buffers_count.offset, "BUFFERS",
                fmt("%u,%u", m_.peek(lol, L::buffers_count), m_.peek(lol, L::lookahead_buffers)));
            row(L::boot_drive.offset, "boot drive", fmt("%c:", char('A' + m_.peek(lol, L::boot_drive) - 1)));
            row(L::extended_memory_kib.offset, "extended memory", fmt("%u KiB", m_.peek(lol, L::extended_memory_kib)));
        }
        if (l_.major >= 5) {
            uint16_t umb = m_.peek(lol, L::first_umb_seg);
            row(L::first_umb_seg.offset, "first upper-memory block", umb == 0xFFFF ? std::string("FFFF (none)") : fmt("%04X", umb));
            row(L::alloc_start_seg.offset, "allocation scans start at", fmt("%04X", m_.peek(lol, L::alloc_start_seg)));
        }
        std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& r : rows) out_ << r.second;
    }

    void devices()
    {
        heading("Device drivers, from NUL");
        FarPtr d = ptr_add(lol(), l_.lol_nul);
        for (unsigned n = 0; n < WALK_BOUND && ptr_off(d) != 0xFFFF; ++n) {
            uint16_t attr = m_.peek(d, DeviceHeader::attributes);
            std::string name = (attr & DeviceHeader::ATTR_CHAR) ? text(field_at(d, DeviceHeader::device_name), 8)
                                                      : fmt("%u units", m_.peek(d, DeviceHeader::unit_count));
            std::string what;
            if (attr & DeviceHeader::ATTR_CHAR) {
                if (attr & DeviceHeader::ATTR_STDIN) what += " stdin";
                if (attr & DeviceHeader::ATTR_STDOUT) what += " stdout";
                if (attr & DeviceHeader::ATTR_NUL) what += " nul";
                if (attr & DeviceHeader::ATTR_CLOCK) what += " clock";
            }
            out_ << fmt("  %s  %-8s  %04X  %s%s\n", far(d).c_str(), name.c_str(), attr,
                        (attr & DeviceHeader::ATTR_CHAR) ? "character" : "block", what.c_str());
            d = m_.peek(d, DeviceHeader::next_device);
        }
    }

    void dpbs()
    {
        heading("Drive parameter blocks");
        FarPtr d = m_.peek(lol(), ListOfLists::first_dpb);
        for (unsigned n = 0; n < 64 && ptr_off(d) != 0xFFFF && d.raw != 0; ++n) {
            uint16_t bps = m_.peek(d, Dpb::bytes_per_sector);
            unsigned spc = m_.peek(d, Dpb::highest_sector) + 1u;
            unsigned clusters = uint16_t(m_.peek(d, Dpb::highest_cluster) - 1);
            unsigned fat = l_.dpb_fat_size_word ? m_.peek(d, Dpb::fat_sectors_v4) : m_.peek(d, Dpb::fat_sectors_v3);
            out_ << fmt("  %c: %s unit %u: %u bytes/sector, %u sectors/cluster, %u clusters (%lu KiB), "
                        "%u FATs of %u sectors, %u root entries, media %02X\n",
                        char('A' + m_.peek(d, Dpb::drive)), far(d).c_str(), m_.peek(d, Dpb::unit), bps, spc,
                        clusters, (unsigned long)(uint64_t(bps) * spc * clusters / 1024), m_.peek(d, Dpb::fat_count), fat,
                        m_.peek(d, Dpb::root_entries), m_.peek(d, l_.dpb_media));
            d = m_.peek(d, l_.dpb_next);
        }
    }

    void cds()
    {
        if (!l_.lol_cds) return;
        FarPtr array = m_.peek(lol(), *l_.lol_cds);
        uint8_t count = m_.peek(lol(), *l_.lol_cds_count);
        heading(fmt("Current directory structures: %u of %u bytes at %s", count, l_.cds_entry_size, far(array).c_str()));
        if (array.raw == 0xFFFFFFFF) return;
        for (uint8_t i = 0; i < count; ++i) {
            FarPtr e = ptr_add(array, uint16_t(i * l_.cds_entry_size));
            uint16_t flags = m_.peek(e, CdsEntry::drive_flags);
            std::string words;
            if (flags & CDS_NETWORK) words += " NETWORK";
            if (flags & CDS_PHYSICAL) words += " PHYSICAL";
            if (flags & CDS_JOIN) words += " JOIN";
            if (flags & CDS_SUBST) words += " SUBST";
            if (!flags) words = " (not in use)";
            // The root length hides what a SUBST or network drive's text holds before its root.
            out_ << fmt("  %c: %-20s flags %04X%-20s DPB %s  root at %u\n", char('A' + i),
                        text(e, CdsEntry::current_path.length).c_str(), flags, words.c_str(),
                        far(m_.peek(e, CdsEntry::dpb)).c_str(), m_.peek(e, CdsEntry::root_length));
        }
    }

    // The live processes: blocks whose header names the PSP just above it.
    std::vector<uint16_t> live_processes() const
    {
        std::vector<uint16_t> found;
        uint16_t seg = m_.peek(lol(), ListOfLists::first_mcb_seg);
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = m_.peek(segment_record(seg), Mcb::mcb_type);
            if (type != Mcb::MORE && type != Mcb::LAST) break;
            uint16_t owner = m_.peek(segment_record(seg), Mcb::mcb_owner);
            if (owner == seg + 1 && is_psp(owner) && std::find(found.begin(), found.end(), owner) == found.end())
                found.push_back(owner);
            if (type == Mcb::LAST) break;
            uint32_t next = uint32_t(seg) + m_.peek(segment_record(seg), Mcb::mcb_size) + 1;
            if (next > 0xFFFF) break;
            seg = uint16_t(next);
        }
        if (std::find(found.begin(), found.end(), c_.shell_psp) == found.end() && m_.peek(segment_record(c_.shell_psp), Psp::int20_opcode) == Psp::INT20)
            found.push_back(c_.shell_psp);
        return found;
    }

    void handles_of(uint16_t psp, FarPtr* table, uint16_t* count) const
    {
        *table = field_at(segment_record(psp), Psp::default_handles);
        *count = Psp::default_handles.length;
        if (l_.psp_handle_table) {
            *table = m_.peek(segment_record(psp), Psp::handle_table);
            *count = m_.peek(segment_record(psp), Psp::handle_count);
        }
    }

    // The owner of the block that holds the INT 2Eh handler: the command
    // interpreter's, as systab finds it (0 when no block holds it).
    uint16_t shell_owner() const
    {
        uint16_t target = ptr_seg(m_.peek_far(LowMemory::vector(0x2E)));
        uint16_t seg = m_.peek(lol(), ListOfLists::first_mcb_seg);
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = m_.peek(segment_record(seg), Mcb::mcb_type);
            if (type != Mcb::MORE && type != Mcb::LAST) break;
            uint16_t size = m_.peek(segment_record(seg), Mcb::mcb_size);
            if (target >= seg && target <= uint32_t(seg) + size) return m_.peek(segment_record(seg), Mcb::mcb_owner);
            if (type == Mcb::LAST || uint32_t(seg) + size + 1 > 0xFFFF) break;
            seg = uint16_t(seg + size + 1);
        }
        return 0;
    }

    // A program's name: its block's (4.0+), else the file of the path after
    // its environment, without the extension.
    std::string program_name(uint16_t psp) const
    {
        if (l_.mcb_names) {
            std::string n = text(field_at(segment_record(uint16_t(psp - 1)), Mcb::mcb_name), 8);
            if (!n.empty()) return n;
        }
        uint16_t env = m_.peek(segment_record(psp), Psp::env_segment);
        if (env && !l_.is_v2()) {
            uint16_t off = 0;
            for (unsigned n = 0; n < 64 && b(far_ptr(env, off)); ++n) off = uint16_t(off + text(far_ptr(env, off), 256).size() + 1);
            if (w(far_ptr(env, uint16_t(off + 1))) >= 1) {
                std::string path = text(far_ptr(env, uint16_t(off + 3)), 128);
                std::string file = path.substr(path.find_last_of("\\:/") == std::string::npos ? 0 : path.find_last_of("\\:/") + 1);
                file = file.substr(0, file.find('.'));
                if (!file.empty()) return file;
            }
        }
        return "program";
    }

    // Where the entry's size is not the version's, and where the first block
    // shows another one (the distance of the AUX and CON names, as systab
    // measures it).
    void sft_entry_size_notes(FarPtr first_block)
    {
        uint16_t size = l_.sft_entry_size, usual = default_sft_entry_size(c_.dos_major, c_.dos_minor);
        if (size != usual)
            out_ << fmt("  entries of %u bytes, where MS-DOS %u.%02u's have %u\n", size, c_.dos_major, c_.dos_minor, usual);
        if (ptr_off(first_block) == 0xFFFF) return;
        auto find = [&](FarPtr from, const char* name) -> std::optional<FarPtr> {
            for (uint16_t i = 1; i < 1000; ++i) {
                FarPtr p = ptr_add(from, i);
                if (b(p) == name[0] && b(ptr_add(p, 1)) == name[1] && b(ptr_add(p, 2)) == name[2]) return p;
            }
            return std::nullopt;
        };
        auto aux = find(ptr_add(first_block, SftBlock::entries), "AUX");
        auto con = aux ? find(*aux, "CON") : std::nullopt;
        if (!con) return;
        uint16_t apart = uint16_t(ptr_off(*con) - ptr_off(*aux));
        if (apart != size) out_ << fmt("  the AUX and CON names lie %u bytes apart, not %u\n", apart, size);
    }

    void sft()
    {
        FarPtr block = m_.peek(lol(), ListOfLists::first_sft_block);
        uint16_t size = l_.sft_entry_size;
        heading(fmt("System file table (entries of %u bytes)", size));
        sft_entry_size_notes(block);
        std::vector<uint16_t> live = live_processes();
        std::set<unsigned> in_tables;
        for (uint16_t psp : live) {
            FarPtr table;
            uint16_t count;
            handles_of(psp, &table, &count);
            for (uint16_t h = 0; h < count && h < 255; ++h)
                if (b(ptr_add(table, h)) != HANDLE_NOT_OPEN) in_tables.insert(b(ptr_add(table, h)));
        }
        const uint16_t shell = shell_owner();
        out_ << "  SFN  entry      name          size  attr  mode  flags  handles  owner\n";
        unsigned sfn = 0, used = 0, total = 0;
        for (unsigned n = 0; n < 256 && ptr_off(block) != 0xFFFF; ++n) {
            uint16_t count = m_.peek(block, SftBlock::entry_count);
            out_ << fmt("  block at %s: %u entries\n", far(block).c_str(), count);
            for (uint16_t i = 0; i < count; ++i, ++sfn) {
                FarPtr e = ptr_add(block, uint16_t(SftBlock::entries + i * size));
                uint16_t ref = l_.sft_dos2 ? b(e) : w(e);
                if (ref == 0) continue;
                ++used;
                std::string name = fcb_text(field_at(e, l_.sft_name));
                uint32_t fsize = m_.peek(e, l_.sft_size);
                uint8_t attr = m_.peek(e, l_.sft_attr);
                uint16_t mode = l_.sft_dos2 ? m_.peek(e, Sft2Entry::open_mode) : m_.peek(e, SftEntry::open_mode);
                uint16_t flags = l_.sft_dos2 ? m_.peek(e, Sft2Entry::devid) : m_.peek(e, SftEntry::flags);
                std::string owner = "-";
                if (l_.sft_owner) {
                    uint16_t o = m_.peek(e, *l_.sft_owner);
                    owner = fmt("%04X (%s)", o, owner_name(o).c_str());
                    // What nobody will close: the shell's orphan, a dead
                    // process's entry; and what a resident program holds.
                    if (ref == 1 && o == shell && shell != 0 && !in_tables.count(sfn))
                        owner += "; orphan of the shell";
                    else if (!is_psp(o) && m_.peek(segment_record(o), Psp::int20_opcode) == Psp::INT20)
                        owner += "; owner gone";
                    else if (is_psp(o) && o != c_.shell_psp && std::find(live.begin(), live.end(), o) != live.end())
                        owner += "; resident " + program_name(o);
                }
                out_ << fmt("  %3u  %s  %-12s %8lu  %02X    %04X  %04X   %7u  %s\n", sfn, far(e).c_str(), name.c_str(),
                            (unsigned long)fsize, attr, mode, flags, ref, owner.c_str());
            }
            total += count;
            block = m_.peek(block, SftBlock::next_block);
        }
        out_ << fmt("  %u of %u entries in use (FILES=%u)\n", used, total, total);
    }

    void subsegments(uint16_t mcb, uint16_t size)
    {
        // 4.0+ system data: a row of typed subsegments filling the block.
        uint16_t seg = uint16_t(mcb + 1), end = uint16_t(mcb + 1 + size);
        static const std::string types = "DEIFXCBLST";
        for (unsigned n = 0; n < 64 && seg < end; ++n) {
            char t = char(m_.peek(segment_record(seg), SubsegmentHeader::type));
            if (types.find(t) == std::string::npos || m_.peek(segment_record(seg), SubsegmentHeader::start) != seg + 1) break;
            uint16_t sz = m_.peek(segment_record(seg), SubsegmentHeader::size);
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
        uint16_t seg = m_.peek(lol(), ListOfLists::first_mcb_seg);
        heading(fmt("Memory control blocks, from %04X", seg));
        out_ << "  MCB   type  owner          size          name      holds\n";
        uint16_t env_of_shell = m_.peek(segment_record(c_.shell_psp), Psp::env_segment);
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = m_.peek(segment_record(seg), Mcb::mcb_type);
            if (type != Mcb::MORE && type != Mcb::LAST) {
                out_ << fmt("  %04X  chain broken: type byte %02X\n", seg, type);
                return;
            }
            uint16_t owner = m_.peek(segment_record(seg), Mcb::mcb_owner), size = m_.peek(segment_record(seg), Mcb::mcb_size);
            std::string name = l_.mcb_names ? text(field_at(segment_record(seg), Mcb::mcb_name), 8) : "";
            std::string holds;
            uint16_t data = uint16_t(seg + 1);
            if (owner == Mcb::OWNER_FREE) holds = "free memory";
            else if (owner == Mcb::OWNER_DOS) holds = "DOS system data";
            else if (owner == data && is_psp(data)) holds = fmt("program, PSP %04X", data);
            else if (data == env_of_shell || (is_psp(owner) && m_.peek(segment_record(owner), Psp::env_segment) == data))
                holds = fmt("environment of %04X", owner);
            else holds = fmt("data of %04X", owner);
            std::string who = owner == Mcb::OWNER_FREE ? "free" : owner == Mcb::OWNER_DOS ? "0008 DOS"
                            : fmt("%04X", owner);
            out_ << fmt("  %04X  %c     %-13s  %04X %7lu  %-8s  %s\n", seg, type, who.c_str(), size,
                        (unsigned long)size * 16, name.c_str(), holds.c_str());
            if (owner == Mcb::OWNER_DOS && l_.major >= 4) subsegments(seg, size);
            if (type == Mcb::LAST) {
                out_ << fmt("  end of memory at %04X\n", uint16_t(seg + size + 1));
                return;
            }
            uint32_t next = uint32_t(seg) + size + 1;
            if (next > 0xFFFF) {
                out_ << fmt("  %04X  chain runs past memory\n", seg);
                return;
            }
            seg = uint16_t(next);
        }
        out_ << "  chain does not end\n";
    }

    std::string sft_name(uint8_t sfn) const
    {
        FarPtr block = m_.peek(lol(), ListOfLists::first_sft_block);
        unsigned index = sfn;
        for (unsigned n = 0; n < 256 && ptr_off(block) != 0xFFFF; ++n) {
            uint16_t count = m_.peek(block, SftBlock::entry_count);
            if (index < count) {
                FarPtr e = ptr_add(block, uint16_t(SftBlock::entries + index * l_.sft_entry_size));
                return fcb_text(field_at(e, l_.sft_name));
            }
            index -= count;
            block = m_.peek(block, SftBlock::next_block);
        }
        return "beyond the table";
    }

    void process(uint16_t psp)
    {
        uint16_t parent = m_.peek(segment_record(psp), Psp::parent_psp);
        uint16_t env = m_.peek(segment_record(psp), Psp::env_segment);
        FarPtr table = field_at(segment_record(psp), Psp::default_handles);
        uint16_t count = Psp::default_handles.length;
        if (l_.psp_handle_table) {
            table = m_.peek(segment_record(psp), Psp::handle_table);
            count = m_.peek(segment_record(psp), Psp::handle_count);
        }
        out_ << fmt("  PSP %04X%s: parent %04X%s, environment %04X, %u handles at %s, block ends at %04X\n", psp,
                    psp == c_.shell_psp ? " (shell)" : "", parent, parent == psp ? " (itself)" : "", env, count,
                    far(table).c_str(), m_.peek(segment_record(psp), Psp::end_segment));
        for (uint16_t h = 0; h < count && h < 255; ++h) {
            uint8_t sfn = b(ptr_add(table, h));
            if (sfn == HANDLE_NOT_OPEN) continue;
            out_ << fmt("    handle %2u -> SFT %3u  %s\n", h, sfn, sft_name(sfn).c_str());
        }
        uint8_t tail = m_.peek(segment_record(psp), Psp::tail_length);
        if (tail) out_ << "    command tail \"" << text(field_at(segment_record(psp), Psp::tail_text), tail > 126 ? 126 : tail, false) << "\"\n";
        if (!env) return;
        uint16_t off = 0;
        for (unsigned n = 0; n < 64 && b(far_ptr(env, off)); ++n) {
            std::string s = text(far_ptr(env, off), 256);
            out_ << "    " << s << "\n";
            off = uint16_t(off + s.size() + 1);
        }
        if (!l_.is_v2() && w(far_ptr(env, uint16_t(off + 1))) >= 1)
            out_ << "    program " << text(far_ptr(env, uint16_t(off + 3)), 128) << "\n";
    }

    void processes()
    {
        heading("Processes");
        std::set<uint16_t> seen;
        uint16_t seg = m_.peek(lol(), ListOfLists::first_mcb_seg);
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = m_.peek(segment_record(seg), Mcb::mcb_type);
            if (type != Mcb::MORE && type != Mcb::LAST) break;
            uint16_t owner = m_.peek(segment_record(seg), Mcb::mcb_owner);
            if (owner == seg + 1 && is_psp(owner) && seen.insert(owner).second) process(owner);
            if (type == Mcb::LAST) break;
            uint32_t next = uint32_t(seg) + m_.peek(segment_record(seg), Mcb::mcb_size) + 1;
            if (next > 0xFFFF) break;
            seg = uint16_t(next);
        }
        if (!seen.count(c_.shell_psp)) {
            if (m_.peek(segment_record(c_.shell_psp), Psp::int20_opcode) == Psp::INT20) process(c_.shell_psp);
            else out_ << fmt("  no PSP at the shell's segment %04X\n", c_.shell_psp);
        }
    }

    std::string block_of(uint16_t s) const
    {
        uint16_t seg = m_.peek(lol(), ListOfLists::first_mcb_seg);
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = m_.peek(segment_record(seg), Mcb::mcb_type);
            if (type != Mcb::MORE && type != Mcb::LAST) break;
            uint16_t size = m_.peek(segment_record(seg), Mcb::mcb_size);
            if (s >= seg && s <= uint32_t(seg) + size) return fmt("block %04X of %s", seg, owner_name(m_.peek(segment_record(seg), Mcb::mcb_owner)).c_str());
            if (type == Mcb::LAST) break;
            seg = uint16_t(seg + size + 1);
        }
        if (s >= 0xF000) return "BIOS";
        if (s < m_.peek(lol(), ListOfLists::first_mcb_seg)) return ptr_seg(c_.list_of_lists) <= s ? "DOS" : "IO.SYS";
        return "";
    }

    void vectors()
    {
        heading("Interrupt vectors 20h-2Fh");
        for (unsigned n = 0x20; n < 0x30; ++n) {
            FarPtr v = m_.peek_far(LowMemory::vector(uint8_t(n)));
            out_ << fmt("  %02Xh  %s  %s\n", n, far(v).c_str(), block_of(ptr_seg(v)).c_str());
        }
    }

    const Memory& m_;
    const Config& c_;
    Layout l_;
    std::ostream& out_;
    fs::path dir_;
};

}  // namespace

void show_machine(const Machine& machine, std::ostream& out)
{
    Report(machine, out).all();
}

}  // namespace dosmachine
