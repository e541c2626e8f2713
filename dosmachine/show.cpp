/*
 * Turns a MachineView into the text report. show_machine builds the view and show_view passes it
 * to a Report, which prints the summary and then lets each_table drive the sections. The sections
 * read the view and write to the stream, changing neither the view nor the machine. A chain that
 * ended badly is told from its ChainState after the records that were reached. The three text
 * functions at the end are public, so the same wording can be used outside the report.
 */
#include "dosmachine/show.h"

#include <cstdio>
#include <string>

#include "dosmachine/text.h"
#include "dosmachine/view.h"

namespace dosmachine {

using namespace model;

namespace {

// Keeps references to the view, its config and the stream, so all three must outlive the Report.
// It holds no other state, and a section can therefore be printed without another having run
// before it.
class Report {
public:
    Report(const MachineView& v, std::ostream& out) : v_(v), config_(v.config), out_(out) {}

    void all()
    {
        summary();
        each_table(*this);
    }

private:
    // The table sections are private; friendship is what lets each_table call them on the Report
    // it is given.
    template <class R>
    friend void dosmachine::each_table(R&);

    void heading(const std::string& h) { out_ << "\n" << h << "\n"; }

    void summary()
    {
        out_ << "Machine " << host_text(v_.dir) << "\n";
        out_ << fmt("  MS-DOS %u.%02u, List of Lists at %s, shell PSP %04X, current drive %c:\n", config_.dos_major,
                    config_.dos_minor, far(config_.list_of_lists).c_str(), config_.shell_psp, config_.current_drive);
        // Optional facts get a line only when the configuration holds them.
        if (config_.drive_letters) out_ << fmt("  drive letters reported by function 0Eh: %u\n", *config_.drive_letters);
        if (config_.sft_entry_size) out_ << fmt("  SFT entries of %u bytes\n", *config_.sft_entry_size);
        for (auto& [letter, dir] : config_.drives) out_ << "  " << letter << ": is the directory " << host_text(dir) << "\n";
        out_ << fmt("  BIOS: %u KiB, %u floppy drive%s; single-floppy byte at 0000:0504 = %u\n", v_.bios_kib, v_.floppies,
                    v_.floppies == 1 ? "" : "s",
                    v_.single_floppy);
    }

    void list_of_lists()
    {
        heading("List of Lists at " + far(config_.list_of_lists));
        // The sign is printed apart because %X takes an unsigned value: offset -2 comes out as
        // "-02", offset 16 as "+10".
        for (const LolField& f : v_.lol)
            out_ << fmt("  %s%02X  %-28s %s\n", f.offset < 0 ? "-" : "+", f.offset < 0 ? -f.offset : f.offset,
                        f.label.c_str(), lol_value(v_, f).c_str());
    }

    void devices()
    {
        heading("Device drivers, from NUL");
        for (const DeviceRecord& d : v_.devices) {
            // A block device is shown by its number of units, a character device by its name.
            std::string name = d.character() ? d.name : fmt("%u units", d.units);
            std::string what;
            for (const char* role : device_roles(d.attributes)) what += std::string(" ") + role;
            out_ << fmt("  %s  %-8s  %04X  %s%s\n", far(d.at).c_str(), name.c_str(), d.attributes,
                        d.character() ? "character" : "block", what.c_str());
        }
        // The address is dereferenced unchecked, so whoever fills device_chain must set at along
        // with loops and said.
        if (v_.device_chain.end == ChainState::loops && v_.device_chain.said)
            out_ << fmt("  %s  again: the chain loops\n", far(*v_.device_chain.at).c_str());
    }

    void dpbs()
    {
        // An empty list still gets a heading, which then says so itself.
        heading(v_.dpbs.empty() ? "Drive parameter blocks: none" : "Drive parameter blocks");
        for (const DpbRecord& d : v_.dpbs)
            out_ << fmt("  %s: %s unit %u: %u bytes/sector, %u sectors/cluster, %u clusters (%lu KiB), "
                        "%u FATs of %u sectors, %u root entries, media %02X\n",
                        drive_letter_text(d.drive).c_str(), far(d.at).c_str(), d.unit, d.bytes_per_sector, d.sectors_per_cluster, d.clusters,
                        (unsigned long)d.kib(), d.fat_count, d.fat_sectors, d.root_entries, d.media);
    }

    void cds()
    {
        // Without the table the section vanishes, heading included.
        if (!v_.has_cds) return;
        heading(fmt("Current directory structures: %u of %u bytes at %s", v_.cds_count, v_.layout.cds_entry_size,
                    far(v_.cds_array).c_str()));
        for (const CdsRecord& e : v_.cds) {
            std::string words;
            for (const char* kind : cds_kinds(e.flags)) words += std::string(" ") + kind;
            // Replaces the words rather than adding to them, so an entry with zero flags shows
            // just this remark.
            if (!e.flags) words = " (not in use)";
            // The root length hides what a SUBST or network drive's text holds before its root.
            out_ << fmt("  %s: %-20s flags %04X%-20s DPB %s  root at %u\n", drive_letter_text(e.drive).c_str(), e.path.c_str(), e.flags,
                        words.c_str(), far(e.dpb).c_str(), e.root_length);
        }
    }

    void sft()
    {
        heading(fmt("System file table (entries of %u bytes)", v_.sft_entry_size));
        // Remarks on the entry size come before the column titles, so that they do not stand among
        // the rows.
        sft_entry_sizes();
        out_ << "  SFN  entry      name          size  attr  mode  flags  handles  owner\n";
        sft_blocks();
        sft_chain_end();
        // sft holds entries in use and sft_total counts the slots of the table, so the first
        // number can be far below the second.
        out_ << fmt("  %zu of %u entries in use (FILES=%u)\n", v_.sft.size(), v_.sft_total, v_.sft_total);
    }

    // Where the entry's size is not the version's, and where the first block
    // shows another one (the distance of the AUX and CON names, as systab
    // measures it).
    void sft_entry_sizes()
    {
        const uint16_t size = v_.sft_entry_size, usual = v_.sft_version_entry_size;
        if (size != usual)
            out_ << fmt("  entries of %u bytes, where MS-DOS %u.%02u's have %u\n", size, config_.dos_major, config_.dos_minor, usual);
        // A distance of 0 is not compared, so it gives no remark.
        uint16_t apart = v_.sft_boot_names_apart;
        if (apart != 0 && apart != size) out_ << fmt("  the AUX and CON names lie %u bytes apart, not %u\n", apart, size);
    }

    // Each block, then its entries in use.
    void sft_blocks()
    {
        // Runs on from block to block, so the entries are gone through once. This needs v_.sft in
        // ascending SFN order: a block with first_sfn 0 and count 5 takes SFNs 0 to 4, and the
        // next block goes on from 5. An entry out of order would hold up those after it.
        size_t next = 0;
        for (const SftBlockRecord& b : v_.sft_blocks) {
            out_ << fmt("  block at %s: %u entries\n", far(b.at).c_str(), b.count);
            for (; next < v_.sft.size() && v_.sft[next].sfn < unsigned(b.first_sfn) + b.count; ++next) entry(v_.sft[next]);
        }
    }

    // How the chain of blocks ended, where it did not end well.
    void sft_chain_end()
    {
        if (v_.sft_chain.end == ChainState::loops && v_.sft_chain.said)
            out_ << fmt("  block at %s again: the chain loops\n", far(*v_.sft_chain.at).c_str());
        // Here at names the block whose count took the total past 65535, and sft_past_count is the
        // number shown for it.
        if (v_.sft_chain.end == ChainState::too_many)
            out_ << fmt("  block at %s: %u entries, past the %u a table can have\n", far(*v_.sft_chain.at).c_str(),
                        v_.sft_past_count, 0xFFFFu);
    }

    void entry(const SftRecord& e)
    {
        out_ << fmt("  %3u  %s  %-12s %8lu  %02X    %04X  %04X   %7u  %s\n", e.sfn, far(e.at).c_str(), e.name().c_str(),
                    (unsigned long)e.size, e.attributes, e.mode, e.flags, e.handles, sft_owner_text(e).c_str());
    }

    void mcbs()
    {
        heading(fmt("Memory control blocks, from %04X", v_.first_mcb));
        out_ << "  MCB   type  owner          size          name      holds\n";
        for (const McbRecord& b : v_.mcbs) {
            std::string holds = block_holds_text(b);
            // Two owner values are reserved marks and not segments; other owners are printed as
            // the segment they are.
            std::string who = b.owner == Mcb::OWNER_FREE ? "free" : b.owner == Mcb::OWNER_DOS ? "0008 DOS" : fmt("%04X", b.owner);
            // Sizes are kept in paragraphs of 16 bytes: 0100 is printed with 4096 beside it.
            out_ << fmt("  %04X  %c     %-13s  %04X %7lu  %-8s  %s\n", b.seg, b.type, who.c_str(), b.paragraphs,
                        (unsigned long)b.paragraphs * 16, b.name.c_str(), holds.c_str());
            for (const SubsegmentRecord& s : b.subsegments)
                out_ << fmt("        %04X  %c %-13s %5u bytes  %s\n", s.seg, s.type, s.what, s.paragraphs * 16u, s.name.c_str());
            // A block of type LAST need not be the last record, since upper memory can follow
            // unlinked. The record's address tells the two apart, which works because b is a
            // reference into mcbs. The end counts one paragraph for the header: segment 9000 with
            // 0FFF paragraphs ends at A000.
            if (b.type == Mcb::LAST)
                out_ << fmt(&b == &v_.mcbs.back() ? "  end of memory at %04X\n" : "  end of conventional memory at %04X (upper memory not linked)\n",
                            uint16_t(b.seg + b.paragraphs + 1));
        }
        // A chain may carry no address, so 0 stands in; the value is printed just for the broken
        // and past_memory ends.
        uint16_t at = ptr_seg(v_.mcb_chain.at.value_or(FarPtr{0}));
        if (v_.mcb_chain.end == ChainState::broken)
            out_ << fmt("  %04X  chain broken: type byte %02X\n", at, v_.mcb_broken_type);
        else if (v_.mcb_chain.end == ChainState::past_memory)
            out_ << fmt("  %04X  chain runs past memory\n", at);
        else if (v_.mcb_chain.end == ChainState::loops)
            out_ << "  chain does not end\n";
    }

    void processes()
    {
        heading("Processes");
        // A PSP that is its own parent is marked "(itself)", since following parents would get no
        // further there.
        for (const ProcessRecord& p : v_.processes) {
            out_ << fmt("  PSP %04X%s: parent %04X%s, environment %04X, %u handles at %s, block ends at %04X\n", p.psp,
                        p.shell ? " (shell)" : "", p.parent, p.parent == p.psp ? " (itself)" : "",
                        p.environment, p.handle_count, far(p.handle_table).c_str(), p.end_segment);
            for (const HandleRecord& h : p.handles) out_ << fmt("    handle %2u -> SFT %3u  %s\n", h.handle, h.sfn, h.name.c_str());
            // The tail and the program path are optional, and their lines are left out when
            // absent; an empty tail that is present still prints as "".
            if (p.command_tail) out_ << "    command tail \"" << *p.command_tail << "\"\n";
            for (const std::string& s : p.environment_strings) out_ << "    " << s << "\n";
            if (p.program) out_ << "    program " << *p.program << "\n";
        }
        // Comes after the loop, so processes that were found are listed even when the shell's PSP
        // is not there.
        if (v_.shell_psp_missing) out_ << fmt("  no PSP at the shell's segment %04X\n", config_.shell_psp);
    }

    void vectors()
    {
        heading("Interrupt vectors 20h-2Fh");
        // The interrupt number is used as the index, so vectors must hold at least 48 records, in
        // order from 0.
        for (unsigned n = 0x20; n < 0x30; ++n) {
            const VectorRecord& v = v_.vectors[n];
            out_ << fmt("  %02Xh  %s  %s\n", n, far(v.address).c_str(), v.in.c_str());
        }
    }

    const MachineView& v_;
    const Config& config_;
    std::ostream& out_;
};

}  // namespace

std::string lol_value(const MachineView& v, const LolField& f)
{
    // The kind alone chooses the format. For drive, a stored 3 is passed on as 2, because
    // drive_letter_text counts from 0, and gives "C:". The nul kind ignores the field's value and
    // reads the device header in the view.
    switch (f.kind) {
    case LolField::segment: return fmt("%04X", unsigned(f.value));
    case LolField::far: return far(FarPtr{f.value});
    case LolField::count: return fmt("%u", unsigned(f.value));
    case LolField::byte_count: return fmt("%u bytes", unsigned(f.value));
    case LolField::kib: return fmt("%u KiB", unsigned(f.value));
    // 1 is A:; DOSBox leaves 0, no drive at all.
    case LolField::drive: return f.value == 0 ? "none (0)" : drive_letter_text(uint8_t(f.value - 1)) + ":";
    case LolField::buffers: return fmt("%u,%u", unsigned(f.value), f.value2);
    case LolField::umb: return f.value == 0xFFFF ? std::string("FFFF (none)") : fmt("%04X", unsigned(f.value));
    case LolField::nul:
        return fmt("\"%s\", attribute %04X, next %s", v.nul.name.c_str(), v.nul.attributes, far(v.nul.next).c_str());
    }
    // Reached just for a kind outside the cases above.
    return "";
}

std::string sft_owner_text(const SftRecord& e)
{
    // The owner is optional, and the lines below dereference it, so this test has to come first.
    if (!e.owner) return "-";
    std::string owner = fmt("%04X (%s)", *e.owner, e.owner_is().c_str());
    // What nobody will close: the shell's orphan, a dead process's entry;
    // and what a resident program holds.
    if (e.mark == SftRecord::orphan) owner += "; orphan of the shell";
    else if (e.mark == SftRecord::owner_gone) owner += "; owner gone";
    else if (e.mark == SftRecord::resident) owner += "; resident " + e.program();
    return owner;
}

std::string block_holds_text(const McbRecord& b)
{
    switch (b.use) {
    case BlockUse::free: return "free memory";
    case BlockUse::dos: return "DOS system data";
    // The PSP starts one paragraph after the block's header: a block at 0DED holds PSP 0DEE.
    case BlockUse::program: return fmt("program, PSP %04X", uint16_t(b.seg + 1));
    case BlockUse::environment: return fmt("environment of %04X", b.owner);
    case BlockUse::data: return fmt("data of %04X", b.owner);
    }
    return "";
}

void show_view(const MachineView& view, std::ostream& out) { Report(view, out).all(); }

// The temporary view lives until show_view returns, which is as long as the Report needs its
// references.
void show_machine(const Machine& machine, std::ostream& out) { show_view(view_machine(machine), out); }

}  // namespace dosmachine
