/*
 * Turns the DOS structures in a memory image into a flat list of labelled text values, and finds
 * where two such lists differ. Lister follows the chains that start at the List of Lists, then the
 * memory blocks, the shell's PSP and the interrupt vectors; it renders most pointers through
 * Places, so that two machines which load things at different segments still give equal text. The
 * labels tie the stages together: compare_fields pairs the values of both machines by label,
 * unexplained drops the differences whose label begins as an allowed one does, and describe prints
 * the rest. Rewording a label here therefore also changes which allowances match it.
 */
#include "tests/realdos/compare_fields.h"

#include <map>

#include "dosmachine/text.h"
#include "model/chains.h"
#include "tests/realdos/field_places.h"

namespace realdos {

namespace {

using model::Memory;

// Two digits a byte with a blank before each but the first, so bytes CDh 20h give "CD 20"; n = 0
// gives an empty string.
std::string hex_bytes(const Memory& m, FarPtr p, uint16_t n)
{
    std::string s;
    for (uint16_t i = 0; i < n; ++i) s += fmt(i ? " %02X" : "%02X", m.peek8(ptr_add(p, i)));
    return s;
}

// Holds references to the memory and the config, which must outlive it; machine_fields uses it as
// a temporary within one expression. The parts share only out_, and none reads what another has
// added.
class Lister {
public:
    Lister(const Memory& m, const model::Config& c) : m_(m), c_(c), p_(m, c) {}

    // Meant for one call per object: out_ is not cleared, so a second call would list every field
    // twice. The order of the calls sets only the order of the report.
    std::vector<FieldValue> run()
    {
        list_of_lists();
        devices();
        sft();
        cds();
        dpbs();
        buffers();
        memory_blocks();
        shell();
        vectors();
        return out_;
    }

private:
    // The field name is the key compare_fields looks up, so it has to be unique within a machine;
    // of two equal names in the real list, only the last value would be compared.
    void add(const std::string& field, const std::string& value) { out_.push_back({field, value}); }
    // Prints the raw word, for values that mean the same wherever DOS lies. Segments and far
    // pointers go through p_.segment, p_.data or p_.code instead, or they would differ with every
    // change of load address.
    std::string w(FarPtr p) const { return fmt("%04X", m_.peek16(p)); }
    std::string b(FarPtr p) const { return fmt("%02X", m_.peek8(p)); }

    void list_of_lists()
    {
        using L = ListOfLists;
        const model::Layout& l = p_.layout();
        FarPtr lol = p_.lol();
        add("DOS version", fmt("%u.%02u", c_.dos_major, c_.dos_minor));
        add("current drive", std::string(1, c_.current_drive));
        // Only the offset is kept: the segment depends on where DOS was loaded, while the offset
        // within it is worth comparing.
        add("List of Lists", fmt("DOS:%04X", ptr_off(lol)));
        // The fields labelled -22 to -04 lie before the table. As a uint16_t, 22h below is FFDEh,
        // so the addition has to wrap within the segment to land there.
        auto at = [&](uint16_t o) { return ptr_add(lol, uint16_t(o)); };
        add("LoL -22 data version", w(at(L::data_version.offset)));
        add("LoL -20 signature", text_at(m_, at(L::data_signature.offset), 4));
        add("LoL -18 OEM handler", p_.data(m_.peek_far(at(L::oem_handler.offset))));
        add("LoL -12 sharing retry count", w(at(L::share_retry_count.offset)));
        add("LoL -10 sharing retry delay", w(at(L::share_retry_delay.offset)));
        add("LoL -08 current disk buffer", p_.data(m_.peek_far(at(L::current_buffer.offset))));
        add("LoL -04 unread CON input", w(at(L::unread_con_input.offset)));
        add("LoL -02 first MCB", p_.segment(m_.peek(lol, L::first_mcb_seg)));
        add("LoL +00 first DPB", p_.data(m_.peek(lol, L::first_dpb)));
        add("LoL +04 first SFT block", p_.data(m_.peek(lol, L::first_sft_block)));
        add("LoL +08 CLOCK$", p_.data(m_.peek(lol, L::clock_device)));
        add("LoL +0C CON", p_.data(m_.peek(lol, L::con_device)));
        add("LoL +10 largest sector", w(field_at(lol, l.lol_max_sector)));
        add("LoL +12 disk buffer information", p_.data(m_.peek(lol, l.lol_buffers)));
        if (l.lol_cds) add("LoL +16 CDS array", p_.data(m_.peek(lol, *l.lol_cds)));
        // This one test guards both dereferences below, so a layout that sets lol_fcbs must set
        // lol_fcb_keep as well. Where a version lacks a field, it is left out of the list, not
        // given a placeholder value.
        if (l.lol_fcbs) {
            add("LoL +1A FCB table", p_.data(m_.peek(lol, *l.lol_fcbs)));
            add("LoL +1E FCBs kept", w(field_at(lol, *l.lol_fcb_keep)));
        }
        add("LoL +20 block devices", b(field_at(lol, l.lol_block_devices)));
        if (l.lol_cds_count) add("LoL +21 CDS count", b(field_at(lol, *l.lol_cds_count)));
        if (l.lol_joined) add("LoL +34 JOINed drives", b(field_at(lol, *l.lol_joined)));
        if (c_.dos_major == 4) {
            // A near pointer into DOS's segment. When it lands on the end of the DPBs it is
            // reported as that, because the bare offset would move with their number. The test is
            // on linear addresses, since one byte has many segment:offset forms: 0050:0010 and
            // 0051:0000 are both 00510h.
            uint16_t names = m_.peek16(at(0x35));
            add("LoL +35 special names", far_ptr(p_.dos_seg(), names).raw && ptr_linear(far_ptr(p_.dos_seg(), names)) == p_.dpbs_end()
                                             ? std::string("DOS: right after the DPBs")
                                             : fmt("DOS:%04X", names));
            FarPtr ifs = m_.peek_far(at(0x37));
            add("LoL +37 IFS utility routine", ifs.raw ? p_.code(ifs) : "0000:0000");
            add("LoL +3B IFS drivers", p_.data(m_.peek_far(at(0x3B))));
        }
        if (c_.dos_major >= 4) {
            add("LoL +3F buffers", w(field_at(lol, L::buffers_count)));
            add("LoL +41 look-ahead buffers", w(field_at(lol, L::lookahead_buffers)));
            add("LoL +43 boot drive", b(field_at(lol, L::boot_drive)));
            add("LoL +44 DWORD moves", b(field_at(lol, L::dword_moves)));
            add("LoL +45 extended memory KiB", w(field_at(lol, L::extended_memory_kib)));
        }
    }

    // Devices are numbered by their place in the chain, counting from the NUL header inside the
    // List of Lists. One more driver on one machine shifts the number of each device behind it,
    // and those then show as differences too.
    void devices()
    {
        unsigned n = 0;
        model::walk_devices(m_, ptr_add(p_.lol(), p_.layout().lol_nul), [&](FarPtr d) {
            std::string f = fmt("device %u", n++);
            uint16_t attr = m_.peek(d, DeviceHeader::attributes);
            add(f + " attributes", fmt("%04X", attr));
            // The character bit decides what the bytes after the header's entry points are: a
            // name, or for a block device its count of units. The label follows the choice, so a
            // device of another kind on the other machine gives two differences, each with
            // "(none)" on one side.
            if (attr & DeviceHeader::ATTR_CHAR) add(f + " name", text_at(m_, field_at(d, DeviceHeader::device_name), 8));
            else add(f + " units", b(field_at(d, DeviceHeader::unit_count)));
            add(f + " next", p_.data(m_.peek(d, DeviceHeader::next_device)));
            return true;
        });
    }

    void sft_entry(const std::string& f, FarPtr e)
    {
        const model::Layout& l = p_.layout();
        // An entry without handles is reduced to the one word "free", so that whatever an earlier
        // file left in its bytes is not compared.
        uint16_t ref = m_.peek(e, SftEntry::ref_count);
        if (ref == 0) {
            add(f, "free");
            return;
        }
        std::string name = text_at(m_, field_at(e, l.sft_name), FCB_NAME_LENGTH);
        // The label carries the name up to its first blank: "TSR     LOG" gives "SFT 3 TSR", the
        // form the allowed differences are written in. A name that fills all 11 characters has no
        // blank, and substr then takes the whole of it. If the two machines hold different files
        // in one entry, none of its labels pair up.
        std::string g = f + " " + name.substr(0, name.find(' '));
        FarPtr device = m_.peek(e, SftEntry::device);
        bool is_device = m_.peek(e, SftEntry::flags) & SftEntry::FLAG_DEVICE;
        add(g + " +00 handles", fmt("%u", ref));
        add(g + " +02 mode", w(field_at(e, SftEntry::open_mode)));
        add(g + " +04 attribute", b(field_at(e, SftEntry::file_attr)));
        add(g + " +05 flags", w(field_at(e, SftEntry::flags)));
        add(g + " +07 device or DPB", p_.data(device));
        uint16_t first = m_.peek(e, SftEntry::first_cluster);
        // For a device this word can hold the offset of its header, which moves with the driver.
        // With the device at 0070:0028 a word of 0028h is reported as words; any other value, or a
        // file's cluster, stays a number.
        add(g + " +0B first cluster", is_device && first == ptr_off(device) ? "offset of its device" : fmt("%04X", first));
        add(g + " +0D time", w(field_at(e, SftEntry::file_time)));
        add(g + " +0F date", w(field_at(e, SftEntry::file_date)));
        add(g + " +11 size", fmt("%08X", m_.peek(e, SftEntry::file_size)));
        add(g + " +15 position", fmt("%08X", m_.peek(e, SftEntry::position)));
        add(g + " +19 relative cluster", w(field_at(e, SftEntry::relative_cluster)));
        add(g + " +1B directory sector", fmt("%08X", m_.peek(e, SftEntry::dir_sector_v4)));
        add(g + " +1F directory entry", b(field_at(e, SftEntry::dir_index)));
        add(g + " +20 name", name);
        add(g + " +2B sharing chain", p_.data(m_.peek(e, SftEntry::share_prev)));
        add(g + " +2F machine", w(field_at(e, SftEntry::machine)));
        add(g + " +31 owner", p_.segment(m_.peek(e, SftEntry::owner_psp)));
        add(g + " +33 sharing record", w(field_at(e, SftEntry::share_record)));
        if (l.sft_last_cluster) add(g + " +35 last cluster", w(field_at(e, *l.sft_last_cluster)));
    }

    void sft()
    {
        const model::Layout& l = p_.layout();
        // index runs on across the blocks while n counts them: after a first block of 5 entries,
        // the second block starts at SFT 5, which is the system file number DOS would use.
        unsigned n = 0, index = 0;
        model::walk_sft_blocks(m_, m_.peek(p_.lol(), ListOfLists::first_sft_block), [&](FarPtr block, uint16_t count) {
            std::string f = fmt("SFT block %u", n++);
            add(f + " entries", fmt("%u", count));
            FarPtr next = m_.peek(block, SftBlock::next_block);
            add(f + " next", p_.data(next));
            // The segment word of the last link, which DOS leaves as it found it.
            if (ptr_ends_chain(next)) add(f + " end segment", fmt("%04X", ptr_seg(next)));
            for (uint16_t i = 0; i < count; ++i) sft_entry(fmt("SFT %u", index++), SftBlock::entry(block, i, l.sft_entry_size));
            return true;
        });
        if (!l.lol_fcbs) return;
        // The FCB table is laid out as an SFT block, with the same header and entry size, so the
        // same accessors read it.
        FarPtr fcbs = m_.peek(p_.lol(), *l.lol_fcbs);
        uint16_t count = m_.peek(fcbs, SftBlock::entry_count);
        add("FCB table entries", fmt("%u", count));
        add("FCB table next", p_.data(m_.peek(fcbs, SftBlock::next_block)));
        // At most 16 entries are listed; a larger count shows only in "FCB table entries".
        // Allowances match by prefix, so one for "FCB 1" covers "FCB 10 bytes" to "FCB 15 bytes"
        // as well.
        for (uint16_t i = 0; i < count && i < 16; ++i)
            add(fmt("FCB %u bytes", i), hex_bytes(m_, SftBlock::entry(fcbs, i, l.sft_entry_size), l.sft_entry_size));
    }

    void cds()
    {
        model::walk_cds(m_, p_.lol(), p_.layout(), [&](uint8_t d, FarPtr e) {
            std::string f = fmt("CDS %c:", 'A' + d);
            add(f + " +00 path", text_at(m_, e, CdsEntry::current_path.length));
            add(f + " +43 flags", w(field_at(e, CdsEntry::drive_flags)));
            add(f + " +45 DPB", p_.data(m_.peek(e, CdsEntry::dpb)));
            add(f + " +49 directory cluster", w(field_at(e, CdsEntry::dir_cluster)));
            add(f + " +4B", w(field_at(e, CdsEntry::reserved_4b)));
            add(f + " +4D user word", w(field_at(e, CdsEntry::user_word)));
            add(f + " +4F root length", w(field_at(e, CdsEntry::root_length)));
            // An entry is 51h bytes long in DOS 3 and 58h from DOS 4 on. Reading these 7 bytes in
            // an older version would run into the next drive's entry.
            if (c_.dos_major >= 4) add(f + " +51..57", hex_bytes(m_, ptr_add(e, 0x51), 7));
            return true;
        });
    }

    void dpbs()
    {
        const model::Layout& l = p_.layout();
        model::walk_dpbs(m_, m_.peek(p_.lol(), ListOfLists::first_dpb), l.dpb_next, [&](FarPtr d) {
            // The letter comes from the drive number in the block, 0 being A:, and not from its
            // place in the chain.
            std::string f = fmt("DPB %c:", 'A' + m_.peek(d, Dpb::drive));
            add(f + " +01 unit", b(field_at(d, Dpb::unit)));
            add(f + " +02 bytes per sector", w(field_at(d, Dpb::bytes_per_sector)));
            add(f + " +04 highest sector in cluster", b(field_at(d, Dpb::highest_sector)));
            add(f + " +05 cluster shift", b(field_at(d, Dpb::cluster_shift)));
            add(f + " +06 reserved sectors", w(field_at(d, Dpb::reserved_sectors)));
            add(f + " +08 FATs", b(field_at(d, Dpb::fat_count)));
            add(f + " +09 root entries", w(field_at(d, Dpb::root_entries)));
            add(f + " +0B first data sector", w(field_at(d, Dpb::first_data_sector)));
            add(f + " +0D highest cluster", w(field_at(d, Dpb::highest_cluster)));
            // A byte before DOS 4 and a word from then on, which pushes the fields behind it up by
            // one: the directory sector moves from +10h to +11h. That is why the offsets below
            // come from the layout and their labels name none.
            add(f + " +0F sectors per FAT", l.dpb_fat_size_word ? w(field_at(d, Dpb::fat_sectors_v4)) : b(field_at(d, Dpb::fat_sectors_v3)));
            add(f + " directory sector", w(field_at(d, l.dpb_dir_sector)));
            add(f + " device", p_.data(m_.peek(d, l.dpb_device)));
            add(f + " media", b(field_at(d, l.dpb_media)));
            add(f + " access flag", b(field_at(d, l.dpb_access)));
            add(f + " next", p_.data(m_.peek(d, l.dpb_next)));
            if (l.dpb_free_start) add(f + " free-search start", w(field_at(d, *l.dpb_free_start)));
            if (l.dpb_free_count) add(f + " free clusters", w(field_at(d, *l.dpb_free_count)));
            return true;
        });
    }

    void buffers()
    {
        // The structures read below have this form in DOS 4 alone, so for other versions no buffer
        // field is listed.
        if (c_.dos_major != 4) return;
        FarPtr info = m_.peek(p_.lol(), p_.layout().lol_buffers);
        FarPtr hash = m_.peek(info, BufferInfo4::hash_table);
        add("buffer information +00 hash table", p_.data(hash));
        add("buffer information +04 hash entries", w(field_at(info, BufferInfo4::hash_count)));
        add("buffer information +06..0B", hex_bytes(m_, ptr_add(info, 6), 6));
        add("buffer information +0C EMS", b(field_at(info, BufferInfo4::ems_flag)));
        add("buffer information +0D..0F", hex_bytes(m_, ptr_add(info, 0x0D), 3));
        // hash points at the first entry of the table, and only that one is read; whether there
        // are more shows in the count at +04.
        add("hash entry +00 EMS page", w(field_at(hash, BufferInfo4::ems_page)));
        FarPtr first = m_.peek(hash, BufferInfo4::first_buffer);
        add("hash entry +02 first buffer", p_.data(first));
        add("hash entry +06 dirty buffers", b(ptr_add(hash, 6)));
        unsigned n = 0;
        FarPtr at = first;
        // The links are offsets within the first buffer's segment, and the last buffer links back
        // to the first. Counting before the test makes a buffer that links to itself a ring of 1.
        // The limit of 1000 ends the walk if the links never return to the start.
        do {
            at = far_ptr(ptr_seg(first), m_.peek(at, DiskBuffer4::next_offset));
        } while (++n < 1000 && at.raw != first.raw);
        add("buffer ring", fmt("%u buffers", n));
    }

    void memory_blocks()
    {
        // Free blocks next to each other count as one, as DOS joins them at
        // its next allocation: how free memory is cut up depends on who ran
        // last (the snapshot's own environment takes the first hole it fits).
        // The free blocks at the end are told apart from the others.
        std::vector<Block> blocks;
        // Joining two free blocks also gains the paragraph of the second one's MCB, hence the 1:
        // sizes 10h and 20h become 31h. The joined block keeps the first one's mcb, and the MCB
        // numbers below count blocks after joining.
        for (const Block& k : p_.blocks()) {
            if (!blocks.empty() && blocks.back().name == "free" && k.name == "free")
                blocks.back().size = uint16_t(blocks.back().size + k.size + 1);
            else
                blocks.push_back(k);
        }
        // Adjacent free blocks are already one, so at most one is cut off here. paras counts its
        // MCB too, which the report takes off again: a block of 1000h adds 1001h and is printed as
        // 1000. If the last block is in use, the field is absent.
        size_t tail = blocks.size();
        unsigned paras = 0;
        while (tail > 0 && blocks[tail - 1].name == "free") paras += blocks[--tail].size + 1u;
        if (tail < blocks.size()) {
            add("free memory at the end, paragraphs", fmt("%04X", paras - 1));
        }
        for (size_t i = 0; i < tail; ++i) {
            const Block& k = blocks[i];
            std::string f = fmt("MCB %zu", i);
            FarPtr h = segment_record(k.mcb);
            add(f + " type", std::string(1, char(m_.peek(h, Mcb::mcb_type))));
            add(f + " owner", k.name);
            add(f + " size", fmt("%04X", k.size));
            // DOS 5 and later write a name such as SD into the MCBs of their own blocks; before
            // that these eight bytes of a DOS block name nothing.
            if (k.name == "shell" || (k.name == "DOS" && c_.dos_major >= 5))
                add(f + " name", text_at(m_, field_at(h, Mcb::mcb_name), 8));
            // A resident program's PSP (INSTALL= or AUTOEXEC.BAT loaded it)
            // and a shell's the current one started from: its parent,
            // where its environment was, its handles.
            uint16_t psp = uint16_t(k.mcb + 1);
            // The owner test picks the block that holds the PSP itself. With the MCB at 1234h the
            // PSP is 1235h and owns its own block; an environment at 1201h owned by 1235h fails
            // the test, and its bytes are not read as a PSP.
            if (k.name.rfind("PSP ", 0) == 0 && m_.peek(h, Mcb::mcb_owner) == psp) {
                FarPtr p = segment_record(psp);
                if (c_.dos_major >= 4) add(f + " name", text_at(m_, field_at(h, Mcb::mcb_name), 8));
                // A resident program's block ends its memory; a shell's
                // PSP keeps the top of memory.
                uint16_t end = m_.peek(p, Psp::end_segment);
                // Given relative to the PSP where it can be, so that the load address does not
                // count: PSP 1235h, size 40h and end 1275h give "PSP + 0040".
                add(f + " PSP +02 end of memory",
                    end == psp + k.size ? fmt("PSP + %04X", k.size) : p_.segment(end));
                add(f + " PSP +16 parent", p_.segment(m_.peek(p, Psp::parent_psp)));
                add(f + " PSP +18 handles", hex_bytes(m_, field_at(p, Psp::default_handles), 20));
                // A distance, again to leave out the load address: PSP 1235h and environment 1201h
                // give "PSP - 0034". The subtraction wraps in 16 bits, so an environment above the
                // PSP, at 1300h, shows as FF35.
                add(f + " PSP +2C environment", fmt("PSP - %04X", uint16_t(psp - m_.peek(p, Psp::env_segment))));
                add(f + " PSP +32 handle count", w(field_at(p, Psp::handle_count)));
            }
            if (k.name != "DOS" || c_.dos_major < 4) continue;
            uint16_t s = uint16_t(k.mcb + 1);
            // Each subsegment has a header of one paragraph: type at 0, start segment at 1, size
            // in paragraphs at 3. The next header follows the data, so one at 0300h of size 20h
            // leads to 0321h. Even a size of 0 moves on by a paragraph, and the walk ends at the
            // block's end or after 16.
            for (unsigned n = 0; s < k.mcb + 1 + k.size && n < 16; ++n) {
                uint16_t paras = m_.peek16(far_ptr(s, 3));
                std::string g = fmt("%s subsegment %u", f.c_str(), n);
                add(g + " type", std::string(1, char(m_.peek8(far_ptr(s, 0)))));
                // The test compares text: for a header at 0300h, p_.segment has to return exactly
                // "segment 0301". If Places changes how it writes a segment, this must change with
                // it, or each start reads "elsewhere".
                add(g + " start", p_.segment(m_.peek16(far_ptr(s, 1))) == fmt("segment %04X", uint16_t(s + 1)) ? "its data" : "elsewhere");
                add(g + " size", fmt("%04X", paras));
                s = uint16_t(s + 1 + paras);
            }
        }
    }

    void shell()
    {
        FarPtr psp = segment_record(c_.shell_psp);
        // Read as a little-endian word, so the bytes CDh 20h of the INT 20h that opens a PSP show
        // as 20CD.
        add("shell PSP +00", w(psp));
        add("shell PSP +02 end of memory", p_.segment(m_.peek(psp, Psp::end_segment)));
        add("shell PSP +05 CP/M call", hex_bytes(m_, field_at(psp, Psp::cpm_call), 5));
        add("shell PSP +0A INT 22h", p_.code(m_.peek(psp, Psp::int22_vector)));
        add("shell PSP +0E INT 23h", p_.code(m_.peek(psp, Psp::int23_vector)));
        add("shell PSP +12 INT 24h", p_.code(m_.peek(psp, Psp::int24_vector)));
        add("shell PSP +16 parent", p_.segment(m_.peek(psp, Psp::parent_psp)));
        add("shell PSP +18 handles", hex_bytes(m_, field_at(psp, Psp::default_handles), 20));
        add("shell PSP +2C environment", p_.segment(m_.peek(psp, Psp::env_segment)));
        add("shell PSP +2E stack", p_.code(m_.peek(psp, Psp::caller_stack)));
        add("shell PSP +32 handle count", w(field_at(psp, Psp::handle_count)));
        add("shell PSP +34 handle table", p_.code(m_.peek(psp, Psp::handle_table)));
        add("shell PSP +38 previous PSP", p_.data(m_.peek(psp, Psp::previous_psp)));
        add("shell PSP +3C..4F", hex_bytes(m_, ptr_add(psp, 0x3C), 0x14));
        add("shell PSP +50 INT 21h, RETF", hex_bytes(m_, field_at(psp, Psp::int21_retf), 3));
        add("shell PSP +5C FCB 1", hex_bytes(m_, field_at(psp, Psp::fcb1), 12));
        add("shell PSP +6C FCB 2", hex_bytes(m_, field_at(psp, Psp::fcb2), 12));
        // Two bytes only, the length and the first character: an empty tail is 00 0D, the carriage
        // return that ends it.
        add("shell PSP +80 command tail", hex_bytes(m_, field_at(psp, Psp::tail_length), 2));
        FarPtr env = segment_record(m_.peek(psp, Psp::env_segment));
        uint16_t at = 0;
        // The strings end at an empty one, where the loop stops with at on its zero byte. The step
        // of size + 1 skips a string and its zero, "A=1" at 0 leading to 4, so text_at must return
        // one character for each byte; a string cut at 400h would leave at in its middle.
        for (unsigned n = 0; n < 64 && m_.peek8(ptr_add(env, at)); ++n) {
            std::string s = text_at(m_, ptr_add(env, at), 0x400);
            add(fmt("shell environment %u", n), s);
            at = uint16_t(at + s.size() + 1);
        }
        // After the closing zero byte come a word counting further strings and then the program's
        // path. With the zero at 20h, the word is at 21h and the path at 23h.
        uint16_t strings = m_.peek16(ptr_add(env, uint16_t(at + 1)));
        add("shell environment after its strings",
            strings == 1 ? "1 string: " + text_at(m_, ptr_add(env, uint16_t(at + 3)), 0x80) : "no program name");
    }

    void vectors()
    {
        // Vectors 00h to 2Fh, four bytes each from 0000:0000: INT 21h is read at offset 84h.
        for (unsigned n = 0; n < 0x30; ++n) {
            FarPtr v = m_.peek_far(far_ptr(0, uint16_t(n * 4)));
            add(fmt("INT %02Xh", n), p_.code(v));
        }
    }

    const Memory& m_;
    const model::Config& c_;
    Places p_;
    std::vector<FieldValue> out_;
};

}  // namespace

std::vector<FieldValue> machine_fields(const Memory& memory, const model::Config& config)
{
    return Lister(memory, config).run();
}

// Reports the model's fields in the model's order, then those only the real machine has. A field
// missing on one side counts as a difference: an entry free on the model and open on the real
// machine gives one line for "SFT 5" and one for each field of the open entry.
std::vector<FieldDifference> compare_fields(const std::vector<FieldValue>& model, const std::vector<FieldValue>& real)
{
    std::map<std::string, std::string> theirs;
    for (const FieldValue& f : real) theirs[f.field] = f.value;
    std::vector<FieldDifference> out;
    std::map<std::string, bool> ours;
    for (const FieldValue& f : model) {
        ours[f.field] = true;
        auto it = theirs.find(f.field);
        std::string r = it == theirs.end() ? "(none)" : it->second;
        if (r != f.value) out.push_back({f.field, f.value, r});
    }
    for (const FieldValue& f : real)
        if (!ours.count(f.field)) out.push_back({f.field, "(none)", f.value});
    return out;
}

// An allowance covers each field whose label starts with its text, whatever the two values are, so
// a short one hides more than it seems to, and an empty one would hide everything. The general
// list is always applied; also adds the one for the configuration at hand, and a caller needing
// two such lists has to join them first.
std::vector<FieldDifference> unexplained(const std::vector<FieldDifference>& differences,
                                         const std::vector<AllowedDifference>& also)
{
    std::vector<FieldDifference> out;
    for (const FieldDifference& d : differences) {
        bool allowed = false;
        for (const auto* list : {&allowed_differences, &also})
            for (const AllowedDifference& a : *list)
                if (d.field.rfind(a.field, 0) == 0) allowed = true;
        if (!allowed) out.push_back(d);
    }
    return out;
}

// One line for each difference, and an empty string when there are none.
std::string describe(const std::vector<FieldDifference>& differences)
{
    std::string s;
    for (const FieldDifference& d : differences) s += d.field + ": model " + d.model + ", real " + d.real + "\n";
    return s;
}

}  // namespace realdos
