// The inputs of the fuzzing of files (see file_inputs.h).
#include "tests/fuzz/file_inputs.h"
#include "tests/fuzz/toml_keys.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "model/building.h"
#include "model/versions.h"

namespace fuzz_files {

namespace {

// One date for every file laid out, so that both ways' entries hold the same.
const fs::file_time_type STAMP = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

// A name for an operation: one the drive holds, one that leads somewhere it
// must not, or bytes at random (no blank, which would split the argument).
std::string name(Random& r)
{
    static const char* names[] = {
        "C:\\NEW.TXT",   "new.txt",      "C:\\OLD.TXT",      "old.txt",        "C:\\SUB\\MIXED.TXT", "SUB\\mixed.txt",
        "C:\\SUB\\NEW",  "C:\\HARD.TXT", "C:\\LINK.TXT",     "C:\\OUT\\X.TXT", "C:\\PIPE",           "C:\\RO.TXT",
        "C:\\BIG.DAT",   "big.dat",      "C:\\UP\\MEMORY.BIN", "UP\\machine.tom", "D:\\MEMORY.BIN",  "D:\\NEW.TXT",
        "C:\\DIR.TXT",   "C:\\DIR.TXT\\A", "C:\\FILEOPS.COM", "CON",           "C:\\NUL",            "C:\\..\\X",
        "C:\\SUB\\..\\..\\OUT", "C:\\*.TXT", "C:\\A?B",       "C:\\",           "E:\\X",              "C:\\NEW\\DEEP\\F",
    };
    // Four times in five a listed name; otherwise 1 to 14 bytes from the set below.
    if (pick(r, 5)) return names[pick(r, sizeof names / sizeof *names)];
    static const char bytes[] = "ABCZabcz09.\\/:?*~!#\"\x80\x82\x99\xE1\xFF";
    std::string n;
    // The - 1 leaves out the literal's closing NUL, which would cut the name short.
    for (uint64_t i = 0, len = 1 + pick(r, 14); i < len; ++i) n += bytes[pick(r, sizeof bytes - 1)];
    return n;
}

}  // namespace

// Uniform over 0 to n - 1. For n = 0 it returns 0 without drawing, as n - 1 would wrap round to
// the largest value.
uint64_t pick(Random& r, uint64_t n) { return n ? std::uniform_int_distribution<uint64_t>(0, n - 1)(r) : 0; }

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }

Recipe recipe(Random& r)
{
    static const std::vector<const model::DosVersion*> versions = [] {
        std::vector<const model::DosVersion*> laid_out;
        for (const model::DosVersion& v : model::VERSIONS)
            if (v.plan) laid_out.push_back(&v);
        return laid_out;
    }();
    static const uint16_t files[] = {8, 20, 30, 255};
    const model::DosVersion* v = versions[pick(r, versions.size())];
    auto often = [&] { return pick(r, 4) != 0; };
    Recipe k{v->major, v->minor, files[pick(r, 4)], often(), often(), often(), often(), often(), often(), often(),
             pick(r, 12) == 0 ? int(1 + pick(r, 2)) : 0};
    if (pick(r, 16) == 0) k.key_damage = 1 + pick(r, uint64_t(1) << 62);
    return k;
}

std::string describe(const Recipe& k)
{
    char about[160];
    std::snprintf(about, sizeof about, "DOS %u.%02u FILES=%u%s%s%s%s%s%s%s%s", k.major, k.minor, k.files, k.hard ? " hard" : "",
                  k.link_out ? " links-out" : "", k.fifo ? " fifo" : "", k.read_only ? " read-only" : "", k.big ? " big" : "",
                  k.up ? " up" : "", k.back == 1 ? " drive_c=." : "", k.back == 2 ? " D=drive_c/UP" : "");
    if (k.key_damage) return about + std::string(" machine.toml-key-not-ASCII:") + std::to_string(k.key_damage);
    return about;
}

void lay_out(const fs::path& root, const Recipe& k, const fs::path& com)
{
    model::BuildOptions o;
    o.dos_major = k.major;
    o.dos_minor = k.minor;
    o.files = k.files;
    fs::path m = root / "m", c = m / "drive_c", out = root / "outside";
    model::build_machine(m, o);
    fs::create_directories(out / "DIR");
    write_file(out / "KEEP.TXT", "kept outside");
    fs::copy_file(com, c / "FILEOPS.COM");   // the program's own file, the same both ways
    fs::create_directories(c / "SUB");
    write_file(c / "SUB" / (k.names_in_any_case ? "Mixed.Txt" : "MIXED.TXT"), "mixed");
    write_file(c / "OLD.TXT", "old contents");
    fs::create_directory(c / "DIR.TXT");
    if (k.hard) fs::create_hard_link(out / "KEEP.TXT", c / "HARD.TXT");
    if (k.link_out) {
        fs::create_symlink("../../outside/KEEP.TXT", c / "LINK.TXT");
        fs::create_directory_symlink("../../outside/DIR", c / "OUT");
    }
    if (k.fifo) ::mkfifo((c / "PIPE").c_str(), 0644);
    if (k.read_only) {
        write_file(c / "RO.TXT", "read-only");
        fs::permissions(c / "RO.TXT", fs::perms(0444));
    }
    if (k.big) {
        write_file(c / "BIG.DAT", "");
        fs::resize_file(c / "BIG.DAT", BIG_SIZE);
    }
    if (k.up || k.back == 2) fs::create_directory_symlink("..", c / "UP");
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(c))   // the same dates in both ways' entries
        if (e.is_regular_file(ec)) fs::last_write_time(e.path(), STAMP);
    if (k.back == 1) {
        fs::remove_all(c);
        fs::create_directory_symlink(".", c);
    } else if (k.back == 2) {
        std::ofstream(m / "machine.toml", std::ios::app) << "D = \"drive_c/UP\"\n";
    }
    if (k.key_damage) {
        std::mt19937_64 r(k.key_damage);
        std::string toml = read_file(m / "machine.toml");
        fuzz::non_ascii_key(r, toml);
        write_file(m / "machine.toml", toml);
    }
}

// Draws operations until the next one would bring the text over 120 characters, which keeps it
// within a DOS command tail. Each takes at least two characters and a separator, so there are at
// most 40.
std::vector<std::string> operations(Random& r)
{
    static const uint16_t lengths[] = {0, 1, 2, 100, 512, 4096};
    std::vector<std::string> ops;
    size_t tail = 0;
    for (;;) {
        std::string op;
        // Seven times in eight a handle from 5 to 10, just past DOS's five standard ones;
        // otherwise any from 0 to 24.
        uint64_t handle = pick(r, 8) ? 5 + pick(r, 6) : pick(r, 25);
        switch (pick(r, 7)) {
        case 0: op = "c" + name(r); break;
        case 1: op = "a" + name(r); break;
        case 2: {
            // Room for two hexadecimal digits and the NUL; the values drawn stay below 100h.
            char mode[3];
            static const uint8_t modes[] = {0x00, 0x01, 0x02, 0x03, 0x12, 0x22, 0x40, 0x42, 0x70, 0x82};
            std::snprintf(mode, sizeof mode, "%02X", pick(r, 4) ? modes[pick(r, 10)] : unsigned(pick(r, 256)));
            op = "o" + std::string(mode) + name(r);
            break;
        }
        case 3: case 4: op = "w" + std::to_string(handle) + "," + std::to_string(lengths[pick(r, 6)]); break;
        case 5: op = "x" + std::to_string(handle); break;
        default: op = pick(r, 3) ? "x" + std::to_string(handle) : "n" + std::to_string(pick(r, 4) ? pick(r, 40) : pick(r, 2000));
        }
        // The one counts the separator, so "x5" takes three characters. The operation that does
        // not fit is dropped.
        if (tail + 1 + op.size() > 120) return ops;
        tail += 1 + op.size();
        ops.push_back(op);
    }
}

// Assembles a .COM of 1 to 40 file calls with partly random registers, followed by the names they
// point to. Every call takes the same number of bytes, so the addresses of the names are known
// before any code is written.
std::string raw_program(Random& r, unsigned* calls_made)
{
    static const uint8_t functions[] = {0x3C, 0x3D, 0x3E, 0x40};
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) names.push_back(name(r));
    unsigned calls = unsigned(1 + pick(r, 40));
    *calls_made = calls;
    // Each call is 5 bytes to set DS, four 3-byte loads and a 2-byte INT 21h, 19 in all; the exit
    // takes 5. One call puts the names at 100h + 24 = 118h.
    uint16_t table = uint16_t(0x100 + calls * 19 + 5);
    std::string code, data;
    std::vector<uint16_t> at;
    for (auto& n : names) {
        at.push_back(uint16_t(table + data.size()));
        data += n + '\0';
    }
    // Appends a one-byte opcode and a 16-bit operand, low byte first.
    auto word = [&](uint8_t op, uint16_t v) { code += char(op), code += char(v & 0xFF), code += char(v >> 8); };
    for (unsigned i = 0; i < calls; ++i) {
        uint8_t f = functions[pick(r, 4)];
        // DS is set anew for each call because an earlier one may have left it random. Three NOPs
        // bring this form to the 5 bytes of the other.
        if (pick(r, 10)) code += std::string("\x90\x90\x90\x0E\x1F", 5);   // push cs / pop ds
        else word(0xB8, uint16_t(pick(r, 0x10000))), code += "\x8E\xD8";   // mov ax, seg / mov ds, ax
        word(0xBB, uint16_t(pick(r, 3) ? 5 + pick(r, 8) : pick(r, 0x10000)));
        // For 40h CX is the number of bytes to write, up to FFFFh; for the other functions it
        // stays below 40h.
        uint16_t cx = f == 0x40 ? uint16_t(pick(r, 2) ? pick(r, 5000) : pick(r, 0x10000)) : uint16_t(pick(r, 0x40));
        word(0xB9, cx);
        word(0xBA, pick(r, 6) ? at[pick(r, at.size())] : uint16_t(pick(r, 0x10000)));
        // AX is loaded last because setting DS may use it. Function 3Dh with 2 drawn gives 3D02h.
        word(0xB8, uint16_t(f << 8 | pick(r, 256)));
        code += "\xCD\x21";
    }
    // The length is given because the code holds a zero byte, at which a plain literal would end.
    code += std::string("\xB8\x00\x4C\xCD\x21", 5);
    return code + data;
}


}  // namespace fuzz_files
