// The tables of two views side by side, record by record: records are
// matched by what names them (an SFT entry by its number, a memory block by
// its segment, a drive's records by its letter, a vector by its number) and
// compared field by field through their JSON form, so that diff speaks of
// the fields show --json names.
#include "dosmachine/diff.h"

#include <algorithm>
#include <map>

#include "dosmachine/show.h"
#include "dosmachine/text.h"

namespace dosmachine {

using namespace model;

namespace {

// Only the end is clipped to the image, so a record near the top of memory gives a shorter range.
// A range that begins at or past its end marks nothing in Differ::add().
LinearRange span(FarPtr p, uint32_t n)
{
    uint32_t b = ptr_linear(p);
    return {b, std::min(b + n, MEMORY_IMAGE_BYTES)};
}

// Works down through nested values: [1,2] becomes "1 2" and {"a":1} becomes "a=1". Null and empty
// containers read "(none)", while an empty string shows as two quotes so that it can be told from
// a missing one.
std::string value_text(const Json& v)
{
    if (v.is_null()) return "(none)";
    if (v.is_string()) return v.get<std::string>().empty() ? "\"\"" : v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
    if (v.is_array()) {
        std::string s;
        // The first element decides the separator for the whole array: objects hold spaces of
        // their own, so they are parted by a comma.
        for (const Json& e : v) s += (s.empty() ? "" : v[0].is_object() ? ", " : " ") + value_text(e);
        return s.empty() ? "(none)" : s;
    }
    if (v.is_object()) {
        std::string s;
        for (auto& [k, e] : v.items()) s += (s.empty() ? "" : " ") + k + "=" + value_text(e);
        return s.empty() ? "(none)" : s;
    }
    return v.dump();
}

std::string field_name(std::string key)
{
    std::replace(key.begin(), key.end(), '_', ' ');
    return key;
}

// "name A -> B, name A -> B": the fields of two records that differ.
std::string changed_fields(const Json& a, const Json& b, std::initializer_list<const char*> skip = {})
{
    auto skipped = [&](const std::string& k) {
        return std::any_of(skip.begin(), skip.end(), [&](const char* s) { return k == s; });
    };
    std::string out;
    auto one = [&](const std::string& k) {
        if (skipped(k)) return;
        // A field that one side lacks is compared as null, so it prints as "(none)", and lacking
        // it equals holding null. The contains() test must come first, as the const operator[]
        // needs a key that exists.
        const Json none;
        const Json& x = a.contains(k) ? a[k] : none;
        const Json& y = b.contains(k) ? b[k] : none;
        if (x != y) out += (out.empty() ? "" : ", ") + field_name(k) + " " + value_text(x) + " -> " + value_text(y);
    };
    for (auto& [k, v] : a.items()) one(k);
    // Fields that only b has come after those of a, so that no field is told twice.
    for (auto& [k, v] : b.items())
        if (!a.contains(k)) one(k);
    return out;
}

// "1 byte", "2 bytes"; "1 entry", "5 entries".
std::string plural(unsigned n, const char* one, const char* many = nullptr)
{
    return fmt("%u ", n) + (n == 1 ? one : many ? many : std::string(one) + "s");
}

// A drive's key as show names the drive: "C:", "\x07:" for a byte past Z.
std::string drive_key(uint8_t drive) { return drive_letter_text(drive) + ":"; }

std::string cds_flags_text(uint16_t flags)
{
    std::string s = hex16(flags);
    for (const char* k : cds_kinds(flags)) s += std::string(" ") + k;
    return flags ? s : s + " (not in use)";
}

std::string device_text(const DeviceRecord& d)
{
    // Trailing blanks are padding of the fixed-width name and are cut off here; a block device is
    // described by its units instead.
    std::string name = d.name;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string s = d.character() ? name + " character" : plural(d.units, "unit") + " block";
    return s + ", attributes " + hex16(d.attributes) + ", next " + far(d.next);
}

std::string dpb_text(const DpbRecord& d)
{
    return fmt("at %s, %u bytes/sector, %u sectors/cluster, %u clusters", far(d.at).c_str(), d.bytes_per_sector,
               d.sectors_per_cluster, d.clusters);
}

std::string sft_text(const SftRecord& e)
{
    return e.name() + ", " + plural(e.size, "byte") + ", " + plural(e.handles, "handle") + ", owner " + sft_owner_text(e);
}

std::string mcb_text(const McbRecord& b)
{
    if (b.owner == Mcb::OWNER_FREE) return plural(b.paragraphs, "paragraph") + " free";
    std::string s = fmt("owner %04X, ", b.owner) + plural(b.paragraphs, "paragraph") + ", " + block_holds_text(b);
    return b.name.empty() ? s : s + ", name " + b.name;
}

std::string process_text(const ProcessRecord& p)
{
    std::string s = fmt("parent %04X, environment %04X, ", p.parent, p.environment) + plural(unsigned(p.handles.size()), "handle") +
                    " open";
    return p.program ? s + ", program " + *p.program : s;
}

std::string handle_text(const HandleRecord& h) { return fmt("SFT %u ", h.sfn) + h.name; }

std::string vector_text(const VectorRecord& v) { return v.in.empty() ? far(v.address) : far(v.address) + " (" + v.in + ")"; }

// Free blocks that follow one another as one stretch of free memory, as
// DOS's next allocation joins them: a program given blocks that it gave back
// leaves free memory split, which is no change to a person.
std::vector<McbRecord> free_joined(const std::vector<McbRecord>& blocks)
{
    std::vector<McbRecord> out;
    for (const McbRecord& b : blocks) {
        // Each block is tried against the last one kept, which may itself be joined already, so a
        // run of three or more folds into one.
        if (!out.empty()) {
            McbRecord& last = out.back();
            // The absorbed block's header paragraph becomes free memory too: 10 and 20 paragraphs
            // join to 10 + 1 + 20 = 31.
            uint32_t joined = uint32_t(last.paragraphs) + 1 + b.paragraphs;
            // Both must be free and touch: a block at 1000h of 10h paragraphs is followed by one
            // at 1011h. The sum is kept in 32 bits to test that it still fits the 16-bit size; a
            // stretch too long for that stays split.
            if (last.owner == Mcb::OWNER_FREE && b.owner == Mcb::OWNER_FREE && uint32_t(last.seg) + 1 + last.paragraphs == b.seg &&
                joined <= 0xFFFF) {
                last.paragraphs = uint16_t(joined);
                // The type comes from the later block, so a stretch that reaches the end of the
                // chain still says that it is the last.
                last.type = b.type;
                continue;
            }
        }
        out.push_back(b);
    }
    return out;
}

// By SFT number: the entries of the blocks that run over the memory chain.
std::vector<bool> sfns_over_chain(const MachineView& v)
{
    const std::vector<bool> over = sft_blocks_over_chain(v);
    std::vector<bool> sfns;
    for (size_t i = 0; i < over.size(); ++i) {
        if (!over[i]) continue;
        const SftBlockRecord& b = v.sft_blocks[i];
        // Grows only as far as the highest block over the chain, and never shrinks for a lower
        // one. A block of 15 entries from SFN 5 gives at least 20 elements and marks 5 to 19;
        // callers must check the size before they index.
        sfns.resize(std::max<size_t>(sfns.size(), size_t(b.first_sfn) + b.count), false);
        for (uint32_t n = 0; n < b.count; ++n) sfns[b.first_sfn + n] = true;
    }
    return sfns;
}

// Walks the tables of two views and turns each departure into a Difference. The table methods pair
// records by key and hand what differs to add(), which marks its bytes in out_.told and passes it
// to the sink. Once the sink returns false, more_ stays false and later differences are dropped.
// The views, the result and the sink are held by reference and must outlive the object.
class Differ {
public:
    Differ(const DiffSide& a, const DiffSide& b, MachineDiff& out, const DifferenceSink& sink)
        : a_(a.view), b_(b.view), out_(out), sink_(sink)
    {
    }

    bool stopped() const { return !more_; }

    void all()
    {
        // Facts stand for no bytes of the memory image, so they mark none as told.
        fields("facts", facts_json(a_), facts_json(b_), [](const std::string&) { return std::vector<LinearRange>{}; });
        // Ranges in the BIOS data: the memory size word at 413h, the equipment word at 410h that
        // gives the floppy count, and the single byte at 504h for a lone floppy drive. A key added
        // to bios_json() needs its address here, or it falls to 504h.
        fields("bios", bios_json(a_), bios_json(b_), [](const std::string& k) {
            uint32_t at = k == "memory_kib" ? 0x413 : k == "floppy_drives" ? 0x410 : 0x504;
            return std::vector<LinearRange>{{at, at + (k == "single_floppy_drive" ? 1u : 2u)}};
        });
        // each_table() calls the private table methods below, which is why it is a friend.
        each_table(*this);
    }

private:
    template <class R>
    friend void dosmachine::each_table(R&);

    void add(const char* table, std::string key, std::string change, std::string details, Json a, Json b,
             std::vector<LinearRange> bytes)
    {
        add({table, std::move(key), std::move(change), std::move(details), std::move(a), std::move(b), std::move(bytes)});
    }

    // Each difference goes on as it is found, and only its bytes are kept.
    void add(const Difference& d)
    {
        // The table methods do not all stop early, so this test is what keeps a sink that has
        // refused from being called again.
        if (!more_) return;
        // Set before the sink is asked, so that a sink which stops at the first difference still
        // leaves the answer in the result; tables_differ() rests on this.
        out_.tables_differ = true;
        for (const LinearRange& r : d.bytes)
            for (uint32_t at = r.begin; at < r.end && at < MEMORY_IMAGE_BYTES; ++at) out_.told[at] = true;
        more_ = sink_(d);
    }

    // Each key of either side, in order, with the record of each side (null
    // where it has none; the first where a damaged chain names one twice).
    template <class R, class Key, class Visit>
    static void pair(const std::vector<R>& a, const std::vector<R>& b, Key key, Visit visit)
    {
        // The map sorts the visits by key and holds pointers into a and b, so both vectors must
        // stay unchanged until the visits end. The call on a.front() is only a type expression and
        // is not run, so an empty a does no harm.
        std::map<decltype(key(a.front())), std::pair<const R*, const R*>> both;
        for (const R& r : a) both.try_emplace(key(r), &r, nullptr);
        for (const R& r : b) {
            // The key may exist from a or from an earlier record of b. Filling the second pointer
            // only while it is null keeps the first of b's duplicates, as try_emplace does for a.
            auto [at, made] = both.try_emplace(key(r), nullptr, &r);
            if (!made && !at->second.second) at->second.second = &r;
        }
        for (auto& [k, p] : both) visit(p.first, p.second);
    }

    template <class Bytes>
    void fields(const char* table, const Json& a, const Json& b, Bytes bytes)
    {
        // Collects the keys of both sides, so that one loop visits each key once; the values are
        // then looked up again in a and b.
        Json all = a;
        for (auto& [k, v] : b.items())
            if (!all.contains(k)) all[k] = nullptr;
        for (auto& [k, v] : all.items()) {
            const Json none;
            const Json& x = a.contains(k) ? a[k] : none;
            const Json& y = b.contains(k) ? b[k] : none;
            // The facts name host directories: one line whatever they hold.
            if (x != y) add(table, k, "changed", host_text(value_text(x)) + " -> " + host_text(value_text(y)), x, y, bytes(k));
        }
    }

    void list_of_lists()
    {
        const Json ja = lol_json(a_), jb = lol_json(b_);
        auto bytes = [](const MachineView& v, const LolField& f) {
            // The cast turns a negative offset such as -2 into FFFEh, which steps back two bytes
            // as the 16-bit offset wraps.
            return span(ptr_add(v.config.list_of_lists, uint16_t(f.offset)), f.width);
        };
        // NUL is the device chain's first record: said there.
        auto key = [](const LolField& f) { return std::string(f.key); };
        // pair() visits by key name, so the differences are gathered with their offsets and told
        // only after the sort.
        std::vector<std::pair<int16_t, Difference>> found;
        pair(a_.lol, b_.lol, key, [&](const LolField* x, const LolField* y) {
            // The two versions may hold the same field at different offsets. The line is named and
            // sorted by b's offset where b has the field, while each side's bytes come from its
            // own.
            const LolField& f = y ? *y : *x;
            if (f.kind == LolField::nul) return;
            std::string name = fmt("%s%02X %s", f.offset < 0 ? "-" : "+", f.offset < 0 ? -f.offset : f.offset, f.label.c_str());
            std::string va = x ? lol_value(a_, *x) : "", vb = y ? lol_value(b_, *y) : "";
            // Compares the values as they are shown, not their JSON, so a field whose two texts
            // agree is no difference.
            if (x && y && va == vb) return;
            std::vector<LinearRange> r;
            if (x) r.push_back(bytes(a_, *x));
            if (y) r.push_back(bytes(b_, *y));
            found.push_back({f.offset, {"list_of_lists", name, x && y ? "changed" : x ? "gone" : "new",
                                        x && y ? va + " -> " + vb : x ? va : vb, x ? ja[f.key] : Json(), y ? jb[f.key] : Json(), r}});
        });
        // In the order show lists them, by offset.
        std::stable_sort(found.begin(), found.end(), [](auto& p, auto& q) { return p.first < q.first; });
        for (auto& [offset, d] : found) add(d);
    }

    // The usual words for a record on one side only, or changed fields.
    template <class R, class ToJson, class Text, class Bytes>
    void records(const char* table, const R* x, const R* y, const std::string& key, ToJson to_json, Text text, Bytes bytes,
                 std::initializer_list<const char*> skip, const char* made = "new", const char* gone = "gone")
    {
        // Spares building JSON and text that add() would drop once the sink has stopped.
        if (!more_) return;
        if (x && y) {
            Json jx = to_json(*x), jy = to_json(*y);
            // The skip list holds the key itself and fields not worth telling alone: if nothing
            // else differs, the result is empty and no difference is made.
            std::string changed = changed_fields(jx, jy, skip);
            if (!changed.empty()) add(table, key, "changed", changed, jx, jy, {bytes(a_, *x), bytes(b_, *y)});
        } else if (y) {
            add(table, key, made, text(*y), Json(), to_json(*y), {bytes(b_, *y)});
        } else {
            add(table, key, gone, text(*x), to_json(*x), Json(), {bytes(a_, *x)});
        }
    }

    void devices()
    {
        // The linear address is the key, so 0070:0010 and 0071:0000, both 710h, are one record;
        // the address is skipped below for that reason. A driver that moved shows as one gone and
        // one new.
        pair(a_.devices, b_.devices, [](const DeviceRecord& d) { return ptr_linear(d.at); },
             [&](const DeviceRecord* x, const DeviceRecord* y) {
                 records("devices", x, y, far((y ? y : x)->at), device_json, device_text,
                         [](const MachineView&, const DeviceRecord& d) { return span(d.at, DeviceHeader::size); }, {"address"});
             });
    }

    void dpbs()
    {
        pair(a_.dpbs, b_.dpbs, [](const DpbRecord& d) { return d.drive; }, [&](const DpbRecord* x, const DpbRecord* y) {
            // Each side's range uses its own layout's size, as the two DOS versions may have DPBs
            // of different lengths.
            records("dpbs", x, y, drive_key((y ? y : x)->drive), dpb_json, dpb_text,
                    [](const MachineView& v, const DpbRecord& d) { return span(d.at, v.layout.dpb_size); }, {"drive", "kib"});
        });
    }

    void cds()
    {
        pair(a_.cds, b_.cds, [](const CdsRecord& e) { return e.drive; }, [&](const CdsRecord* x, const CdsRecord* y) {
            std::string key = drive_key((y ? y : x)->drive);
            auto bytes = [](const MachineView& v, const CdsRecord& e) { return span(e.at, v.layout.cds_entry_size); };
            auto text = [](const CdsRecord& e) { return e.path + ", flags " + cds_flags_text(e.flags); };
            // Kinds are skipped along with the flags, since cds_flags_text() already spells them
            // out. Returning here keeps records() from telling the same change again as bare
            // fields.
            if (x && y && x->flags != y->flags) {
                // The flags with their words, then what else changed.
                std::string rest = changed_fields(cds_json(*x), cds_json(*y), {"drive", "flags", "kinds"});
                add("cds", key, "changed",
                    "flags " + cds_flags_text(x->flags) + " -> " + cds_flags_text(y->flags) + (rest.empty() ? "" : ", " + rest),
                    cds_json(*x), cds_json(*y), {bytes(a_, *x), bytes(b_, *y)});
                return;
            }
            records("cds", x, y, key, cds_json, text, bytes, {"drive"});
        });
    }

    void sft()
    {
        pair(a_.sft_blocks, b_.sft_blocks, [](const SftBlockRecord& s) { return ptr_linear(s.at); },
             [&](const SftBlockRecord* x, const SftBlockRecord* y) {
                 auto text = [](const SftBlockRecord& s) { return plural(s.count, "entry", "entries") + fmt(" from SFN %u", s.first_sfn); };
                 // Only the block's header is marked, up to where its entries start; the entries
                 // are told one by one below.
                 records("sft_blocks", x, y, "block at " + far((y ? y : x)->at), sft_block_json, text,
                         [](const MachineView&, const SftBlockRecord& s) { return span(s.at, SftBlock::entries); }, {"address"});
             });
        // Entries over the memory chain are no files of DOS's: their bytes are
        // compared as what holds them.
        const std::vector<bool> over_a = sfns_over_chain(a_), over_b = sfns_over_chain(b_);
        // Tests the pointer and the size first: an entry may be missing on this side, and the
        // vector ends at the last block over the chain.
        auto over = [](const std::vector<bool>& o, const SftRecord* e) { return e && e->sfn < o.size() && o[e->sfn]; };
        pair(a_.sft, b_.sft, [](const SftRecord& e) { return e.sfn; }, [&](const SftRecord* x, const SftRecord* y) {
            // Dropping an entry on one side makes it read as missing there: one that lies over the
            // chain only in b is told as closed.
            if (over(over_a, x)) x = nullptr;
            if (over(over_b, y)) y = nullptr;
            if (!x && !y) return;
            records("sft", x, y, fmt("SFN %u", (y ? y : x)->sfn), sft_json, sft_text,
                    [](const MachineView& v, const SftRecord& e) { return span(e.at, v.sft_entry_size); }, {"sfn"}, "opened",
                    "closed");
        });
    }

    void mcbs()
    {
        // Header and contents together: a block at 1000h of 10h paragraphs spans 10000h up to
        // (1000h + 1 + 10h) * 16 = 10110h, clipped to the image.
        auto whole = [](const McbRecord& m) { return LinearRange{uint32_t(m.seg) * 16, std::min(MEMORY_IMAGE_BYTES, (uint32_t(m.seg) + 1 + m.paragraphs) * 16)}; };
        // Joined before pairing, so that free memory split differently on the two sides does not
        // show as blocks made or gone. The visits below point into these copies.
        const std::vector<McbRecord> ja = free_joined(a_.mcbs), jb = free_joined(b_.mcbs);
        pair(ja, jb, [](const McbRecord& m) { return m.seg; }, [&](const McbRecord* x, const McbRecord* y) {
            std::string key = hex16((y ? y : x)->seg);
            if (!x || !y) {
                const McbRecord& m = y ? *y : *x;
                // A block only in b is "made" if it has an owner and "new" if it is free; one only
                // in a is "gone" either way.
                const char* change = !x ? (m.owner == Mcb::OWNER_FREE ? "new" : "made") : "gone";
                add("mcbs", key, change, mcb_text(m), x ? mcb_json(*x) : Json(), y ? mcb_json(*y) : Json(), {whole(m)});
                return;
            }
            Json jx = mcb_json(*x), jy = mcb_json(*y);
            if (x->owner == Mcb::OWNER_FREE && y->owner == Mcb::OWNER_FREE) {
                // What a free block's header holds besides its size is left over.
                if (x->paragraphs != y->paragraphs)
                    add("mcbs", key, "changed", fmt("paragraphs %u -> %u free", x->paragraphs, y->paragraphs), jx, jy,
                        {whole(*x), whole(*y)});
                return;
            }
            if (x->owner == y->owner) {
                std::string changed = changed_fields(jx, jy, {"segment", "bytes"});
                // With the owner unchanged only the 16-byte header is marked as told, which leaves
                // changes in the block's contents to diff_bytes(). The other cases mark the whole
                // block.
                if (!changed.empty()) add("mcbs", key, "changed", changed, jx, jy, {span(segment_record(x->seg), 16)});
                return;
            }
            const char* change = x->owner == Mcb::OWNER_FREE ? "made" : y->owner == Mcb::OWNER_FREE ? "freed" : "given another owner";
            std::string details = y->owner == Mcb::OWNER_FREE ? "was " + mcb_text(*x) : mcb_text(*y);
            // From one owner to another both are named: 1234h to 2345h reads "was 1234, now owner
            // 2345, ...". A freed block has its "was" from the line above, and a made one needs
            // none.
            if (x->owner != Mcb::OWNER_FREE && y->owner != Mcb::OWNER_FREE) details = fmt("was %04X, now ", x->owner) + details;
            add("mcbs", key, change, details, jx, jy, {whole(*x), whole(*y)});
        });
    }

    void processes()
    {
        pair(a_.processes, b_.processes, [](const ProcessRecord& p) { return p.psp; },
             [&](const ProcessRecord* x, const ProcessRecord* y) {
                 auto bytes = [](const MachineView&, const ProcessRecord& p) { return span(segment_record(p.psp), 0x100); };
                 // Handles are skipped because they are compared one by one below; otherwise a
                 // single opened file would print both whole lists.
                 records("processes", x, y, "PSP " + hex16((y ? y : x)->psp), process_json, process_text, bytes,
                         {"psp", "handles"});
                 // Only for a process on both sides: a new or gone one already gives its number of
                 // open handles in its text.
                 if (x && y) handles(*x, *y);
             });
    }

    void handles(const ProcessRecord& x, const ProcessRecord& y)
    {
        // A handle is one byte of the handle table, found through the process's own pointer, so it
        // need not lie within the PSP.
        auto table = [](const ProcessRecord& p, const HandleRecord& h) { return span(ptr_add(p.handle_table, h.handle), 1); };
        pair(x.handles, y.handles, [](const HandleRecord& h) { return h.handle; }, [&](const HandleRecord* hx, const HandleRecord* hy) {
            if (!more_) return;
            std::string key = fmt("PSP %04X handle %u", y.psp, (hy ? hy : hx)->handle);
            std::vector<LinearRange> r;
            if (hx) r.push_back(table(x, *hx));
            if (hy) r.push_back(table(y, *hy));
            // Handles are the same if they lead to the same SFT number; a new name behind that
            // number is told by sft() instead.
            if (hx && hy && hx->sfn != hy->sfn)
                add("handles", key, "changed", handle_text(*hx) + " -> " + handle_text(*hy), handle_json(*hx), handle_json(*hy), r);
            else if (!hx || !hy)
                add("handles", key, hy ? "opened" : "closed", handle_text(hy ? *hy : *hx), hx ? handle_json(*hx) : Json(),
                    hy ? handle_json(*hy) : Json(), r);
        });
    }

    void vectors()
    {
        // Vectors are matched by position, and numbers that only the longer table has are not
        // compared.
        for (size_t n = 0; n < a_.vectors.size() && n < b_.vectors.size(); ++n) {
            const VectorRecord &x = a_.vectors[n], &y = b_.vectors[n];
            // Compares segment and offset as stored, so two spellings of one linear address count
            // as a change. The block a vector points into is only shown, and a difference in that
            // alone is not told.
            if (x.address.raw == y.address.raw) continue;
            add("vectors", fmt("%02Xh", unsigned(n)), "points elsewhere", vector_text(x) + " -> " + vector_text(y),
                vector_json(x), vector_json(y), {span(LowMemory::vector(uint8_t(n)), 4)});
        }
    }

    const MachineView& a_;
    const MachineView& b_;
    MachineDiff& out_;
    const DifferenceSink& sink_;
    // Holds the sink's last answer; the first false is final.
    bool more_ = true;
};

}  // namespace

// Tells the tables first and the bytes second, since diff_bytes() receives the told marks that the
// walk leaves. If the sink stops the walk, the bytes are not compared. The sides are not const:
// after a full walk their SFT entries and handles are gone, so a caller that needs them must use
// them before.
MachineDiff diff_machines(DiffSide& a, DiffSide& b, const DifferenceSink& sink)
{
    MachineDiff d;
    // Sized before the walk, because Differ::add() writes to it by index without growing it.
    d.told.assign(MEMORY_IMAGE_BYTES, false);
    Differ differ(a, b, d, sink);
    differ.all();
    if (differ.stopped()) return d;
    // The bytes need neither side's SFT entries nor its handles, which a
    // machine may hold by the ten thousand: they go first.
    for (DiffSide* side : {&a, &b}) {
        side->view.sft = {};
        for (ProcessRecord& p : side->view.processes) p.handles = {};
    }
    diff_bytes(a, b, d);
    return d;
}

bool tables_differ(const DiffSide& a, const DiffSide& b)
{
    MachineDiff d;
    d.told.assign(MEMORY_IMAGE_BYTES, false);
    // Refusing the first difference settles the answer, and what follows is dropped. The temporary
    // sink lives until the end of this statement, which is as long as the Differ refers to it.
    Differ(a, b, d, [](const Difference&) { return false; }).all();
    return d.tables_differ;
}

}  // namespace dosmachine
