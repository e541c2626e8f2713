// Drives and names in the model's DOS: current directory structures, drive
// parameter blocks, the device chain, and the qualification of names (60h).
#include "model/dos_drives.h"

#include <algorithm>
#include <vector>

#include "model/disk_format.h"
#include "model/chains.h"
#include "model/dos.h"
#include "model/dos_names.h"
#include "model/versions.h"

namespace model {

Drives::Drives(Dos& dos) : DosPart(dos), host_(machine_) {}

// The services of the face, this part's.
uint8_t Dos::select_disk(uint8_t drive) { return drives_.select_disk(drive); }
uint8_t Dos::get_current_drive() { return drives_.get_current_drive(); }
uint8_t Dos::get_drive_params(uint8_t drive, FarPtr* dpb) { return drives_.get_drive_params(drive, dpb); }

// ----------------------------------------------------------- drives

uint8_t Drives::drive_count() const
{
    const Memory& m = machine_.memory;
    if (layout_.is_v2()) return m.peek(lol(), layout_.lol_block_devices);
    return m.peek(lol(), *layout_.lol_cds_count);
}

FarPtr Drives::cds_entry(uint8_t drive) const { return cds_entry_at(machine_.memory, lol(), layout_, drive); }

bool Drives::drive_valid(uint8_t drive) const
{
    if (layout_.is_v2()) return drive < drive_count();
    FarPtr c = cds_entry(drive);
    return c.raw != 0 && (machine_.memory.peek(c, CdsEntry::drive_flags) & CDS_PHYSICAL);
}

FarPtr Drives::dpb_of(uint8_t drive) const
{
    const Memory& m = machine_.memory;
    if (!layout_.is_v2()) {
        FarPtr c = cds_entry(drive);
        return c.raw ? m.peek(c, CdsEntry::dpb) : FarPtr{0};
    }
    FarPtr found{0};
    walk_dpbs(tables(), m.peek(lol(), ListOfLists::first_dpb), layout_.dpb_next, [&](FarPtr d) {
        if (m.peek(d, Dpb::drive) != drive) return true;
        found = d;
        return false;
    });
    return found;
}

// A unit of IO.SYS's disk driver below its floppy units: the BIOS's floppy
// count, and never fewer than two, since IO.SYS always has A: and B:
// (MSINIT.ASM). IO.SYS's driver is the last block device of the chain:
// SYSINIT links each driver CONFIG.SYS installs in right after NUL, ahead of
// IO.SYS's own.
bool Drives::is_system_floppy(FarPtr dpb) const
{
    const Memory& m = machine_.memory;
    FarPtr system_disk{0};
    walk_devices(tables(), ptr_add(lol(), layout_.lol_nul), [&](FarPtr d) {
        if (!(m.peek(d, DeviceHeader::attributes) & DeviceHeader::ATTR_CHAR)) system_disk = d;
        return true;
    });
    if (system_disk.raw == 0 || m.peek(dpb, layout_.dpb_device).raw != system_disk.raw) return false;
    uint8_t floppies = LowMemory::floppy_drives(m.peek(LowMemory::bios_data, LowMemory::equipment));
    return m.peek(dpb, Dpb::unit) < std::max<uint8_t>(floppies, 2);
}

// A block whose driver has read no disk through it yet: the BPB it was
// filled from at installation is a placeholder, whose clusters are no power
// of two sectors (DRIVER.SYS's letter for a floppy drive, before its first
// access, holds 255). Its disk is the floppy in that drive.
bool Drives::holds_placeholder(FarPtr dpb) const
{
    unsigned sectors = unsigned(machine_.memory.peek(dpb, Dpb::highest_sector)) + 1;
    return (sectors & (sectors - 1)) != 0;
}

FarPtr Drives::find_device(std::string_view name8) const
{
    return find_char_device(tables(), ptr_add(lol(), layout_.lol_nul), name8);
}

// As MemoryArena::free_memory: the session's look, not a step of the run.
std::vector<LinearRange> Drives::unbuilt_dpbs() const
{
    const Memory& m = machine_.memory;
    std::vector<LinearRange> unbuilt;
    walk_dpbs(m, m.peek(lol(), ListOfLists::first_dpb), layout_.dpb_next, [&](FarPtr d) {
        if (m.peek(d, layout_.dpb_access) == 0xFF) unbuilt.push_back({ptr_linear(d), ptr_linear(d) + layout_.dpb_size});
        return true;
    });
    std::sort(unbuilt.begin(), unbuilt.end(), [](LinearRange x, LinearRange y) { return x.begin < y.begin; });
    return unbuilt;
}

// ------------------------------------------------------ drive services

uint8_t Drives::get_current_drive() { return uint8_t(machine_.config.current_drive - 'A'); }

uint8_t Drives::select_disk(uint8_t drive)
{
    uint8_t count = drive_count();
    bool visible = layout_.is_v2() ? drive < count : drive_valid(drive);
    if (visible && !layout_.is_v2() && !layout_.is_v30())
        visible = !(machine_.memory.peek(cds_entry(drive), CdsEntry::drive_flags) & CDS_JOIN);
    if (visible && drive < 26) machine_.config.current_drive = char('A' + drive);
    if (machine_.config.drive_letters) return *machine_.config.drive_letters;
    return count;
}

uint8_t Drives::get_drive_params(uint8_t drive, FarPtr* dpb)
{
    uint8_t d = drive == 0 ? get_current_drive() : uint8_t(drive - 1);
    if (!drive_valid(d)) return 0xFF;
    if (!layout_.is_v2() && (machine_.memory.peek(cds_entry(d), CdsEntry::drive_flags) & CDS_NETWORK))
        return 0xFF;
    // The media check goes through IO.SYS, which on a machine with one
    // floppy drive first makes the drive the letter asked for (MSDISK.ASM,
    // CHECKSINGLE); its prompt to change disks is not shown here.
    Memory& m = machine_.memory;
    bool one_floppy = LowMemory::floppy_drives(m.peek(LowMemory::bios_data, LowMemory::equipment)) == 1;
    if (one_floppy && d < 2) m.poke8(LowMemory::single_floppy_drive, d);
    // Then it finds no disk: the critical error is failed, as a program
    // that asks without a prompt wants it.
    if (machine_.config.no_disk.find(char('A' + d)) != std::string::npos) return 0xFF;
    FarPtr p = dpb_of(d);
    if (p.raw == 0) return 0xFF;
    // The media check builds a DPB that nothing has built yet (access flag
    // FFh) from the disk's BPB before DOS answers, as $SETDPB fills it: a
    // floppy unit of IO.SYS's own disk driver, or a block of another driver
    // that has read no disk yet, holds the version's floppy format; any other
    // block (a hard disk, a RAM drive of its own driver, whose units count
    // from 0 again) the BPB its DPB already describes.
    if (m.peek(p, layout_.dpb_access) == 0xFF) {
        if (is_system_floppy(p) || holds_placeholder(p))
            set_dpb_geometry(m, layout_, p, dos_version(layout_.major, layout_.minor).floppy);
        m.poke(p, layout_.dpb_access, 0);
    }
    *dpb = p;
    return 0;
}

namespace {

// The elements of a path between its backslashes; runs of them count as one.
std::vector<std::string> path_elements(std::string_view path)
{
    std::vector<std::string> elements;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t next = path.find('\\', pos);
        if (next == std::string_view::npos) next = path.size();
        if (next > pos) elements.emplace_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return elements;
}

// One element in FCB form and back: upper case, 8.3, "*" as "?"s to the end
// of its part. Empty when DOS refuses it.
std::string canonical_element(const std::string& element)
{
    std::string c = upper(element);
    auto dot = c.find('.');
    std::string name = c.substr(0, dot), ext = dot == std::string::npos ? "" : c.substr(dot + 1);
    if (name.empty() || ext.find('.') != std::string::npos) return "";
    for (char ch : name + ext)
        if (bad_name_char(static_cast<unsigned char>(ch))) return "";
    auto widen = [](std::string part, size_t width) {
        part = part.substr(0, width);
        if (auto star = part.find('*'); star != std::string::npos) part = part.substr(0, star) + std::string(width - star, '?');
        return part;
    };
    name = widen(name, 8);
    ext = widen(ext, 3);
    return ext.empty() ? name : name + "." + ext;
}

bool wild(const std::string& element) { return element.find_first_of("?*") != std::string::npos; }

}  // namespace

std::string Drives::cds_text(FarPtr entry) const { return machine_.memory.peek_text(entry, CdsEntry::current_path); }

std::string Drives::current_directory(uint8_t drive) const
{
    FarPtr cds = cds_entry(drive);
    if (!cds.raw) return "";
    std::string text = cds_text(cds);
    size_t root_length = std::min<size_t>(machine_.memory.peek(cds, CdsEntry::root_length), text.size());
    size_t below = text.find_first_not_of('\\', root_length);
    return below == std::string::npos ? "" : text.substr(below);
}

// Where a name starts from: the root text, the elements of the current
// directory below it that the name builds on, what the name gives after its
// drive or server, and the letter a device name is given.
struct Drives::NameStart {
    std::string root;
    std::vector<std::string> parts;
    std::string rest;
    char letter;
};

namespace {

// The given elements applied to the current ones: "." stays, ".." goes up
// (never behind the root), each other element in its canonical form;
// wildcards only in the last element.
DosError apply_elements(const std::vector<std::string>& given, std::vector<std::string>* parts)
{
    for (size_t i = 0; i < given.size(); ++i) {
        bool last = i + 1 == given.size();
        if (given[i] == ".") continue;
        if (given[i] == "..") {
            if (parts->empty()) return DOS_PATH_NOT_FOUND;   // not behind the root
            parts->pop_back();
            continue;
        }
        std::string element = canonical_element(given[i]);
        if (element.empty()) return last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        if (wild(element) && !last) return i + 2 == given.size() && wild(given.back()) ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        parts->push_back(element);
    }
    return DOS_OK;
}

}  // namespace

// A network name: its server upper-cased, the rest as any path.
DosError Drives::network_start(const std::string& s, NameStart* start) const
{
    size_t end = s.find('\\', 2);
    std::string server = upper(s.substr(2, end == std::string::npos ? std::string::npos : end - 2));
    if (server.empty() || canonical_element(server).empty()) return DOS_PATH_NOT_FOUND;
    start->root = "\\\\" + server;
    start->rest = end == std::string::npos ? "" : s.substr(end);
    return DOS_OK;
}

// A name on a drive, the given one or the current one.
DosError Drives::drive_start(const std::string& s, NameStart* start) const
{
    const Memory& m = machine_.memory;
    start->rest = s;
    if (s.size() >= 2 && s[1] == ':') {
        start->letter = char(std::toupper(static_cast<unsigned char>(s[0])));
        if (start->letter < 'A' || start->letter > 'Z') return DOS_PATH_NOT_FOUND;
        start->rest = s.substr(2);
        if (start->rest.empty()) return DOS_FILE_NOT_FOUND;
    }
    uint8_t drive = uint8_t(start->letter - 'A');
    // A network drive is one too: its redirector answers for it, which
    // the in-use bit need not show.
    FarPtr cds = cds_entry(drive);
    bool network = cds.raw && (m.peek(cds, CdsEntry::drive_flags) & CDS_NETWORK);
    if (!drive_valid(drive) && !network) return DOS_PATH_NOT_FOUND;
    // The root and the current directory come from the drive's entry:
    // for SUBST the real directory, for a network drive \\SERVER\SHARE.
    start->root = std::string(1, start->letter) + ":";
    if (cds.raw) {
        if (m.peek(cds, CdsEntry::drive_flags) & CDS_JOIN) return DOS_PATH_NOT_FOUND;
        std::string text = cds_text(cds);
        size_t root_length = std::min<size_t>(m.peek(cds, CdsEntry::root_length), text.size());
        start->root = text.substr(0, root_length);
        start->parts = path_elements(std::string_view(text).substr(root_length));
    }
    if (start->rest[0] == '\\') start->parts.clear();
    return DOS_OK;
}

// A path into a JOINed directory belongs to the joined drive.
std::string Drives::joined_drive_path(std::string q) const
{
    const Memory& m = machine_.memory;
    walk_cds(m, lol(), layout_, [&](uint8_t d, FarPtr c) {
        if (!(m.peek(c, CdsEntry::drive_flags) & CDS_JOIN)) return true;
        std::string target = cds_text(c);
        if (target.empty() || q.compare(0, target.size(), target) != 0 ||
            (q.size() != target.size() && q[target.size()] != '\\'))
            return true;
        std::string tail = q.substr(target.size());
        q = std::string(1, char('A' + d)) + ":" + (tail.empty() ? "\\" : tail);
        return false;
    });
    return q;
}

// Qualifies a name as 60h does (the TransPath rules of the published MS-DOS
// 4.0 sources). *device is set for a device name, which comes back as
// "D:/NAME". On an error nothing is given back.
DosError Drives::qualify(std::string_view in, std::string* out, bool* device) const
{
    *device = false;
    std::string s(in);
    for (char& c : s)
        if (c == '/') c = '\\';
    if (s.empty()) return DOS_FILE_NOT_FOUND;

    NameStart start;
    start.letter = machine_.config.current_drive;
    bool unc = s.size() > 2 && s[0] == '\\' && s[1] == '\\';
    if (DosError e = unc ? network_start(s, &start) : drive_start(s, &start)) return e;
    std::vector<std::string> given = path_elements(start.rest);

    // A device: a bare name, or one under \DEV\, whatever its extension.
    bool bare = start.rest.find('\\') == std::string::npos;
    bool under_dev = given.size() == 2 && upper(given[0]) == "DEV" && start.rest[0] == '\\';
    if (!unc && (bare || under_dev) && !given.empty() && find_device(fcb_form(upper(given.back())).substr(0, 8)).raw) {
        *device = true;
        *out = std::string(1, start.letter) + ":/" + upper(given.back());
        return DOS_OK;
    }
    if (DosError e = apply_elements(given, &start.parts)) return e;

    // At its root a drive that stands for a directory (SUBST, network) is
    // that directory, with no backslash after it.
    std::string q = start.root;
    for (auto& p : start.parts) q += "\\" + p;
    if (start.parts.empty() && start.root.size() == 2) q += "\\";
    if (!unc) q = joined_drive_path(q);
    if (q.size() > 127) return DOS_PATH_NOT_FOUND;   // more than the buffer holds
    *out = q;
    return DOS_OK;
}

DosError Drives::true_name(std::string_view name, std::string* qualified) const
{
    bool device;
    return qualify(name, qualified, &device);
}
}  // namespace model
