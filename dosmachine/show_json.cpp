/*
 * Turns a MachineView into one JSON object. Small functions each make the value for one record,
 * and write_show_json sends these to a JsonStream one at a time, so the whole document is not held
 * in memory. Segments, flags and addresses become hexadecimal strings, while counts and sizes stay
 * numbers. When the stream reports a cut, the record loops stop but the arrays and objects are
 * still closed.
 */
#include "dosmachine/show_json.h"

#include "dosmachine/show.h"
#include "dosmachine/text.h"

namespace dosmachine {

using namespace model;

namespace {

std::string hex8(uint8_t value) { return fmt("%02X", value); }

// Starting from Json::array() makes an empty list come out as [] and not as null.
Json words(const std::vector<const char*>& list)
{
    Json a = Json::array();
    for (const char* w : list) a.push_back(w);
    return a;
}

// These strings are values that readers of the JSON compare against, so changing one changes the
// format.
const char* end_name(ChainState::End end)
{
    switch (end) {
    case ChainState::done: return "done";
    case ChainState::loops: return "loops";
    case ChainState::broken: return "broken";
    case ChainState::past_memory: return "past_memory";
    case ChainState::too_many: return "too_many";
    }
    return "";
}

// {"end": "done"} or {"end": "loops", "at": "SSSS:OOOO"}.
void chain_end(Json& table, const ChainState& state)
{
    table["end"] = end_name(state.end);
    // The address is written just when the state has one, so a reader must allow for the key being
    // absent.
    if (state.at) table["at"] = far(*state.at);
}

const char* use_name(BlockUse use)
{
    switch (use) {
    case BlockUse::free: return "free";
    case BlockUse::dos: return "dos";
    case BlockUse::program: return "program";
    case BlockUse::environment: return "environment";
    case BlockUse::data: return "data";
    }
    return "";
}

const char* mark_name(SftRecord::Mark mark)
{
    // A null pointer stands for no mark, and sft_json turns it into a JSON null.
    switch (mark) {
    case SftRecord::none: return nullptr;
    case SftRecord::orphan: return "orphan";
    case SftRecord::owner_gone: return "owner_gone";
    case SftRecord::resident: return "resident";
    }
    return nullptr;
}

}  // namespace

std::string hex16(uint16_t value) { return fmt("%04X", value); }

Json facts_json(const MachineView& v)
{
    const Config& c = v.config;
    Json f = {{"dos_major", c.dos_major}, {"dos_minor", c.dos_minor}, {"list_of_lists", far(c.list_of_lists)},
              {"shell_psp", hex16(c.shell_psp)}, {"current_drive", std::string(1, c.current_drive)}};
    // Optional facts are left out when the configuration lacks them, unlike the owner, mark or
    // program of other records, which are written as null.
    if (c.dos_oem) f["dos_oem"] = *c.dos_oem;
    if (c.drive_letters) f["drive_letters"] = *c.drive_letters;
    if (c.sft_entry_size) f["sft_entry_size"] = *c.sft_entry_size;
    if (!c.no_disk.empty()) f["no_disk"] = c.no_disk;
    // Made an object from the start, so a machine without drives gives {} here.
    Json drives = Json::object();
    for (auto& [letter, dir] : c.drives) drives[std::string(1, letter)] = json_name(dir);
    f["drives"] = drives;
    return f;
}

Json bios_json(const MachineView& v)
{
    return {{"memory_kib", v.bios_kib}, {"floppy_drives", v.floppies}, {"single_floppy_drive", v.single_floppy}};
}

Json lol_json(const MachineView& v)
{
    Json l = {{"address", far(v.config.list_of_lists)}};
    for (const LolField& f : v.lol) {
        // The field's own key names the member, so keys must differ from one another and from
        // "address" and "lookahead_buffers", or a later value replaces an earlier one.
        switch (f.kind) {
        case LolField::segment:
        case LolField::umb: l[f.key] = hex16(uint16_t(f.value)); break;
        case LolField::far: l[f.key] = far(FarPtr{f.value}); break;
        case LolField::count:
        case LolField::byte_count:
        // Plain numbers without a unit; the text report adds "bytes" or "KiB" to the same values.
        case LolField::kib: l[f.key] = f.value; break;
        case LolField::drive: l[f.key] = drive_letter_text(uint8_t(f.value - 1)); break;
        case LolField::buffers:
            // One field becomes two members: values 20 and 8 give the field's key 20 and
            // "lookahead_buffers" 8.
            l[f.key] = f.value;
            l["lookahead_buffers"] = f.value2;
            break;
        // The NUL header is stored inside the List of Lists, so the whole device record is nested
        // here.
        case LolField::nul: l[f.key] = device_json(v.nul); break;
        }
    }
    return l;
}

Json device_json(const DeviceRecord& d)
{
    Json j = {{"address", far(d.at)}, {"attributes", hex16(d.attributes)}, {"kind", d.character() ? "character" : "block"}};
    // Character devices get name and roles, block devices get units; a reader can choose by
    // "kind".
    if (d.character()) {
        // Trailing blanks are padding of the name and are taken off a copy: "CON     " becomes
        // "CON". The view keeps the padded form, which the text report prints.
        std::string name = d.name;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        j["name"] = name;
        j["roles"] = words(device_roles(d.attributes));
    } else {
        j["units"] = d.units;
    }
    j["next"] = far(d.next);
    return j;
}

Json dpb_json(const DpbRecord& d)
{
    return {{"drive", drive_letter_text(d.drive)}, {"address", far(d.at)}, {"unit", d.unit},
            {"bytes_per_sector", d.bytes_per_sector}, {"sectors_per_cluster", d.sectors_per_cluster},
            {"clusters", d.clusters}, {"kib", d.kib()}, {"fats", d.fat_count}, {"fat_sectors", d.fat_sectors},
            {"root_entries", d.root_entries}, {"media", hex8(d.media)}};
}

Json cds_json(const CdsRecord& e)
{
    return {{"drive", drive_letter_text(e.drive)}, {"address", far(e.at)}, {"path", e.path},
            {"flags", hex16(e.flags)}, {"kinds", words(cds_kinds(e.flags))}, {"dpb", far(e.dpb)},
            {"root_length", e.root_length}};
}

// Entries are not nested in their block; a reader matches them by number. A block with first_sfn 5
// and count 3 covers SFNs 5 to 7.
Json sft_block_json(const SftBlockRecord& b)
{
    return {{"address", far(b.at)}, {"count", b.count}, {"first_sfn", b.first_sfn}};
}

// The sfn links a handle to the entry with the same number under "sft".
Json handle_json(const HandleRecord& h) { return {{"handle", h.handle}, {"sfn", h.sfn}, {"name", h.name}}; }

Json sft_json(const SftRecord& e)
{
    Json j = {{"sfn", e.sfn}, {"address", far(e.at)}, {"name", e.name()}, {"size", e.size},
              {"attributes", hex8(e.attributes)}, {"mode", hex16(e.mode)}, {"flags", hex16(e.flags)},
              {"handles", e.handles}};
    // Without an owner "owner" is null and "owner_is" is missing altogether.
    if (e.owner) {
        j["owner"] = hex16(*e.owner);
        j["owner_is"] = e.owner_is();
    } else {
        j["owner"] = nullptr;
    }
    const char* mark = mark_name(e.mark);
    // The pointer is tested before a Json is made from it, because building a string from a null
    // pointer is not allowed.
    j["mark"] = mark ? Json(mark) : Json(nullptr);
    if (e.mark == SftRecord::resident) j["program"] = e.program();
    return j;
}

Json mcb_json(const McbRecord& b)
{
    // A paragraph is 16 bytes, so the largest count, 65535, gives 1048560 bytes, more than 16 bits
    // hold.
    Json j = {{"segment", hex16(b.seg)}, {"type", std::string(1, b.type)}, {"owner", hex16(b.owner)},
              {"paragraphs", b.paragraphs}, {"bytes", unsigned(b.paragraphs) * 16}, {"name", b.name},
              {"holds", use_name(b.use)}};
    // A program block names its own PSP, one paragraph past the header; environment and data
    // blocks name their owner instead. Free and DOS blocks get neither key.
    if (b.use == BlockUse::program) j["psp"] = hex16(uint16_t(b.seg + 1));
    else if (b.use == BlockUse::environment || b.use == BlockUse::data) j["of"] = hex16(b.owner);
    // The key appears just for blocks that have subsegments, so a reader must not expect an empty
    // array.
    if (!b.subsegments.empty()) {
        Json subs = Json::array();
        for (const SubsegmentRecord& s : b.subsegments)
            subs.push_back({{"segment", hex16(s.seg)}, {"type", std::string(1, s.type)}, {"holds", s.what},
                            {"bytes", unsigned(s.paragraphs) * 16}, {"name", s.name}});
        j["subsegments"] = subs;
    }
    return j;
}

Json process_json(const ProcessRecord& p)
{
    Json handles = Json::array();
    for (const HandleRecord& h : p.handles) handles.push_back(handle_json(h));
    Json j = {{"psp", hex16(p.psp)}, {"shell", p.shell}, {"parent", hex16(p.parent)}, {"environment", hex16(p.environment)},
              {"block_end", hex16(p.end_segment)}, {"handle_count", p.handle_count},
              {"handle_table", far(p.handle_table)}, {"handles", handles}};
    // Null means that no tail was found, which differs from an empty string, a tail that is there
    // with nothing in it.
    j["command_tail"] = p.command_tail ? Json(*p.command_tail) : Json(nullptr);
    j["environment_strings"] = p.environment_strings;
    j["program"] = p.program ? Json(*p.program) : Json(nullptr);
    return j;
}

Json vector_json(const VectorRecord& v)
{
    // The number is decimal here, so interrupt 21h appears as 33.
    return {{"number", v.number}, {"address", far(v.address)}, {"in", v.in}};
}

// The calls must nest: each begin is matched by an end before the next table starts, and finish
// comes last. Reordering them reorders the document, since a value is sent on and not collected
// first.
void write_show_json(const MachineView& v, JsonStream& out)
{
    out.begin_object();
    out.field("schema", SHOW_SCHEMA);
    out.field("machine", json_name(v.dir));
    out.field("facts", facts_json(v));
    out.field("bios", bios_json(v));
    out.field("list_of_lists", lol_json(v));

    // A table's own fields, then its records one by one.
    auto records = [&](const char* key, const auto& list, auto to_json) {
        out.begin_array(key);
        for (const auto& r : list) {
            // Tested before each record, so a long list is not converted in vain after a cut; the
            // end below still closes the array.
            if (out.cut()) break;
            out.item(to_json(r));
        }
        out.end();
    };
    // Copies a small table's members into the object that is open at the time, so it has to be
    // called between begin_object and end.
    auto fields = [&](const Json& table) {
        for (auto& [k, value] : table.items()) out.field(k.c_str(), value);
    };

    Json devices = Json::object();
    // The chain's end is written ahead of the records, so a reader knows whether the list is
    // complete before going through it.
    chain_end(devices, v.device_chain);
    out.begin_object("devices");
    fields(devices);
    records("headers", v.devices, device_json);
    out.end();

    Json dpbs = Json::object();
    chain_end(dpbs, v.dpb_chain);
    out.begin_object("dpbs");
    fields(dpbs);
    records("blocks", v.dpbs, dpb_json);
    out.end();

    if (v.has_cds) {
        out.begin_object("cds");
        fields({{"address", far(v.cds_array)}, {"count", v.cds_count}, {"entry_size", v.layout.cds_entry_size}});
        records("entries", v.cds, cds_json);
        out.end();
    } else {
        // The key is kept with null when the machine has no such table, whereas the text report
        // leaves the section out.
        out.field("cds", nullptr);
    }

    Json sft = {{"entry_size", v.sft_entry_size}, {"version_entry_size", v.sft_version_entry_size},
                {"boot_names_apart", v.sft_boot_names_apart}};
    chain_end(sft, v.sft_chain);
    out.begin_object("sft");
    fields(sft);
    records("blocks", v.sft_blocks, sft_block_json);
    out.field("total", v.sft_total);
    // Counts the entries in use, which is also the length of the "entries" array when nothing is
    // cut.
    out.field("in_use", v.sft.size());
    records("entries", v.sft, sft_json);
    out.end();

    Json mcbs = {{"first", hex16(v.first_mcb)}};
    chain_end(mcbs, v.mcb_chain);
    if (v.mcb_chain.end == ChainState::broken) mcbs["type_byte"] = hex8(v.mcb_broken_type);
    // Written just when the last record closes the chain, since a broken chain gives no known end.
    // The added 1 is the header's paragraph: 9000 + 0FFF + 1 = A000.
    if (!v.mcbs.empty() && v.mcbs.back().type == Mcb::LAST)
        mcbs["end_of_memory"] = hex16(uint16_t(v.mcbs.back().seg + v.mcbs.back().paragraphs + 1));
    out.begin_object("mcbs");
    fields(mcbs);
    records("blocks", v.mcbs, mcb_json);
    out.end();

    records("processes", v.processes, process_json);
    // Covers the vectors the view holds, where the text report shows 20h to 2Fh.
    records("vectors", v.vectors, vector_json);
    out.finish();
}

}  // namespace dosmachine
