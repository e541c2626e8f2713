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
    FarPtr lol(uint16_t off) const { return ptr_add(c_.list_of_lists, off); }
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
        return w(far_ptr(uint16_t(seg - 1), MCB_OWNER)) == seg && w(far_ptr(seg, 0)) == 0x20CD;
    }

    std::string owner_name(uint16_t owner) const
    {
        if (owner == MCB_OWNER_FREE) return "free";
        if (owner == MCB_OWNER_DOS) return "DOS";
        if (owner == c_.shell_psp) return "shell";
        if (!is_psp(owner)) return "not a PSP";
        if (l_.mcb_names) return text(far_ptr(uint16_t(owner - 1), MCB_NAME), 8);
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
        uint16_t equipment = w(far_ptr(0x40, 0x10));
        out_ << fmt("  BIOS: %u KiB, %u floppy drive(s); single-floppy byte at 0000:0504 = %u\n",
                    w(far_ptr(0x40, 0x13)), (equipment & 1) ? ((equipment >> 6) & 3) + 1 : 0, b(far_ptr(0, 0x504)));
    }

    void list_of_lists()
    {
        heading("List of Lists at " + far(c_.list_of_lists));
        std::vector<std::pair<int, std::string>> rows;
        auto row = [&](int off, const char* name, const std::string& value) {
            int16_t o = int16_t(off);
            rows.emplace_back(o, fmt("  %s%02X  %-28s %s\n", o < 0 ? "-" : "+", o < 0 ? -o : o, name, value.c_str()));
        };
        row(-2, "first memory control block", fmt("%04X", w(lol(uint16_t(-2)))));
        row(0x00, "first drive parameter block", far(fp(lol(0x00))));
        row(0x04, "first SFT block", far(fp(lol(0x04))));
        row(0x08, "CLOCK$ device", far(fp(lol(0x08))));
        row(0x0C, "CON device", far(fp(lol(0x0C))));
        row(l_.lol_block_devices, "block devices", fmt("%u", b(lol(l_.lol_block_devices))));
        row(l_.lol_max_sector, "largest sector", fmt("%u bytes", w(lol(l_.lol_max_sector))));
        row(l_.lol_buffers, l_.major >= 4 ? "disk buffer information" : "first disk buffer",
            far(fp(lol(l_.lol_buffers))));
        if (l_.lol_cds) row(*l_.lol_cds, "current directory structures", far(fp(lol(*l_.lol_cds))));
        if (l_.lol_cds_count) row(*l_.lol_cds_count, "drive letters (LASTDRIVE)", fmt("%u", b(lol(*l_.lol_cds_count))));
        if (l_.lol_fcbs) row(*l_.lol_fcbs, "FCB table", far(fp(lol(*l_.lol_fcbs))));
        FarPtr nul = lol(l_.lol_nul);
        row(l_.lol_nul, "NUL device header",
            fmt("\"%s\", attribute %04X, next %s", text(ptr_add(nul, DEV_NAME), 8).c_str(), w(ptr_add(nul, DEV_ATTR)),
                far(fp(nul)).c_str()));
        if (l_.lol_joined) row(*l_.lol_joined, "JOINed drives", fmt("%u", b(lol(*l_.lol_joined))));
        if (l_.major >= 4) {
            row(0x3F, "BUFFERS", fmt("%u,%u", w(lol(0x3F)), w(lol(0x41))));
            row(0x43, "boot drive", fmt("%c:", char('A' + b(lol(0x43)) - 1)));
            row(0x45, "extended memory", fmt("%u KiB", w(lol(0x45))));
        }
        if (l_.major >= 5) {
            uint16_t umb = w(lol(0x66));
            row(0x66, "first upper-memory block", umb == 0xFFFF ? std::string("FFFF (none)") : fmt("%04X", umb));
            row(0x68, "allocation scans start at", fmt("%04X", w(lol(0x68))));
        }
        std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (auto& r : rows) out_ << r.second;
    }

    void devices()
    {
        heading("Device drivers, from NUL");
        FarPtr d = lol(l_.lol_nul);
        for (unsigned n = 0; n < WALK_BOUND && ptr_off(d) != 0xFFFF; ++n) {
            uint16_t attr = w(ptr_add(d, DEV_ATTR));
            std::string name = (attr & DEV_ATTR_CHAR) ? text(ptr_add(d, DEV_NAME), 8)
                                                      : fmt("%u units", b(ptr_add(d, DEV_NAME)));
            std::string what;
            if (attr & DEV_ATTR_CHAR) {
                if (attr & DEV_ATTR_STDIN) what += " stdin";
                if (attr & DEV_ATTR_STDOUT) what += " stdout";
                if (attr & DEV_ATTR_NUL) what += " nul";
                if (attr & DEV_ATTR_CLOCK) what += " clock";
            }
            out_ << fmt("  %s  %-8s  %04X  %s%s\n", far(d).c_str(), name.c_str(), attr,
                        (attr & DEV_ATTR_CHAR) ? "character" : "block", what.c_str());
            d = fp(ptr_add(d, DEV_NEXT));
        }
    }

    void dpbs()
    {
        heading("Drive parameter blocks");
        FarPtr d = fp(lol(0x00));
        for (unsigned n = 0; n < 64 && ptr_off(d) != 0xFFFF && d.raw != 0; ++n) {
            uint16_t bps = w(ptr_add(d, DPB_BYTES_PER_SECTOR));
            unsigned spc = b(ptr_add(d, DPB_CLUSTER_MASK)) + 1u;
            unsigned clusters = uint16_t(w(ptr_add(d, DPB_HIGHEST_CLUSTER)) - 1);
            unsigned fat = l_.dpb_fat_size_word ? w(ptr_add(d, DPB_FAT_SIZE)) : b(ptr_add(d, DPB_FAT_SIZE));
            out_ << fmt("  %c: %s unit %u: %u bytes/sector, %u sectors/cluster, %u clusters (%lu KiB), "
                        "%u FATs of %u sectors, %u root entries, media %02X\n",
                        char('A' + b(ptr_add(d, DPB_DRIVE))), far(d).c_str(), b(ptr_add(d, DPB_UNIT)), bps, spc,
                        clusters, (unsigned long)(uint64_t(bps) * spc * clusters / 1024), b(ptr_add(d, DPB_FATS)), fat,
                        w(ptr_add(d, DPB_ROOT_ENTRIES)), b(ptr_add(d, l_.dpb_media)));
            d = fp(ptr_add(d, l_.dpb_next));
        }
    }

    void cds()
    {
        if (!l_.lol_cds) return;
        FarPtr array = fp(lol(*l_.lol_cds));
        uint8_t count = b(lol(*l_.lol_cds_count));
        heading(fmt("Current directory structures: %u of %u bytes at %s", count, l_.cds_entry_size, far(array).c_str()));
        if (array.raw == 0xFFFFFFFF) return;
        for (uint8_t i = 0; i < count; ++i) {
            FarPtr e = ptr_add(array, uint16_t(i * l_.cds_entry_size));
            uint16_t flags = w(ptr_add(e, CDS_FLAGS));
            std::string words;
            if (flags & CDS_NETWORK) words += " NETWORK";
            if (flags & CDS_PHYSICAL) words += " PHYSICAL";
            if (flags & CDS_JOIN) words += " JOIN";
            if (flags & CDS_SUBST) words += " SUBST";
            if (!flags) words = " (not in use)";
            // The root length hides what a SUBST or network drive's text holds before its root.
            out_ << fmt("  %c: %-20s flags %04X%-20s DPB %s  root at %u\n", char('A' + i),
                        text(e, CDS_PATH_SIZE).c_str(), flags, words.c_str(), far(fp(ptr_add(e, CDS_DPB))).c_str(),
                        w(ptr_add(e, CDS_ROOT_LENGTH)));
        }
    }

    // The live processes: blocks whose header names the PSP just above it.
    std::vector<uint16_t> live_processes() const
    {
        std::vector<uint16_t> found;
        uint16_t seg = w(lol(uint16_t(-2)));
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = b(far_ptr(seg, MCB_TYPE));
            if (type != MCB_MORE && type != MCB_LAST) break;
            uint16_t owner = w(far_ptr(seg, MCB_OWNER));
            if (owner == seg + 1 && is_psp(owner) && std::find(found.begin(), found.end(), owner) == found.end())
                found.push_back(owner);
            if (type == MCB_LAST) break;
            uint32_t next = uint32_t(seg) + w(far_ptr(seg, MCB_SIZE)) + 1;
            if (next > 0xFFFF) break;
            seg = uint16_t(next);
        }
        if (std::find(found.begin(), found.end(), c_.shell_psp) == found.end() && w(far_ptr(c_.shell_psp, 0)) == 0x20CD)
            found.push_back(c_.shell_psp);
        return found;
    }

    void handles_of(uint16_t psp, FarPtr* table, uint16_t* count) const
    {
        *table = far_ptr(psp, PSP_JFT);
        *count = PSP_JFT_SIZE;
        if (l_.psp_handle_table) {
            *table = fp(far_ptr(psp, PSP_HANDLE_TABLE));
            *count = w(far_ptr(psp, PSP_HANDLE_COUNT));
        }
    }

    // The owner of the block that holds the INT 2Eh handler: the command
    // interpreter's, as systab finds it (0 when no block holds it).
    uint16_t shell_owner() const
    {
        uint16_t target = ptr_seg(fp(far_ptr(0, 0x2E * 4)));
        uint16_t seg = w(lol(uint16_t(-2)));
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = b(far_ptr(seg, MCB_TYPE));
            if (type != MCB_MORE && type != MCB_LAST) break;
            uint16_t size = w(far_ptr(seg, MCB_SIZE));
            if (target >= seg && target <= uint32_t(seg) + size) return w(far_ptr(seg, MCB_OWNER));
            if (type == MCB_LAST || uint32_t(seg) + size + 1 > 0xFFFF) break;
            seg = uint16_t(seg + size + 1);
        }
        return 0;
    }

    // A program's name: its block's (4.0+), else the file of the path after
    // its environment, without the extension.
    std::string program_name(uint16_t psp) const
    {
        if (l_.mcb_names) {
            std::string n = text(far_ptr(uint16_t(psp - 1), MCB_NAME), 8);
            if (!n.empty()) return n;
        }
        uint16_t env = w(far_ptr(psp, PSP_ENV_SEG));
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
        auto aux = find(ptr_add(first_block, SFT_BLOCK_ENTRIES), "AUX");
        auto con = aux ? find(*aux, "CON") : std::nullopt;
        if (!con) return;
        uint16_t apart = uint16_t(ptr_off(*con) - ptr_off(*aux));
        if (apart != size) out_ << fmt("  the AUX and CON names lie %u bytes apart, not %u\n", apart, size);
    }

    void sft()
    {
        FarPtr block = fp(lol(0x04));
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
                if (b(ptr_add(table, h)) != JFT_FREE) in_tables.insert(b(ptr_add(table, h)));
        }
        const uint16_t shell = shell_owner();
        out_ << "  SFN  entry      name          size  attr  mode  flags  handles  owner\n";
        unsigned sfn = 0, used = 0, total = 0;
        for (unsigned n = 0; n < 256 && ptr_off(block) != 0xFFFF; ++n) {
            uint16_t count = w(ptr_add(block, SFT_BLOCK_COUNT));
            out_ << fmt("  block at %s: %u entries\n", far(block).c_str(), count);
            for (uint16_t i = 0; i < count; ++i, ++sfn) {
                FarPtr e = ptr_add(block, uint16_t(SFT_BLOCK_ENTRIES + i * size));
                uint16_t ref = l_.sft_dos2 ? b(e) : w(e);
                if (ref == 0) continue;
                ++used;
                std::string name = fcb_text(ptr_add(e, l_.sft_name));
                uint32_t fsize = dw(ptr_add(e, l_.sft_size));
                uint8_t attr = b(ptr_add(e, l_.sft_attr));
                uint16_t mode = l_.sft_dos2 ? b(ptr_add(e, 1)) : w(ptr_add(e, l_.sft_mode));
                uint16_t flags = l_.sft_dos2 ? b(ptr_add(e, 0x1B)) : w(ptr_add(e, l_.sft_flags));
                std::string owner = "-";
                if (l_.sft_owner) {
                    uint16_t o = w(ptr_add(e, *l_.sft_owner));
                    owner = fmt("%04X (%s)", o, owner_name(o).c_str());
                    // What nobody will close: the shell's orphan, a dead
                    // process's entry; and what a resident program holds.
                    if (ref == 1 && o == shell && shell != 0 && !in_tables.count(sfn))
                        owner += "; orphan of the shell";
                    else if (!is_psp(o) && w(far_ptr(o, 0)) == 0x20CD)
                        owner += "; owner gone";
                    else if (is_psp(o) && o != c_.shell_psp && std::find(live.begin(), live.end(), o) != live.end())
                        owner += "; resident " + program_name(o);
                }
                out_ << fmt("  %3u  %s  %-12s %8lu  %02X    %04X  %04X   %7u  %s\n", sfn, far(e).c_str(), name.c_str(),
                            (unsigned long)fsize, attr, mode, flags, ref, owner.c_str());
            }
            total += count;
            block = fp(ptr_add(block, SFT_BLOCK_NEXT));
        }
        out_ << fmt("  %u of %u entries in use (FILES=%u)\n", used, total, total);
    }

    void subsegments(uint16_t mcb, uint16_t size)
    {
        // 4.0+ system data: a row of typed subsegments filling the block.
        uint16_t seg = uint16_t(mcb + 1), end = uint16_t(mcb + 1 + size);
        static const std::string types = "DEIFXCBLST";
        for (unsigned n = 0; n < 64 && seg < end; ++n) {
            char t = char(b(far_ptr(seg, SUBSEG_TYPE)));
            if (types.find(t) == std::string::npos || w(far_ptr(seg, SUBSEG_START)) != seg + 1) break;
            uint16_t sz = w(far_ptr(seg, SUBSEG_SIZE));
            const char* what = t == 'F' ? "FILES" : t == 'X' ? "FCBS" : t == 'B' ? "BUFFERS" : t == 'L' ? "LASTDRIVE"
                             : t == 'S' ? "STACKS" : t == 'D' ? "device driver" : t == 'E' ? "driver data"
                             : t == 'I' ? "IFS" : t == 'C' ? "EMS buffers" : "drive table";
            out_ << fmt("        %04X  %c %-13s %5u bytes  %s\n", seg, t, what, sz * 16u,
                        text(far_ptr(seg, SUBSEG_NAME), 8).c_str());
            seg = uint16_t(seg + 1 + sz);
        }
    }

    void mcbs()
    {
        uint16_t seg = w(lol(uint16_t(-2)));
        heading(fmt("Memory control blocks, from %04X", seg));
        out_ << "  MCB   type  owner          size          name      holds\n";
        uint16_t env_of_shell = w(far_ptr(c_.shell_psp, PSP_ENV_SEG));
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = b(far_ptr(seg, MCB_TYPE));
            if (type != MCB_MORE && type != MCB_LAST) {
                out_ << fmt("  %04X  chain broken: type byte %02X\n", seg, type);
                return;
            }
            uint16_t owner = w(far_ptr(seg, MCB_OWNER)), size = w(far_ptr(seg, MCB_SIZE));
            std::string name = l_.mcb_names ? text(far_ptr(seg, MCB_NAME), 8) : "";
            std::string holds;
            uint16_t data = uint16_t(seg + 1);
            if (owner == MCB_OWNER_FREE) holds = "free memory";
            else if (owner == MCB_OWNER_DOS) holds = "DOS system data";
            else if (owner == data && is_psp(data)) holds = fmt("program, PSP %04X", data);
            else if (data == env_of_shell || (is_psp(owner) && w(far_ptr(owner, PSP_ENV_SEG)) == data))
                holds = fmt("environment of %04X", owner);
            else holds = fmt("data of %04X", owner);
            std::string who = owner == MCB_OWNER_FREE ? "free" : owner == MCB_OWNER_DOS ? "0008 DOS"
                            : fmt("%04X", owner);
            out_ << fmt("  %04X  %c     %-13s  %04X %7lu  %-8s  %s\n", seg, type, who.c_str(), size,
                        (unsigned long)size * 16, name.c_str(), holds.c_str());
            if (owner == MCB_OWNER_DOS && l_.major >= 4) subsegments(seg, size);
            if (type == MCB_LAST) {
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
        FarPtr block = fp(lol(0x04));
        unsigned index = sfn;
        for (unsigned n = 0; n < 256 && ptr_off(block) != 0xFFFF; ++n) {
            uint16_t count = w(ptr_add(block, SFT_BLOCK_COUNT));
            if (index < count) {
                FarPtr e = ptr_add(block, uint16_t(SFT_BLOCK_ENTRIES + index * l_.sft_entry_size));
                return fcb_text(ptr_add(e, l_.sft_name));
            }
            index -= count;
            block = fp(ptr_add(block, SFT_BLOCK_NEXT));
        }
        return "beyond the table";
    }

    void process(uint16_t psp)
    {
        uint16_t parent = w(far_ptr(psp, PSP_PARENT));
        uint16_t env = w(far_ptr(psp, PSP_ENV_SEG));
        FarPtr table = far_ptr(psp, PSP_JFT);
        uint16_t count = PSP_JFT_SIZE;
        if (l_.psp_handle_table) {
            table = fp(far_ptr(psp, PSP_HANDLE_TABLE));
            count = w(far_ptr(psp, PSP_HANDLE_COUNT));
        }
        out_ << fmt("  PSP %04X%s: parent %04X%s, environment %04X, %u handles at %s, block ends at %04X\n", psp,
                    psp == c_.shell_psp ? " (shell)" : "", parent, parent == psp ? " (itself)" : "", env, count,
                    far(table).c_str(), w(far_ptr(psp, PSP_END_SEG)));
        for (uint16_t h = 0; h < count && h < 255; ++h) {
            uint8_t sfn = b(ptr_add(table, h));
            if (sfn == JFT_FREE) continue;
            out_ << fmt("    handle %2u -> SFT %3u  %s\n", h, sfn, sft_name(sfn).c_str());
        }
        uint8_t tail = b(far_ptr(psp, PSP_TAIL));
        if (tail) out_ << "    command tail \"" << text(far_ptr(psp, PSP_TAIL + 1), tail > 126 ? 126 : tail, false) << "\"\n";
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
        uint16_t seg = w(lol(uint16_t(-2)));
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = b(far_ptr(seg, MCB_TYPE));
            if (type != MCB_MORE && type != MCB_LAST) break;
            uint16_t owner = w(far_ptr(seg, MCB_OWNER));
            if (owner == seg + 1 && is_psp(owner) && seen.insert(owner).second) process(owner);
            if (type == MCB_LAST) break;
            uint32_t next = uint32_t(seg) + w(far_ptr(seg, MCB_SIZE)) + 1;
            if (next > 0xFFFF) break;
            seg = uint16_t(next);
        }
        if (!seen.count(c_.shell_psp)) {
            if (w(far_ptr(c_.shell_psp, 0)) == 0x20CD) process(c_.shell_psp);
            else out_ << fmt("  no PSP at the shell's segment %04X\n", c_.shell_psp);
        }
    }

    std::string block_of(uint16_t s) const
    {
        uint16_t seg = w(lol(uint16_t(-2)));
        for (unsigned n = 0; n < WALK_BOUND; ++n) {
            uint8_t type = b(far_ptr(seg, MCB_TYPE));
            if (type != MCB_MORE && type != MCB_LAST) break;
            uint16_t size = w(far_ptr(seg, MCB_SIZE));
            if (s >= seg && s <= uint32_t(seg) + size) return fmt("block %04X of %s", seg, owner_name(w(far_ptr(seg, MCB_OWNER))).c_str());
            if (type == MCB_LAST) break;
            seg = uint16_t(seg + size + 1);
        }
        if (s >= 0xF000) return "BIOS";
        if (s < w(lol(uint16_t(-2)))) return ptr_seg(c_.list_of_lists) <= s ? "DOS" : "IO.SYS";
        return "";
    }

    void vectors()
    {
        heading("Interrupt vectors 20h-2Fh");
        for (unsigned n = 0x20; n < 0x30; ++n) {
            FarPtr v = fp(far_ptr(0, uint16_t(n * 4)));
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
