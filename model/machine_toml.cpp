// machine.toml: the configuration read from its text, checked key by key,
// and written back in the documented order.
#include <cctype>
#include <cstdio>
#include <sstream>
#include <toml++/toml.h>

#include "model/machine_files.h"

namespace model {

// The text must be digits from end to end: an empty one, a sign, a blank or a "0x" prefix gives
// false, and then *value is left as it was.
bool read_hex16(std::string_view text, uint16_t* value)
{
    if (text.empty() || text.size() > 4) return false;
    // Four digits at most keep the sum within FFFFh, so the narrowing below loses nothing. "1aF"
    // goes 1, 1 * 16 + 10 = 26, 26 * 16 + 15 = 431 (01AFh).
    uint32_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v * 16 + d;
    }
    *value = uint16_t(v);
    return true;
}

namespace {

// Looks up top-level keys and checks their type and range. A key that fails ends the load through
// refuse_file, which throws, so callers use the result without a test. It keeps references only:
// the table and the path must outlive it.
class ConfigReader {
public:
    ConfigReader(const toml::table& table, const fs::path& file) : table_(table), file_(file) {}

    int64_t integer(const char* key, int64_t lo, int64_t hi)
    {
        auto node = table_.get(key);
        if (!node) refuse_file(file_, std::string("missing key ") + key);
        return integer_node(*node, key, lo, hi);
    }

    // An absent key gives nullopt, which stays distinct from a 0 that was written; a key that is
    // present must pass the same checks as a required one.
    std::optional<int64_t> optional_integer(const char* key, int64_t lo, int64_t hi)
    {
        auto node = table_.get(key);
        if (!node) return std::nullopt;
        return integer_node(*node, key, lo, hi);
    }

    // The words in what complete the "must be" message; the content of the string is left for the
    // caller to check.
    std::string string(const char* key, const char* what)
    {
        auto node = table_.get(key);
        if (!node) refuse_file(file_, std::string("missing key ") + key);
        auto s = node->value<std::string>();
        if (!node->is_string() || !s) refuse_file(file_, std::string(key) + " must be " + what);
        return *s;
    }

private:
    int64_t integer_node(const toml::node& node, const char* key, int64_t lo, int64_t hi)
    {
        auto v = node.value<int64_t>();
        // value() alone would also convert a float such as 5.0, so the node's own type is tested
        // too. Both bounds are allowed values, which makes the callers' narrowing casts lossless.
        if (!node.is_integer() || !v || *v < lo || *v > hi)
            refuse_file(file_, std::string(key) + " must be an integer from " + std::to_string(lo) +
                              " to " + std::to_string(hi));
        return *v;
    }

    const toml::table& table_;
    const fs::path& file_;
};

// A drive directory must stay inside the machine: a relative name without
// "..", reached from the machine directory without a link that leads out.
void check_drive_name(const fs::path& file, char letter, const std::string& rel)
{
    std::string what = std::string("drive ") + letter + ": directory \"" + rel + "\"";
    if (rel.empty()) refuse_file(file, what + " is empty");
    // A TOML string can hold a NUL through an escape, and a system call would end the name there
    // and open another directory than the one checked. The message leaves the name out.
    if (rel.find('\0') != std::string::npos) refuse_file(file, std::string("drive ") + letter + ": directory name holds a NUL byte");
    fs::path p(rel);
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
        refuse_file(file, what + " must be relative to the machine directory");
    // Judged by the text alone, after "." and ".." are folded: "a/../b" becomes "b" and passes,
    // "a/.." becomes "." (the machine directory itself) and "a/../../b" becomes "../b", both
    // refused. Links show only when Machine::open_drives opens the directory.
    fs::path normal = p.lexically_normal();
    if (normal.empty() || *normal.begin() == ".." || normal == ".")
        refuse_file(file, what + " leaves the machine directory");
}

// "SSSS:OOOO".
FarPtr read_list_of_lists(ConfigReader& r, const fs::path& file)
{
    std::string lol = r.string("list_of_lists", "a string \"SSSS:OOOO\"");
    auto colon = lol.find(':');
    uint16_t seg, off;
    // Splits at the first colon; a second one lands in the offset part and fails there as no
    // digit. seg and off are both set once this test is passed, since refuse_file does not return.
    if (colon == std::string::npos || !read_hex16(std::string_view(lol).substr(0, colon), &seg) ||
        !read_hex16(std::string_view(lol).substr(colon + 1), &off))
        refuse_file(file, "list_of_lists \"" + lol + "\" is not hexadecimal SSSS:OOOO");
    return far_ptr(seg, off);
}

// [drives]: letter = "directory", each directory inside the machine.
std::map<char, std::string> read_drives(const toml::node& node, const fs::path& file)
{
    std::map<char, std::string> found;
    auto drives = node.as_table();
    if (!drives) refuse_file(file, "drives must be a table of letter = \"directory\"");
    for (auto&& [key, value] : *drives) {
        std::string_view k = key.str();
        // The cast matters: isalpha and toupper are undefined for a negative char.
        if (k.size() != 1 || !std::isalpha(static_cast<unsigned char>(k[0])))
            refuse_file(file, "drives: \"" + std::string(k) + "\" is not a drive letter");
        char letter = char(std::toupper(static_cast<unsigned char>(k[0])));
        auto dir = value.value<std::string>();
        if (!value.is_string() || !dir)
            refuse_file(file, std::string("drives: ") + letter + " must be a directory string");
        check_drive_name(file, letter, *dir);
        // TOML takes "c" and "C" as two keys, but both become C here, so the parser's own check
        // for duplicates does not catch them.
        if (found.count(letter)) refuse_file(file, std::string("drives: ") + letter + ": given twice");
        found[letter] = *dir;
    }
    return found;
}

}  // namespace

// Stops at the first fault with a MachineError. Keys it does not ask for are ignored here, and
// Machine::commit carries them over from the old text.
Config read_config(const std::string& text, const fs::path& file)
{
    if (unsigned line = line_of_bare_non_ascii(text))
        refuse_file(file, "line " + std::to_string(line) +
                         ": a byte that is not ASCII outside a string (a key with such a letter must be quoted)");
    // Declared outside the try block because the reader below refers to it.
    toml::table table;
    try {
        table = toml::parse(text, file.string());
    } catch (const toml::parse_error& e) {
        refuse_file(file, "line " + std::to_string(e.source().begin.line) + ": " +
                         std::string(e.description()));
    }
    ConfigReader r(table, file);
    Config c;
    c.dos_major = uint8_t(r.integer("dos_major", 1, 255));
    c.dos_minor = uint8_t(r.integer("dos_minor", 0, 99));
    if (auto n = r.optional_integer("dos_oem", 0, 255)) c.dos_oem = uint8_t(*n);

    c.list_of_lists = read_list_of_lists(r, file);

    std::string psp = r.string("shell_psp", "a hexadecimal segment string");
    // Zero parses as hexadecimal, so it is refused separately.
    if (!read_hex16(psp, &c.shell_psp) || c.shell_psp == 0)
        refuse_file(file, "shell_psp \"" + psp + "\" is not a hexadecimal segment from 0001 to FFFF");

    std::string drive = r.string("current_drive", "a drive letter");
    if (drive.size() != 1 || !std::isalpha(static_cast<unsigned char>(drive[0])))
        refuse_file(file, "current_drive \"" + drive + "\" is not a drive letter");
    c.current_drive = char(std::toupper(static_cast<unsigned char>(drive[0])));

    if (auto n = r.optional_integer("drive_letters", 0, 255)) c.drive_letters = uint8_t(*n);
    if (auto n = r.optional_integer("sft_entry_size", 0x10, 0xFF)) c.sft_entry_size = uint16_t(*n);
    // string() refuses a missing key, so presence is tested first. An empty string is accepted and
    // means the same as no key; "ab" is stored as "AB".
    if (table.get("no_disk")) {
        std::string letters = r.string("no_disk", "a string of floppy drive letters");
        for (char& l : letters) {
            l = char(std::toupper(static_cast<unsigned char>(l)));
            if (l != 'A' && l != 'B') refuse_file(file, "no_disk \"" + letters + "\" holds a letter other than A and B");
        }
        c.no_disk = letters;
    }

    if (auto node = table.get("drives")) c.drives = read_drives(*node, file);
    return c;
}


std::string hex16(uint16_t v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

std::string hex_far(FarPtr p)
{
    return hex16(ptr_seg(p)) + ":" + hex16(ptr_off(p));
}

// Machine::commit parses this text again and merges it by key, so it must be valid TOML that
// read_config accepts. Optional values that are not set are left out, not written as a default.
std::string config_to_toml(const Config& c)
{
    std::ostringstream o;
    // Without the cast to int, a uint8_t would be written as a character.
    o << "dos_major = " << int(c.dos_major) << "\n";
    o << "dos_minor = " << int(c.dos_minor) << "\n";
    if (c.dos_oem) o << "dos_oem = " << int(*c.dos_oem) << "\n";
    o << "list_of_lists = \"" << hex_far(c.list_of_lists) << "\"\n";
    o << "shell_psp = \"" << hex16(c.shell_psp) << "\"\n";
    o << "current_drive = \"" << c.current_drive << "\"\n";
    if (c.drive_letters) o << "drive_letters = " << int(*c.drive_letters) << "\n";
    if (c.sft_entry_size) o << "sft_entry_size = " << *c.sft_entry_size << "\n";
    if (!c.no_disk.empty()) o << "no_disk = \"" << c.no_disk << "\"\n";
    if (!c.drives.empty()) {
        // The table comes last: any plain key written after its header would belong to drives.
        o << "\n[drives]\n";
        for (auto& [letter, dir] : c.drives) {
            // A one-entry table leaves the quoting and escaping of the directory name to the TOML
            // library, so quotes or backslashes in it survive being read back.
            toml::table one;
            one.insert(std::string(1, letter), dir);
            o << one << "\n";
        }
    }
    return o.str();
}

}  // namespace model
