// The current directory structures as the commands users run leave them:
// SUBST, JOIN, a network redirector's drive and CD, laid out in the entries
// of a built machine the way each version's own commands lay them out
// (SUBST.C and JOIN.C of the MS-DOS 4.0 sources; RBIL Table 01643).
#include "model/drive_options.h"

#include "model/chains.h"
#include "model/dos_names.h"
#include "model/layout.h"

namespace model {

namespace {

// Each command checks its request against the entries as they stand, then overwrites the entry of
// its own drive letter. Drive flags are the shared state: zero is an unused letter, exactly
// CDS_PHYSICAL an ordinary disk, and further bits mark what earlier commands made of it, so later
// ones see their results. Refusals are thrown as MachineError before the refused command has
// written anything, while commands already laid out stay. Local directories that the new texts
// name are gathered along the way and returned to the caller.
constexpr uint16_t CDS_TEXT_LIMIT = CdsEntry::current_path.length - 1;   // the text and its NUL
constexpr uint8_t DEVICE_TYPE_NETWORK = 4;

class DriveLayout {
public:
    DriveLayout(Memory& m, const Config& c) : memory_(m), config_(c), layout_(layout_for(c.dos_major, c.dos_minor)) {}

    void subst(const DriveMapping& d);
    void join(const DriveMapping& d);
    void network(const DriveMapping& d);
    void current_dir(const DriveMapping& d);

    // Filled in command order and not freed of duplicates: two commands naming one directory list
    // it twice.
    std::vector<std::string> directories;   // local directories that must exist

private:
    // Ends the whole layout, not just one command. Its message starts with what_, so begin has to
    // run first.
    [[noreturn]] void refuse(const std::string& reason) const { throw MachineError(what_ + ": " + reason); }
    void begin(std::string what, char letter, const char* feature);
    // Every letter asked for is one of the table's (begin refuses others).
    FarPtr entry(char letter) const { return cds_entry_at(memory_, lol(), layout_, uint8_t(letter - 'A')); }
    FarPtr lol() const { return config_.list_of_lists; }
    uint16_t flags(char letter) const { return memory_.peek(entry(letter), CdsEntry::drive_flags); }
    std::string text(char letter) const;
    void set_text(char letter, const std::string& text);
    std::string directory_path(std::string path, size_t from) const;
    std::string local_target(const std::string& path) const;

    Memory& memory_;
    const Config& config_;
    Layout layout_;
    std::string what_;   // the command, for messages
};

// `feature` names what 3.00 lacks, nullptr for what it has.
void DriveLayout::begin(std::string what, char letter, const char* feature)
{
    // Set before the first check, so that the refusals below already name the command.
    what_ = std::move(what);
    std::string since = feature ? "3.10 or later" : "3.00 or later";
    if (layout_.is_v2()) refuse("MS-DOS 2 keeps no current directory structures (" + since + ")");
    if (feature && layout_.is_v30()) refuse("MS-DOS 3.00 has no " + std::string(feature) + " (" + since + ")");
    // Lower case is refused too; lay_out_drive_mappings raises the letters beforehand. The
    // subtraction below relies on this range.
    if (letter < 'A' || letter > 'Z') refuse("not a drive letter");
    // Reached only once version 2 has been turned away. With a count of 5 the letters A to E pass;
    // F gives 5 and is refused, the message naming LASTDRIVE=E.
    uint8_t count = memory_.peek(lol(), *layout_.lol_cds_count);
    if (uint8_t(letter - 'A') >= count)
        refuse(std::string(1, letter) + ": is beyond LASTDRIVE=" + char('A' + count - 1));
}

std::string DriveLayout::text(char letter) const { return memory_.peek_text(entry(letter), CdsEntry::current_path); }

void DriveLayout::set_text(char letter, const std::string& text)
{
    // Checked before the first byte is poked. The commands call set_text ahead of their other
    // writes, so a path that is too long leaves the entry as it was.
    if (text.size() > CDS_TEXT_LIMIT)
        refuse("the path is longer than the " + std::to_string(CDS_TEXT_LIMIT) + " characters DOS keeps");
    // Runs over the whole field, not just the text: the zeros end the string and wipe what a
    // longer earlier text left behind.
    for (uint16_t i = 0; i < CdsEntry::current_path.length; ++i)
        memory_.poke8(ptr_add(field_at(entry(letter), CdsEntry::current_path), i), i < text.size() ? uint8_t(text[i]) : 0);
}

// The directory part of a path from `from` on, "\" or "\DIR\SUB" in upper
// case with "/" read as "\", each element an 8.3 name.
std::string DriveLayout::directory_path(std::string path, size_t from) const
{
    path = upper(path);
    for (char& c : path)
        if (c == '/') c = '\\';
    // A bare "C:" or a relative "C:WORK" stops here; no current directory is consulted to complete
    // it.
    if (from >= path.size() || path[from] != '\\') refuse("the path does not start at a root backslash");
    // For "C:\work/sub" with from 2, the loop takes WORK and then SUB, and out grows to "\WORK"
    // and "\WORK\SUB". For "C:\" it does not run, and out stays empty.
    std::string out;
    size_t pos = from + 1;
    while (pos < path.size()) {
        size_t next = path.find('\\', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        if (part.empty() && next == path.size()) break;   // one trailing backslash
        auto dot = part.find('.');
        std::string name = part.substr(0, dot), ext = dot == std::string::npos ? "" : part.substr(dot + 1);
        // The split is at the first dot, so "A.B.C" fails by the dot in its extension, "WORK." by
        // its empty extension, and "." and ".." by their empty name. A doubled backslash yields an
        // empty element and fails likewise.
        bool valid = !name.empty() && name.size() <= 8 && ext.size() <= 3 && ext.find('.') == std::string::npos &&
                     (dot == std::string::npos || !ext.empty());
        for (char c : name + ext)
            valid = valid && !bad_name_char(static_cast<unsigned char>(c)) && c != '?' && c != '*';
        if (!valid) refuse("\"" + part + "\" is not a directory name");
        out += "\\" + part;
        pos = next + 1;
    }
    // An empty result is the root, which keeps its backslash; other results end without one.
    return out.empty() ? "\\" : out;
}

// "C:\WORK" on a drive of its own disk: neither SUBST, JOIN nor network.
std::string DriveLayout::local_target(const std::string& path) const
{
    if (path.size() < 2 || path[1] != ':') refuse("the target is not a path such as C:\\DIR");
    char drive = char(std::toupper(static_cast<unsigned char>(path[0])));
    // The table's bound has to be checked before flags reads the entry, or the read would land
    // past the last one.
    if (drive < 'A' || drive > 'Z' || uint8_t(drive - 'A') >= memory_.peek(lol(), *layout_.lol_cds_count))
        refuse(std::string("the target drive ") + path.substr(0, 2) + " does not exist");
    // Compared for equality, not by bit: an unused letter, a network drive and one already
    // substituted or joined are all refused as targets.
    if (flags(drive) != CDS_PHYSICAL) refuse(std::string(1, drive) + ": is not a drive of its own disk");
    return std::string(1, drive) + ":" + directory_path(path, 2);
}

// Makes an unused letter stand for a directory of a local disk, by giving it the directory's text
// and the disk's own parameter block.
void DriveLayout::subst(const DriveMapping& d)
{
    begin("SUBST " + std::string(1, d.letter) + ": " + d.path, d.letter, "SUBST");
    if (flags(d.letter) != 0) refuse(std::string(1, d.letter) + ": is in use");
    std::string target = local_target(d.path);
    // The text is the real directory, with no trailing backslash but at a root.
    const std::string& text = target;
    // A drive, a colon and a backslash make three characters: only "C:\" has that length here.
    bool root = target.size() == 3;
    FarPtr e = entry(d.letter);
    set_text(d.letter, text);
    memory_.poke(e, CdsEntry::drive_flags, CDS_PHYSICAL | CDS_SUBST);
    // Taken from the target's entry, so both letters lead to the same disk.
    memory_.poke(e, CdsEntry::dpb, memory_.peek_far(field_at(entry(target[0]), CdsEntry::dpb)));
    memory_.poke(e, CdsEntry::dir_cluster, 0xFFFF);
    memory_.poke(e, CdsEntry::reserved_4b, 0xFFFF);
    memory_.poke(e, CdsEntry::user_word, 0xFFFF);
    // The part of the text that CD may not change: 7 for "C:\WORK", but 2 for "C:\", whose
    // backslash is not counted. current_dir builds on this.
    memory_.poke(e, CdsEntry::root_length, root ? 2 : uint16_t(text.size()));
    if (!root) directories.push_back(target);
}

// Turns a whole local drive into a directory of another. Its flags no longer equal CDS_PHYSICAL
// afterwards, so the letter can be neither joined again nor used as a target by a later command.
void DriveLayout::join(const DriveMapping& d)
{
    begin("JOIN " + std::string(1, d.letter) + ": " + d.path, d.letter, "JOIN");
    if (flags(d.letter) != CDS_PHYSICAL) refuse(std::string(1, d.letter) + ": is not a drive of its own disk");
    if (d.letter == config_.current_drive) refuse(std::string(1, d.letter) + ": is the current drive");
    std::string target = local_target(d.path);
    if (target[0] == d.letter) refuse("a drive cannot be joined to itself");
    if (target.size() == 3) refuse("JOIN needs a directory, not a root");
    set_text(d.letter, target);
    memory_.poke(entry(d.letter), CdsEntry::drive_flags, CDS_PHYSICAL | CDS_JOIN);
    // The list of lists counts the joined drives, so the count must go up with each flag set.
    memory_.poke(lol(), *layout_.lol_joined, uint8_t(memory_.peek(lol(), *layout_.lol_joined) + 1));
    directories.push_back(target);   // JOIN makes the directory
}

void DriveLayout::network(const DriveMapping& d)
{
    begin("network drive " + std::string(1, d.letter) + ": " + d.path, d.letter, "network redirector");
    if (flags(d.letter) != 0) refuse(std::string(1, d.letter) + ": is in use");
    std::string path = upper(d.path);
    for (char& c : path)
        if (c == '/') c = '\\';
    // The search starts after the two leading backslashes. In "\\SERVER\SHARE" it finds index 8.
    // Server and share must both be non-empty, and a further backslash, even a trailing one, is
    // refused.
    size_t share = path.find('\\', 2);
    bool valid = path.size() > 2 && path.compare(0, 2, "\\\\") == 0 && share != std::string::npos && share > 2 &&
                 share + 1 < path.size() && path.find('\\', share + 1) == std::string::npos;
    for (size_t i = 2; i < path.size() && valid; ++i)
        valid = path[i] == '\\' || (!bad_name_char(static_cast<unsigned char>(path[i])) && path[i] != '?' &&
                                    path[i] != '*' && path[i] != ' ');
    if (!valid) refuse("not a network name such as \\\\SERVER\\SHARE");
    FarPtr e = entry(d.letter);
    set_text(d.letter, path);
    // The redirector's own bits: 4.x reaches it through IFSFUNC, which marks
    // the drive as an installable file system (both top bits).
    memory_.poke(e, CdsEntry::drive_flags, layout_.major == 4 ? uint16_t(CDS_NETWORK | CDS_PHYSICAL) : CDS_NETWORK);
    memory_.poke(e, CdsEntry::dpb, FarPtr{0});
    memory_.poke(e, CdsEntry::user_word, 0);
    // The whole name is the root, 14 for "\\SERVER\SHARE", so a later CD appends its directory
    // after the share.
    memory_.poke(e, CdsEntry::root_length, uint16_t(path.size()));
    if (layout_.major >= 4) memory_.poke(e, CdsEntry::device_type_v4, DEVICE_TYPE_NETWORK);
}

void DriveLayout::current_dir(const DriveMapping& d)
{
    begin("CD " + std::string(1, d.letter) + ":" + d.path, d.letter, nullptr);
    uint16_t f = flags(d.letter);
    if (f == 0) refuse(std::string(1, d.letter) + ": is not in use");
    // A joined drive still has nonzero flags, so the test for an unused letter does not catch it.
    if (f & CDS_JOIN) refuse(std::string(1, d.letter) + ": is joined to a directory and cannot be used");
    std::string path = d.path;
    // The path may repeat its drive, "D:\SUB", or leave it out, "\SUB"; the prefix is cut so that
    // the backslash stands at index 0.
    if (path.size() >= 2 && path[1] == ':') {
        if (std::toupper(static_cast<unsigned char>(path[0])) != d.letter)
            refuse("the path is on another drive");
        path = path.substr(2);
    }
    std::string dir = directory_path(path, 0);
    FarPtr e = entry(d.letter);
    std::string current = text(d.letter);
    uint16_t root_length = memory_.peek(e, CdsEntry::root_length);
    // Only the fixed part of the old text is kept. On a drive substituted for "C:\WORK", "\SUB"
    // gives "C:\WORK\SUB" and "\" gives "C:\WORK"; on one substituted for "C:\" the root is "C:",
    // and "\" gives "C:\".
    std::string root = current.substr(0, std::min<size_t>(root_length, current.size()));
    // A drive that stands for a directory keeps no backslash after it at its root.
    std::string text = dir == "\\" && root.size() > 2 ? root : root + dir;
    set_text(d.letter, text);
    // The text of a substituted drive is already a path on the real disk, so it can be listed as
    // it is. A network directory is not local, and a root needs no making.
    if (!(f & CDS_NETWORK) && dir != "\\") directories.push_back(text);
}

}  // namespace

std::vector<std::string> lay_out_drive_mappings(Memory& memory, const Config& config, const BuildOptions& options)
{
    DriveLayout layout(memory, config);
    // Takes the mapping by value, so the caller's options keep their letters as given.
    auto upper_letter = [](DriveMapping d) {
        d.letter = char(std::toupper(static_cast<unsigned char>(d.letter)));
        return d;
    };
    for (const DriveMapping& d : options.substs) layout.subst(upper_letter(d));
    for (const DriveMapping& d : options.joins) layout.join(upper_letter(d));
    for (const DriveMapping& d : options.networks) layout.network(upper_letter(d));
    // Last, because CD needs the flags and root length that SUBST and the network drives set; run
    // earlier, it would refuse their letters as not in use.
    for (const DriveMapping& d : options.current_dirs) layout.current_dir(upper_letter(d));
    return layout.directories;
}

}  // namespace model
