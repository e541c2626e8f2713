// dosmachine check: a machine's tables against what its DOS version itself
// holds, each record read through the model's walkers. A record gets at most
// one finding, so that one damaged field is one line.
#include "dosmachine/check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "records/ownership.h"
#include "dosmachine/blocks.h"
#include "model/chains.h"
#include "model/layout.h"
#include "dosmachine/text.h"

namespace dosmachine {

using namespace model;

namespace {

// The character devices IO.SYS always puts on the chain.
const char* const BOOT_DEVICES[] = {"CON     ", "AUX     ", "PRN     ", "CLOCK$  "};
// What SYSINIT leaves in the first three entries of the file table.
const char* const BOOT_ENTRIES[] = {"AUX        ", "CON        ", "PRN        "};

// One run over one machine. Each pass leaves what it learned in the members at the end, for later
// passes to compare with. The totals start at 0 and are added to, never reset, so one Checker
// serves one call of all().
class Checker {
public:
    // l_ is made from c_, so c_ must stay declared before it: members are initialised in the order
    // of their declaration, whatever the order of this list.
    Checker(const Machine& machine, std::vector<Finding>& findings)
        : m_(machine.memory), c_(machine.config), l_(layout_for(c_.dos_major, c_.dos_minor)),
          out_(findings)
    {
    }

    // The order carries data. devices() gathers the clock and console addresses and the unit count
    // for list_of_lists(), dpbs() the blocks that cds() looks its pointers up in, sft() and mcbs()
    // the entries and processes for psps(). A pass moved ahead of its source would compare with
    // empty sets and report intact tables.
    void all()
    {
        devices();
        list_of_lists();
        dpbs();
        cds();
        sft();
        mcbs();
        psps();
    }

private:
    FarPtr lol(uint16_t offset = 0) const { return ptr_add(c_.list_of_lists, offset); }
    template <class T>
    FarPtr lol_field(Field<T> f) const { return field_at(c_.list_of_lists, f); }

    // Past the bound, one finding says where the report stops.
    void find(FarPtr at, const char* record, std::string text)
    {
        // When MAX_FINDINGS findings are held, the next one is replaced by the notice, which takes
        // the size one past the bound; later ones are dropped. So cut() is true only once
        // something has been left out, not when the bound is just reached.
        if (out_.size() > MAX_FINDINGS) return;
        if (out_.size() == MAX_FINDINGS)
            out_.push_back({at, "report", fmt("more than %u findings: the report is cut here", MAX_FINDINGS)});
        else
            out_.push_back({at, record, std::move(text)});
    }
    bool cut() const { return out_.size() > MAX_FINDINGS; }

    std::string bytes(FarPtr p, uint16_t n) const { return memory_bytes(m_, p, n, false); }

    std::string text(FarPtr p, uint16_t limit) const { return memory_text(m_, p, limit); }

    void chain_end(ChainEnd end, FarPtr at, const char* record, const char* chain)
    {
        if (end != ChainEnd::done) find(at, record, fmt("the %s %s here", chain, chain_end_words(end)));
    }

    // ------------------------------------------------------------ devices

    void devices()
    {
        // The NUL header lies inside the List of Lists and is the head of the device chain. If it
        // is not where the layout puts it, there is nothing to start the walk from, and the sets
        // of devices stay empty.
        FarPtr nul = lol(l_.lol_nul);
        uint16_t attr = m_.peek(nul, DeviceHeader::attributes);
        if (bytes(field_at(nul, DeviceHeader::device_name), 8) != "NUL     " ||
            attr != (DeviceHeader::ATTR_CHAR | DeviceHeader::ATTR_NUL)) {
            find(nul, "List of Lists", "no NUL device header where the version keeps it");
            return;
        }
        FarPtr last = nul;
        Visited visited;
        ChainEnd end = walk_devices(m_, nul, [&](FarPtr d) {
            if (visited.again(d)) return false;   // `last` links back
            last = d;
            uint16_t a = m_.peek(d, DeviceHeader::attributes);
            if (a & DeviceHeader::ATTR_CHAR) {
                std::string name = bytes(field_at(d, DeviceHeader::device_name), 8);
                for (char ch : name)
                    if (uint8_t(ch) < 0x20 || uint8_t(ch) >= 0x7F) {
                        find(d, "device", "a character device whose name is not text");
                        break;
                    }
                names_.insert(name);
                if (a & DeviceHeader::ATTR_CLOCK) clock_devices_.insert(d.raw);
                if (a & DeviceHeader::ATTR_STDIN) console_devices_.insert(d.raw);
            } else {
                // A block driver has a count of units where a character device has its name. The
                // sum is what the List of Lists should count: a driver of 3 units and one of 1
                // make 4 block devices.
                block_units_ += m_.peek(d, DeviceHeader::unit_count);
            }
            return !cut();
        });
        // A walk stopped because the report is cut also comes here as not done, but find() then
        // drops the finding.
        chain_end(visited.end(end), last, "device", "device chain");
        for (const char* name : BOOT_DEVICES)
            if (!names_.count(name)) {
                std::string shown(name);
                shown.erase(shown.find_last_not_of(' ') + 1);
                find(nul, "device", "no " + shown + " device on the chain from NUL");
            }
    }

    // ---------------------------------------------------- List of Lists

    void list_of_lists()
    {
        using L = ListOfLists;
        FarPtr clock = m_.peek(lol(), L::clock_device), con = m_.peek(lol(), L::con_device);
        // Pointers are compared as stored, segment and offset, so another segment:offset pair for
        // the same address does not match.
        if (!clock_devices_.count(clock.raw))
            find(lol_field(L::clock_device), "List of Lists", "CLOCK$ pointer " + far(clock) + " is no clock device of the chain");
        if (!console_devices_.count(con.raw))
            find(lol_field(L::con_device), "List of Lists", "CON pointer " + far(con) + " is no console device of the chain");
        uint8_t block_devices = m_.peek(lol(), l_.lol_block_devices);
        if (block_devices != block_units_)
            find(lol_field(l_.lol_block_devices), "List of Lists",
                 fmt("%u block devices, where the block drivers have %u units", block_devices, block_units_));
        // The count is optional in the layout, and is tested before it is dereferenced. More
        // letters than block devices are in order; fewer would leave a device without a letter.
        if (l_.lol_cds_count && m_.peek(lol(), *l_.lol_cds_count) < block_devices)
            find(lol_field(*l_.lol_cds_count), "List of Lists",
                 fmt("%u drive letters, fewer than the %u block devices", m_.peek(lol(), *l_.lol_cds_count), block_devices));
    }

    // ------------------------------------------------------------- DPBs

    void dpbs()
    {
        FarPtr first = m_.peek(lol(), ListOfLists::first_dpb);
        if (ptr_ends_chain(first) || first.raw == 0) {
            find(lol_field(ListOfLists::first_dpb), "List of Lists", "no drive parameter block chain (first DPB " + far(first) + ")");
            return;
        }
        uint8_t drive = 0;
        FarPtr last = first;
        Visited visited;
        ChainEnd end = walk_dpbs(m_, first, l_.dpb_next, [&](FarPtr d) {
            if (visited.again(d)) return false;   // `last` links back
            last = d;
            // DPBs are chained in drive order, so the position in the chain tells which drive each
            // one must name: the third block has to say 2, drive C:.
            uint8_t says = m_.peek(d, Dpb::drive);
            if (says != drive) {
                find(d, "DPB", fmt("drive %s: where the chain's %u%s block is drive %s:", drive_letter_text(says).c_str(), drive + 1,
                                   drive == 0 ? "st" : drive == 1 ? "nd" : drive == 2 ? "rd" : "th",
                                   drive_letter_text(drive).c_str()));
                // One block out of place would put all the following ones out of step too, so the
                // walk ends with this single finding.
                return false;
            }
            dpbs_.insert(d.raw);
            ++drive;
            return true;
        });
        end = visited.end(end);
        // Stopped means that the drive mismatch has been reported already. The count below is
        // compared only for a chain walked to its end, since a partial count would be wrong for
        // the same reason.
        if (end != ChainEnd::stopped) chain_end(end, last, "DPB", "drive parameter block chain");
        if (end == ChainEnd::done && drive != m_.peek(lol(), l_.lol_block_devices))
            find(first, "DPB", fmt("the chain has %u blocks, the List of Lists counts %u block devices", drive,
                                   m_.peek(lol(), l_.lol_block_devices)));
    }

    // -------------------------------------------------------------- CDS

    void cds()
    {
        if (!l_.lol_cds) return;
        FarPtr array = m_.peek(lol(), *l_.lol_cds);
        if (ptr_is_no_table(array)) {
            find(lol_field(*l_.lol_cds), "List of Lists", "no current directory structures");
            return;
        }
        uint8_t count = m_.peek(lol(), *l_.lol_cds_count);
        // Zero-based, as the structures are: C: is 2, so a table of 2 structures (A: and B:) does
        // not reach it.
        uint8_t current = uint8_t(c_.current_drive - 'A');
        if (current >= count)
            find(lol_field(*l_.lol_cds_count), "List of Lists",
                 fmt("%u current directory structure%s, and the current drive is %c:", count, count == 1 ? "" : "s",
                     c_.current_drive));
        unsigned joined = 0;
        walk_cds(m_, lol(), l_, [&](uint8_t drive, FarPtr e) {
            // Joined drives are counted for every structure, whether or not its entry gave a
            // finding, so that the total can be compared with the one DOS keeps.
            cds_entry(drive, e, drive == current);
            if (m_.peek(e, CdsEntry::drive_flags) & CDS_JOIN) ++joined;
            return true;
        });
        if (l_.lol_joined && m_.peek(lol(), *l_.lol_joined) != joined)
            find(lol_field(*l_.lol_joined), "List of Lists",
                 fmt("%u JOINed drives, where the structures have %u", m_.peek(lol(), *l_.lol_joined), joined));
    }

    // The tests go from the flags to the path, the root length and the DPB, each relying on those
    // before it. The first that fails returns, which keeps an entry to one finding.
    void cds_entry(uint8_t drive, FarPtr e, bool current)
    {
        const char letter = char('A' + drive);
        uint16_t flags = m_.peek(e, CdsEntry::drive_flags);
        std::string path = memory_bytes(m_, e, CdsEntry::current_path.length);
        const std::string shown = "\"" + dos_text(path) + "\"";
        uint16_t root = m_.peek(e, CdsEntry::root_length);
        auto say = [&](std::string what) { find(e, "CDS", drive_letter_text(drive) + ": " + what); };
        // Network drives come first because their paths begin with two backslashes and would fail
        // the drive letter test below.
        if (flags & CDS_NETWORK) {
            if (path.compare(0, 2, "\\\\") != 0) return say("network path " + shown + " does not begin with \\\\");
            if (root > path.size()) return say(fmt("root length %u past the path ", root) + shown);
            return;
        }
        bool lettered = path.size() >= 3 && path[1] == ':' && path[2] == '\\' && path[0] >= 'A' && path[0] <= 'Z';
        if (!lettered) return say("path " + shown + " has no drive letter");
        // A SUBST or JOIN drive holds a path on another drive, so its letter may differ from the
        // entry's own.
        bool mapped = flags & (CDS_SUBST | CDS_JOIN);
        if (!mapped && path[0] != letter) return say("path " + shown + " is not of drive " + drive_letter_text(drive) + ":");
        // The root length counts the characters of the path that stay fixed as the root. For "C:\"
        // it is 2, the drive and its colon; for a drive substituted for C:\WORK it is 7, the whole
        // path. A value below 2 would cut into the drive letter.
        if (root < 2 || root > path.size()) return say(fmt("root length %u, not within the path ", root) + shown);
        if (flags & CDS_PHYSICAL) {
            FarPtr dpb = m_.peek(e, CdsEntry::dpb);
            if (!dpbs_.count(dpb.raw)) return say("DPB pointer " + far(dpb) + " is not on the chain");
        } else if (current) {
            // A letter that is not physical is simply unused, which is normal except for the drive
            // the machine is on.
            return say(fmt("the current drive is not in use (flags %04X)", flags));
        }
    }

    // -------------------------------------------------------------- SFT

    bool named(FarPtr e) const
    {
        // The first byte alone decides: a blank, a control byte or a byte from 7Fh up means no
        // name.
        uint8_t c = m_.peek8(field_at(e, l_.sft_name));
        return c > 0x20 && c < 0x7F;
    }

    // The entry size the boot entries show: how far apart the AUX and CON
    // names lie in the first block. Entries of another size than the
    // version's cannot be read as the version lays them out.
    void sft_entry_size(FarPtr first)
    {
        uint16_t apart = boot_entry_distance(m_, first);
        // Zero means that a name was not found. That is left to sft_entry(), which checks each
        // boot entry by itself.
        if (apart == 0 || apart == l_.sft_entry_size) return;
        find(first, "SFT", fmt("entries of %u bytes (the AUX and CON names lie so far apart), where MS-DOS %u.%02u's have %u",
                               apart, c_.dos_major, c_.dos_minor, l_.sft_entry_size));
        sft_unreadable_ = true;
    }

    void sft()
    {
        FarPtr first = m_.peek(lol(), ListOfLists::first_sft_block);
        const uint16_t size = l_.sft_entry_size;
        // Has to run before the walk, which reads no entries once sft_unreadable_ is set.
        sft_entry_size(first);
        FarPtr last = first;
        Visited visited;
        ChainEnd end = walk_sft_blocks(m_, first, [&](FarPtr block, uint16_t count) {
            if (visited.again(block)) return false;   // `last` links back
            last = block;
            // The sum is formed in a wider type than sft_total_, so it cannot wrap: 65530 and 10
            // make 65540, which is past the limit. The block is refused before its entries are
            // added.
            if (sft_total_ + count > MAX_SFT_ENTRIES) {
                find(block, "SFT", fmt("its %u entries run past the %u a table can have", count, MAX_SFT_ENTRIES));
                return false;
            }
            FarPtr next = m_.peek(block, SftBlock::next_block);
            // The bytes the block claims, header included: 5 entries of 59 bytes after a 6-byte
            // header take 301. Linear addresses are compared because the two blocks may have
            // different segments. A next block at a lower address is no overrun.
            uint32_t begin = ptr_linear(block), after = begin + SftBlock::entries + uint32_t(count) * size;
            bool overruns = !ptr_ends_chain(next) && ptr_linear(next) > begin && ptr_linear(next) < after;
            if (count == 0) find(block, "SFT", "a block of no entries");
            if (overruns) find(block, "SFT", fmt("its %u entries run past the next block at %s", count, far(next).c_str()));
            // Of a block that runs into the next only the boot entries are
            // read: the rest is other tables' bytes.
            for (uint16_t i = 0; i < count && !sft_unreadable_ && (!overruns || sft_total_ + i < 3); ++i)
                sft_entry(uint16_t(sft_total_ + i), SftBlock::entry(block, i, size));
            // Entries that were not read are counted as well, so that later indexes stay right and
            // psps() can still tell a handle past the end of the table.
            sft_total_ = uint16_t(sft_total_ + count);
            return !cut();
        });
        // Stopped past the entries a table can have, or at the report's
        // bound: that is said already.
        end = visited.end(end);
        if (end != ChainEnd::stopped) chain_end(end, last, "SFT", "system file table chain");
    }

    void sft_entry(uint16_t index, FarPtr e)
    {
        // DOS 2 entries have a record of their own, so the reference count is read through the
        // field of the version's layout.
        uint16_t ref = l_.sft_dos2 ? m_.peek(e, Sft2Entry::ref_count) : m_.peek(e, SftEntry::ref_count);
        if (ref != 0) open_entries_.insert(index);
        // SYSINIT opened the boot entries as the current process.
        if (index == 0 && l_.sft_owner) sysinit_psp_ = m_.peek(e, *l_.sft_owner);
        // Boot entries are judged by name alone, open or not, and return here so that none gets a
        // second finding.
        if (index < 3) {
            std::string name = bytes(field_at(e, l_.sft_name), FCB_NAME_LENGTH);
            if (name != BOOT_ENTRIES[index])
                find(e, "SFT", fmt("entry %u holds %s where DOS opens %.3s at boot", index,
                                   named(e) ? ("\"" + text(field_at(e, l_.sft_name), FCB_NAME_LENGTH) + "\"").c_str() : "no name",
                                   BOOT_ENTRIES[index]));
            return;
        }
        // An entry with a count of FFFFh is in open_entries_, but is not required to have a name.
        if (ref != 0 && ref != 0xFFFF && !named(e)) find(e, "SFT", fmt("entry %u is open and has no name", index));
    }

    // ------------------------------------------------- memory blocks

    void mcbs()
    {
        // The walk is given the address of `at` and leaves there the segment it ended on, which
        // the findings below point to.
        uint16_t first = m_.peek(lol(), ListOfLists::first_mcb_seg), at = first;
        uint16_t upper = upper_memory_head(m_, c_.list_of_lists, c_.dos_major);
        // Where conventional memory's blocks end: at the block that links
        // upper memory in, when there is one (DOS keeps the last paragraph
        // for it), else at the chain's own end.
        uint32_t conventional_end = 0;
        ChainEnd end = walk_mcbs_with_upper(m_, first, upper, [&](const McbBlock& b) {
            if (b.owner != Mcb::OWNER_FREE && b.owner != Mcb::OWNER_DOS &&
                m_.peek(segment_record(b.owner), Psp::int20_opcode) != Psp::INT20)
                find(segment_record(b.seg), "memory block", fmt("owner %04X is not a PSP", b.owner));
            // A block that owns itself and begins with a PSP is a process. psps() checks those
            // gathered here, even when the chain turns out to be broken further on.
            if (b.owner == b.data() && ::is_psp(m_, b.data())) processes_.push_back(b.data());
            // Set once, by whichever comes first, so that upper memory blocks do not move it. A
            // last block at 9000h of 0FFFh paragraphs ends at 9000h + 0FFFh + 1 = A000h. The
            // 32-bit sum lets an end at 10000h stay apart from 0, which means not yet found.
            if (!conventional_end && (b.seg == upper || b.last())) conventional_end = b.seg == upper ? b.seg : uint32_t(b.seg) + b.size + 1;
            return true;
        }, &at);
        if (end != ChainEnd::done) {
            if (end == ChainEnd::broken)
                find(segment_record(at), "memory block",
                     fmt("the chain is broken here: type byte %02X, not M or Z", m_.peek(segment_record(at), Mcb::mcb_type)));
            else
                find(segment_record(at), "memory block", fmt("the chain %s here", chain_end_words(end)));
            // Without a complete chain its end says nothing about the size of memory, so the
            // comparison with the BIOS is left out.
            return;
        }
        unsigned kib = m_.peek(LowMemory::bios_data, LowMemory::memory_kib);
        // A KiB is 64 paragraphs: 640 KiB end at segment A000h. The block that links upper memory
        // in must then lie at 9FFFh.
        uint32_t bios_end = uint32_t(kib) * 64;
        if (upper != NO_UPPER_MEMORY) {
            if (upper + 1u != bios_end)
                find(lol_field(ListOfLists::first_umb_seg), "List of Lists",
                     fmt("upper memory is linked in at %04X, not at the last paragraph of the BIOS's %u KiB (%04lX)",
                         upper, kib, (unsigned long)(bios_end - 1)));
            else if (conventional_end != upper)
                find(segment_record(uint16_t(at)), "memory block",
                     fmt("conventional memory ends at %04lX, not at the block that links upper memory in (%04X)",
                         (unsigned long)conventional_end, upper));
        } else if (conventional_end != bios_end) {
            find(segment_record(uint16_t(at)), "memory block",
                 fmt("memory ends at %04lX, where the BIOS has %u KiB (%04lX)", (unsigned long)conventional_end, kib,
                     (unsigned long)bios_end));
        }
    }

    // ------------------------------------------------------------- PSPs

    void psps()
    {
        FarPtr shell = segment_record(c_.shell_psp);
        if (m_.peek(shell, Psp::int20_opcode) != Psp::INT20) {
            find(shell, "PSP", "no PSP at the shell's segment (no INT 20h)");
        } else if (std::find(processes_.begin(), processes_.end(), c_.shell_psp) == processes_.end()) {
            find(shell, "PSP", "the shell's PSP lies in no block of the memory chain");
            // Added by hand so that its parent and handles are checked like those of the processes
            // found in the chain.
            processes_.push_back(c_.shell_psp);
        }
        for (uint16_t psp : processes_)
            if (!cut()) process(psp);
    }

    // From 4.0 on SYSINIT loads the programs of CONFIG.SYS's INSTALL= as its
    // own children: their parent is SYSINIT's PSP, at the top of memory
    // where the shell's transient part has since overwritten it, the owner
    // DOS wrote in the boot entries.
    bool installed_by_sysinit(uint16_t parent) const
    {
        // sysinit_psp_ comes from the first file table entry, so sft() has to run before. It stays
        // 0 where the layout has no owner field, and then no parent is excused.
        return c_.dos_major >= 4 && sysinit_psp_ != 0 && parent == sysinit_psp_;
    }

    void process(uint16_t psp)
    {
        FarPtr p = segment_record(psp);
        if (m_.peek(p, Psp::int20_opcode) != Psp::INT20) return;
        uint16_t parent = m_.peek(p, Psp::parent_psp);
        // A shell that is its own parent passes, since its own PSP begins with INT 20h.
        if (m_.peek(segment_record(parent), Psp::int20_opcode) != Psp::INT20 && !installed_by_sysinit(parent))
            return find(p, "PSP", fmt("parent %04X is not a PSP", parent));
        FarPtr table = field_at(p, Psp::default_handles);
        uint16_t count = Psp::default_handles.length;
        if (l_.psp_handle_table) {
            table = m_.peek(p, Psp::handle_table);
            count = m_.peek(p, Psp::handle_count);
            // The range keeps a damaged count from sending the loop below through unrelated
            // memory, with a finding for every byte.
            if (count == 0 || count > 255) return find(p, "PSP", fmt("a handle table of %u handles", count));
        }
        for (uint16_t h = 0; h < count; ++h) {
            uint8_t sfn = m_.peek8(ptr_add(table, h));
            if (sfn == HANDLE_NOT_OPEN) continue;
            // Indexes start at 0, so in a table of 8 entries SFT 7 is the last and 8 is past the
            // end. The first bad handle ends the check of this process.
            if (sfn >= sft_total_)
                return find(p, "PSP", fmt("handle %u refers to SFT %u, past the table's %u entries", h, sfn, sft_total_));
            // When the entries could not be read, open_entries_ is empty and would make every
            // handle look wrong, so this test is skipped.
            if (!open_entries_.count(sfn) && !sft_unreadable_)
                return find(p, "PSP", fmt("handle %u refers to SFT %u, which is not open", h, sfn));
        }
    }

    // References into the machine that was passed in, which must outlive the Checker.
    const Memory& m_;
    const Config& c_;
    Layout l_;
    std::vector<Finding>& out_;
    std::set<std::string> names_;
    std::set<uint32_t> clock_devices_, console_devices_, dpbs_;
    // Units of the block drivers on the device chain, added up by devices().
    unsigned block_units_ = 0;
    uint16_t sft_total_ = 0;
    uint16_t sysinit_psp_ = 0;   // the owner of the first boot entry
    bool sft_unreadable_ = false;   // entries of another size than the version's
    // SFT indexes whose reference count is not zero.
    std::set<uint16_t> open_entries_;
    std::vector<uint16_t> processes_;
};

}  // namespace

// The findings stand in the order of the passes, not of their addresses. There are at most
// MAX_FINDINGS of them and the notice; an empty vector means that no check failed.
std::vector<Finding> check_machine(const Machine& machine)
{
    std::vector<Finding> findings;
    Checker(machine, findings).all();
    return findings;
}

std::string address_text(FarPtr p) { return far(p); }

std::string finding_line(const Finding& f) { return far(f.at) + "  " + f.record + ": " + f.text; }

}  // namespace dosmachine
