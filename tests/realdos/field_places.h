// What the pointers and segments of one machine point at, for the
// comparison of its fields (compare_fields.h).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "dosmachine/text.h"
#include "model/chains.h"
#include "model/machine.h"

namespace realdos {

using dosmachine::fmt;

// Text up to its NUL, within n bytes.
inline std::string text_at(const model::Memory& m, FarPtr p, uint16_t n)
{
    // Padding is kept: a device name filled with blanks to 8 characters comes back with its
    // trailing blanks.
    std::string s;
    for (uint16_t i = 0; i < n; ++i) {
        uint8_t c = m.peek8(ptr_add(p, i));
        if (!c) break;
        s += char(c);
    }
    return s;
}

struct Block {
    // The segment of the memory control block itself; the memory it governs starts one paragraph
    // later and runs for size paragraphs.
    uint16_t mcb, size;
    std::string name;
};

// What the pointers and segments of one machine point at.
class Places {
public:
    // Walks every chain once and stores the names, so later lookups only search them. The memory
    // and the configuration are held by reference and must outlive this object.
    Places(const model::Memory& m, const model::Config& c) : m_(m), c_(c), layout_(model::layout_for(c.dos_major, c.dos_minor))
    {
        lol_ = c.list_of_lists;
        dos_seg_ = ptr_seg(lol_);
        // The BIOS word at 0040:0013 counts kilobytes, each 64 paragraphs: 640 gives segment A000.
        top_ = uint16_t(m.peek16(far_ptr(0x40, 0x13)) * 64);
        first_mcb_ = m.peek(lol_, ListOfLists::first_mcb_seg);
        env_ = m.peek(segment_record(c.shell_psp), Psp::env_segment);
        model::walk_devices(m, ptr_add(lol_, layout_.lol_nul), [&](FarPtr d) {
            bool chr = m.peek(d, DeviceHeader::attributes) & DeviceHeader::ATTR_CHAR;
            // Keyed by linear address, so two segment:offset pairs for the same byte find the same
            // name.
            at_[ptr_linear(d)] = chr ? "device " + text_at(m, field_at(d, DeviceHeader::device_name), 8) : "block device";
            return true;
        });
        unsigned n = 0;
        model::walk_sft_blocks(m, m.peek(lol_, ListOfLists::first_sft_block), [&](FarPtr b, uint16_t) {
            at_[ptr_linear(b)] = fmt("SFT block %u", n++);
            return true;
        });
        if (layout_.lol_fcbs) at_[ptr_linear(m.peek(lol_, *layout_.lol_fcbs))] = "FCB table";
        model::walk_dpbs(m, m.peek(lol_, ListOfLists::first_dpb), layout_.dpb_next, [&](FarPtr d) {
            at_[ptr_linear(d)] = fmt("DPB %c:", 'A' + m.peek(d, Dpb::drive));
            // DOS's own DPBs; a driver's follow its code.
            if (ptr_seg(d) == dos_seg_) dpbs_end_ = ptr_linear(d) + layout_.dpb_size;
            return true;
        });
        if (layout_.lol_cds) at_[ptr_linear(m.peek(lol_, *layout_.lol_cds))] = "CDS array";
        unsigned other = 0;
        // Runs last because role() compares with env_, set above. The order of the chain is kept,
        // as segment() reports a block by its index.
        model::walk_mcbs(m, first_mcb_, [&](const model::McbBlock& b) {
            blocks_.push_back({b.seg, b.size, role(b, other)});
            return true;
        });
    }

    const model::Layout& layout() const { return layout_; }
    FarPtr lol() const { return lol_; }
    uint16_t dos_seg() const { return dos_seg_; }
    uint32_t dpbs_end() const { return dpbs_end_; }
    const std::vector<Block>& blocks() const { return blocks_; }

    std::string segment(uint16_t s) const
    {
        // These values are shown as they are, before a comparison with a real segment can match
        // them.
        if (s == 0 || s == 8 || s == 0xFFFF) return fmt("%04X", s);
        if (s == c_.shell_psp) return "shell PSP";
        if (s == env_) return "shell environment";
        if (s == first_mcb_) return "first MCB";
        // Within 64 KB of the top, the distance is reported: with top A000, 9FC0 gives "top of
        // memory - 0040". This comes before the block search, so it wins for blocks lying there.
        if (s <= top_ && top_ - s < 0x1000) return s == top_ ? "top of memory" : fmt("top of memory - %04X", top_ - s);
        for (size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i].mcb == s) return fmt("MCB %zu", i);
            // A resident program's PSP, an inner shell's: by its block.
            if (blocks_[i].mcb + 1 == s) return "the block of " + blocks_[i].name;
        }
        return fmt("segment %04X", s);
    }

    // A pointer to data.
    std::string data(FarPtr p) const
    {
        // Offset FFFF marks the end of a chain whatever the segment holds, so it is tested before
        // any address is formed.
        if (ptr_off(p) == 0xFFFF) return "end (offset FFFF)";
        if (p.raw == 0) return "0000:0000";
        // Known structures come first; many lie in DOS's segment and would otherwise be reported
        // by bare offset.
        auto it = at_.find(ptr_linear(p));
        if (it != at_.end()) return it->second;
        if (ptr_seg(p) == dos_seg_) return fmt("DOS:%04X", ptr_off(p));
        for (const Block& b : blocks_) {
            // A control block at 1000 with size 10 (hex) covers linear 10010 up to, but not
            // including, 10110.
            uint32_t start = uint32_t(b.mcb + 1) * 16;
            if (ptr_linear(p) >= start && ptr_linear(p) < start + uint32_t(b.size) * 16)
                return fmt("block of %s + %04X", b.name.c_str(), unsigned(ptr_linear(p) - start));
        }
        return fmt("%04X:%04X", ptr_seg(p), ptr_off(p));
    }

    // A pointer to code: the part of the machine it lies in; the shell's
    // handlers by their offsets in its PSP's segment.
    std::string code(FarPtr p) const
    {
        // The tests go by rising address once the ROM is ruled out, so each relies on the earlier
        // ones: "DOS" means from DOS's segment up to the first control block.
        uint32_t a = ptr_linear(p);
        if (a >= 0xC0000) return "BIOS ROM";
        if (a < 0x500) return "low memory";
        if (a < uint32_t(dos_seg_) * 16) return "IO.SYS";
        if (a < uint32_t(first_mcb_) * 16) return "DOS";
        for (const Block& b : blocks_) {
            uint32_t start = uint32_t(b.mcb + 1) * 16;
            if (a < start || a >= start + uint32_t(b.size) * 16) continue;
            if (b.name == "shell") return fmt("shell PSP + %04X", unsigned(a - start));
            if (b.name == "DOS") return fmt("DOS's block, %c subsegment", char(subsegment_type(a)));
            return "block of " + b.name;
        }
        return fmt("%04X:%04X", ptr_seg(p), ptr_off(p));
    }

private:
    // The counter is shared across the walk, so blocks of other owners are numbered in chain order
    // and their names do not depend on addresses. It counts blocks, not programs: two blocks of
    // one owner get two numbers.
    std::string role(const model::McbBlock& b, unsigned& other) const
    {
        if (b.owner == 0) return "free";
        if (b.owner == 8) return "DOS";
        if (b.owner != c_.shell_psp) return fmt("PSP %u", other++);
        return b.data() == env_ ? "shell environment" : b.data() == c_.shell_psp ? "shell" : "shell's block";
    }

    uint8_t subsegment_type(uint32_t a) const
    {
        // Subsegment headers start in the paragraph after the first control block. Each has its
        // type at byte 0 and its length in paragraphs at byte 3, so a header at 0300 with length
        // 20 (hex) is followed by one at 0321. The header's own paragraph counts as part of its
        // range.
        uint16_t s = uint16_t(first_mcb_ + 1);
        // The limit of 16 ends the walk even when the lengths read do not lead to the address; the
        // answer is then '?'.
        for (unsigned n = 0; n < 16; ++n) {
            uint16_t paras = m_.peek16(far_ptr(s, 3));
            if (a >= uint32_t(s) * 16 && a < uint32_t(s + 1 + paras) * 16) return m_.peek8(far_ptr(s, 0));
            s = uint16_t(s + 1 + paras);
        }
        return '?';
    }

    const model::Memory& m_;
    const model::Config& c_;
    model::Layout layout_;
    FarPtr lol_{0};
    uint16_t dos_seg_ = 0, top_ = 0, first_mcb_ = 0, env_ = 0;
    uint32_t dpbs_end_ = 0;
    std::map<uint32_t, std::string> at_;
    std::vector<Block> blocks_;
};

}  // namespace realdos
