// The DOS services of the model, read from and written to the machine's
// memory as the real version does it, with the process start and end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "model/internal.h"
#include "model/layout.h"
#include "model/model.h"

namespace model {

namespace {

// Offset FFFF ends the SFT, DPB and device chains; the walks below test the offset alone, whatever
// the segment.
constexpr uint16_t NO_MORE = 0xFFFF;
constexpr unsigned CHAIN_BOUND = 0x10000;   // more links than memory holds: a loop

std::string upper(std::string_view s)
{
    // Folds a to z by hand, so the result does not hang on the host's locale and bytes above 7F
    // stay as they are.
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

// "NAME.EXT" -> the 11 bytes of an FCB name.
std::string fcb_form(std::string_view component)
{
    std::string name, ext;
    // Splits at the first dot, then pads or cuts both parts: "README.TEXT" becomes "README  TEX".
    // The case is left alone, so callers pass upper case when they compare with DOS names.
    auto dot = component.find('.');
    name = std::string(component.substr(0, dot));
    if (dot != std::string_view::npos) ext = std::string(component.substr(dot + 1));
    name.resize(8, ' ');
    ext.resize(3, ' ');
    return name + ext;
}

// Bytes DOS refuses in a name (dos-facts: the FCB terminators and controls).
bool bad_name_char(unsigned char c)
{
    if (c < 0x20) return true;
    // The wildcards * and ? are not in this list, because qualify treats them on its own after
    // this test.
    return std::string_view("\"+,/:;<=>[\\]|").find(char(c)) != std::string_view::npos;
}

std::pair<uint16_t, uint16_t> dos_date_time(const fs::path& host)
{
    struct stat st {};
    // A file whose times cannot be had gets the first date of boot_date's table, since 0.0 lies
    // below every row, and the time 0.
    if (::stat(host.c_str(), &st) != 0) return {boot_date(0, 0), 0};
    std::tm tm {};
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    // Seven bits hold the years from 1980, hence the clamp to 2107, and seconds are halved to fit
    // five bits. 1988-06-17 12:30:10 packs to 10D1 and 63C5.
    int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
    uint16_t date = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    uint16_t time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    return {date, time};
}

void write_all(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    // A short write goes on from where it stopped and an interrupted one is tried again. Any other
    // failure drops the rest silently, so Dos::write reports the full count for standard output
    // even then.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

}  // namespace

// ---------------------------------------------------------------- the table

const std::vector<Dos::Service>& Dos::services()
{
    // int21 takes the row whose number matches. A number that is absent here but within
    // max_function is answered as an invalid function, so a new service needs a row as well as a
    // handler.
    static const std::vector<Service> table = {
        {0x00, &Dos::svc_terminate_00, "terminate program"},
        {0x0E, &Dos::svc_select_disk, "select disk"},
        {0x19, &Dos::svc_current_drive, "get current drive"},
        {0x25, &Dos::svc_set_vector, "set interrupt vector"},
        {0x30, &Dos::svc_version, "get DOS version"},
        {0x32, &Dos::svc_drive_params, "get drive parameter block"},
        {0x35, &Dos::svc_get_vector, "get interrupt vector"},
        {0x3D, &Dos::svc_open, "open file"},
        {0x3E, &Dos::svc_close, "close file"},
        {0x40, &Dos::svc_write, "write to file or device"},
        {0x48, &Dos::svc_allocate, "allocate memory"},
        {0x49, &Dos::svc_free, "free memory"},
        {0x4A, &Dos::svc_resize, "resize memory block"},
        {0x4C, &Dos::svc_exit, "terminate with return code"},
        {0x51, &Dos::svc_get_psp, "get current PSP"},
        {0x52, &Dos::svc_list_of_lists, "get List of Lists"},
        {0x60, &Dos::svc_true_name, "qualify file name"},
        {0x62, &Dos::svc_get_psp, "get current PSP"},
    };
    return table;
}

// The layout is chosen once, here, so a version changed in the config later would not reach it.
// The shell is the current process at first, which makes it the parent of the first exec.
Dos::Dos(Machine& machine)
    : machine_(machine),
      layout_(layout_for(machine.config.dos_major, machine.config.dos_minor, machine.config.sft_entry_size)),
      current_psp_(machine.config.shell_psp)
{
}

// The last function a version knows. It also shuts out rows of the table that are newer than the
// version: 60h and 62h are there, but 2.x ends at 57h and so ignores them.
uint16_t Dos::max_function() const
{
    const Config& c = machine_.config;
    if (c.dos_major < 3) return 0x57;
    if (c.dos_major == 3) return c.dos_minor >= 30 ? 0x68 : 0x62;
    return 0x6C;
}

// Returns false once the program has ended and true when it goes on; the answer itself is left in
// the registers.
bool Dos::int21(Regs& r)
{
    uint8_t ah = uint8_t(r.ax >> 8);
    for (const Service& s : services())
        if (s.function == ah && ah <= max_function()) return (this->*s.handler)(r);
    if (ah > max_function()) {
        // Above the version's last function DOS answers AL = 0 and nothing else.
        r.ax &= 0xFF00;
        return true;
    }
    // A function the version has but the model lacks. The program sees an ordinary DOS error with
    // carry set; the line on standard error is what tells the user about the gap.
    char line[80];
    std::snprintf(line, sizeof line, "dosint: INT 21h function %02Xh is not provided\n", ah);
    write_all(2, line);
    r.carry = true;
    r.ax = DOS_INVALID_FUNCTION;
    return true;
}

// ------------------------------------------------------------ memory walks

FarPtr Dos::lol(uint16_t offset) const { return ptr_add(machine_.config.list_of_lists, offset); }

// The first block's segment is kept in the word just before the List of Lists, hence the offset of
// -2.
uint16_t Dos::first_mcb() const { return machine_.memory.peek16(lol(uint16_t(-2))); }

// Steps from the MCB at *seg to the next; false at the last one. A header
// that is neither 'M' nor 'Z', or one that runs past memory, is a broken chain.
bool Dos::next_mcb(uint16_t* seg, const char* doing)
{
    const Memory& m = machine_.memory;
    uint8_t type = m.peek8(far_ptr(*seg, MCB_TYPE));
    if (type != MCB_MORE && type != MCB_LAST)
        throw MachineError("memory control block chain broken at " + hex16(*seg) + " while " + doing);
    // At the last block *seg is left as it is and still names that block.
    if (type == MCB_LAST) return false;
    // The + 1 steps over the header's own paragraph. The sum is kept in 32 bits so that an
    // overflow shows: 9000 with a size of 7000 gives 10001, which a 16-bit sum would turn into
    // 0001.
    uint32_t next = uint32_t(*seg) + m.peek16(far_ptr(*seg, MCB_SIZE)) + 1;
    if (next > 0xFFFF)
        throw MachineError("memory control block chain runs past memory at " + hex16(*seg) + " while " + doing);
    *seg = uint16_t(next);
    return true;
}

void Dos::check_mcb_chain(const char* doing)
{
    // Walks the chain only for the exceptions next_mcb throws. exec calls this before it writes
    // anything, so a broken chain is found while the machine's memory is still as it was.
    uint16_t seg = first_mcb();
    for (unsigned n = 0; next_mcb(&seg, doing); ++n)
        if (n > CHAIN_BOUND) throw MachineError(std::string("memory control block chain loops while ") + doing);
}

// ------------------------------------------------------- SFT and handles

FarPtr Dos::sft_entry(uint16_t sfn) const
{
    const Memory& m = machine_.memory;
    FarPtr block = m.peek_far(lol(0x04));
    // The bound on blocks ends the walk on a chain that comes back to itself with empty blocks,
    // where sfn would never fall.
    for (unsigned n = 0; n < 256 && ptr_off(block) != NO_MORE; ++n) {
        uint16_t count = m.peek16(ptr_add(block, SFT_BLOCK_COUNT));
        // An SFN counts entries across all blocks. With blocks of 5 and 15 entries, SFN 7 is not
        // below 5, so it becomes 2 and names the third entry of the second block.
        if (sfn < count) return ptr_add(block, uint16_t(SFT_BLOCK_ENTRIES + sfn * layout_.sft_entry_size));
        sfn = uint16_t(sfn - count);
        block = m.peek_far(ptr_add(block, SFT_BLOCK_NEXT));
    }
    // Null means the tables end before this number; open and terminate rely on it to end their
    // scans.
    return FarPtr{0};
}

uint16_t Dos::sft_ref(FarPtr e) const
{
    // The reference count comes first in an entry, as a byte in the 2.x form and as a word in the
    // later ones. 0 marks the entry as free.
    return layout_.sft_dos2 ? machine_.memory.peek8(e) : machine_.memory.peek16(e);
}

void Dos::set_sft_ref(FarPtr e, uint16_t ref)
{
    // A word written to a 2.x entry would also overwrite the open mode, which lies at offset 01
    // there.
    if (layout_.sft_dos2) machine_.memory.poke8(e, uint8_t(ref));
    else machine_.memory.poke16(e, ref);
}

void Dos::handle_table(uint16_t psp, FarPtr* table, uint16_t* count) const
{
    const Memory& m = machine_.memory;
    // Where the PSP has a pointer and a count, a program may have moved or enlarged its table, so
    // both are read anew on each call. Otherwise the table is the fixed one inside the PSP.
    if (layout_.psp_handle_table) {
        *table = m.peek_far(far_ptr(psp, PSP_HANDLE_TABLE));
        *count = m.peek16(far_ptr(psp, PSP_HANDLE_COUNT));
    } else {
        *table = far_ptr(psp, PSP_JFT);
        *count = PSP_JFT_SIZE;
    }
}

void Dos::release_sft(uint16_t sfn)
{
    // Forgets the host path kept for the entry and leaves the machine's memory alone, so the
    // caller must have set the reference count to 0. A device entry has no path, and then nothing
    // is erased.
    files_.erase(sfn);
}

// ----------------------------------------------------------- drives

uint8_t Dos::drive_count() const
{
    const Memory& m = machine_.memory;
    // 2.x has no current directory structures, so its count of block devices takes their place.
    if (layout_.is_v2()) return m.peek8(lol(layout_.lol_block_devices));
    return m.peek8(lol(*layout_.lol_cds_count));
}

FarPtr Dos::cds_entry(uint8_t drive) const
{
    // Null covers 2.x, a drive past the table and, below, an array that is absent. drive_valid
    // turns the last two into false, so a caller that has asked it may use the entry unchecked
    // from 3.0 on.
    if (layout_.is_v2() || drive >= drive_count()) return FarPtr{0};
    FarPtr array = machine_.memory.peek_far(lol(*layout_.lol_cds));
    if (array.raw == 0xFFFFFFFF) return FarPtr{0};
    return ptr_add(array, uint16_t(drive * layout_.cds_entry_size));
}

bool Dos::drive_valid(uint8_t drive) const
{
    if (layout_.is_v2()) return drive < drive_count();
    FarPtr c = cds_entry(drive);
    // The null test must come first: the flags of a null entry would be read from the interrupt
    // vectors at the bottom of memory.
    return c.raw != 0 && (machine_.memory.peek16(ptr_add(c, CDS_FLAGS)) & CDS_PHYSICAL);
}

FarPtr Dos::dpb_of(uint8_t drive) const
{
    const Memory& m = machine_.memory;
    // From 3.0 on the drive's CDS points to its DPB. For 2.x the chain from the List of Lists is
    // searched by drive number, with a bound in case it loops.
    if (!layout_.is_v2()) {
        FarPtr c = cds_entry(drive);
        return c.raw ? m.peek_far(ptr_add(c, CDS_DPB)) : FarPtr{0};
    }
    FarPtr d = m.peek_far(lol(0x00));
    for (unsigned n = 0; n < 64 && ptr_off(d) != NO_MORE && d.raw != 0; ++n) {
        if (m.peek8(ptr_add(d, DPB_DRIVE)) == drive) return d;
        d = m.peek_far(ptr_add(d, layout_.dpb_next));
    }
    return FarPtr{0};
}

FarPtr Dos::find_device(std::string_view name8) const
{
    const Memory& m = machine_.memory;
    // The NUL device's header lies inside the List of Lists, so the chain starts at that address
    // itself and not at a pointer read from it.
    FarPtr d = lol(layout_.lol_nul);
    for (unsigned n = 0; n < 256 && ptr_off(d) != NO_MORE; ++n) {
        if (m.peek16(ptr_add(d, DEV_ATTR)) & DEV_ATTR_CHAR) {
            bool same = true;
            // name8 must have 8 characters with blanks at its end, which is what the first 8 of
            // fcb_form's result are.
            for (uint16_t i = 0; i < 8 && same; ++i)
                same = m.peek8(ptr_add(d, uint16_t(DEV_NAME + i))) == uint8_t(name8[i]);
            if (same) return d;
        }
        d = m.peek_far(ptr_add(d, DEV_NEXT));
    }
    return FarPtr{0};
}

// ------------------------------------------------------ typed services

uint16_t Dos::get_version()
{
    // The major version goes in the low byte and the minor in the high one: 3.30 gives 1E03, as 30
    // is 1E in hex.
    return uint16_t(machine_.config.dos_major | (machine_.config.dos_minor << 8));
}

FarPtr Dos::get_list_of_lists() { return machine_.config.list_of_lists; }

uint8_t Dos::get_current_drive() { return uint8_t(machine_.config.current_drive - 'A'); }

uint8_t Dos::select_disk(uint8_t drive)
{
    uint8_t count = drive_count();
    bool visible = layout_.is_v2() ? drive < count : drive_valid(drive);
    // Outside 2.x and 3.0 a JOINed drive cannot become the current one. cds_entry is not null
    // here, since drive_valid has passed.
    if (visible && !layout_.is_v2() && !layout_.is_v30())
        visible = !(machine_.memory.peek16(ptr_add(cds_entry(drive), CDS_FLAGS)) & CDS_JOIN);
    // A drive that cannot be selected leaves the current one in place. The caller gets no error,
    // only the number below, which is the same in both cases.
    if (visible && drive < 26) machine_.config.current_drive = char('A' + drive);
    if (machine_.config.drive_letters) return *machine_.config.drive_letters;
    return count;
}

// Vectors take four bytes each from 0000:0000 on, so vector 22h lies at 0000:0088.
FarPtr Dos::get_int_vector(uint8_t n) { return machine_.memory.peek_far(far_ptr(0, uint16_t(n * 4))); }

void Dos::set_int_vector(uint8_t n, FarPtr handler) { machine_.memory.poke_far(far_ptr(0, uint16_t(n * 4)), handler); }

uint8_t Dos::get_drive_params(uint8_t drive, FarPtr* dpb)
{
    // Here 0 means the current drive and 1 means A:, one more than the drive numbers used inside
    // this class.
    uint8_t d = drive == 0 ? get_current_drive() : uint8_t(drive - 1);
    if (!drive_valid(d)) return 0xFF;
    // A network drive is refused before its DPB pointer is looked at. The entry can be used
    // without a null test because drive_valid has passed.
    if (!layout_.is_v2() && (machine_.memory.peek16(ptr_add(cds_entry(d), CDS_FLAGS)) & CDS_NETWORK))
        return 0xFF;
    FarPtr p = dpb_of(d);
    if (p.raw == 0) return 0xFF;
    *dpb = p;
    return 0;
}

// Qualifies a name as 60h does. *device is set for a device name, which
// comes back as "D:/NAME".
DosError Dos::qualify(std::string_view in, std::string* out, bool* device) const
{
    // The steps are: the slashes, the drive, its root and current directory, a device check, the
    // elements one by one, and last the JOINed directories. *out is written on success alone.
    const Memory& m = machine_.memory;
    *device = false;
    std::string s(in);
    for (char& c : s)
        if (c == '/') c = '\\';
    if (s.empty()) return DOS_FILE_NOT_FOUND;

    uint8_t drive = uint8_t(machine_.config.current_drive - 'A');
    std::string rest = s;
    if (s.size() >= 2 && s[1] == ':') {
        char letter = s[0];
        if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z') return DOS_PATH_NOT_FOUND;
        drive = uint8_t(letter - 'A');
        rest = s.substr(2);
        // "C:" with nothing behind it names no file; the current directory is not put in its
        // place.
        if (rest.empty()) return DOS_FILE_NOT_FOUND;
    }
    if (!drive_valid(drive)) return DOS_PATH_NOT_FOUND;

    // The root and the current directory come from the drive's CDS.
    std::string root = std::string(1, char('A' + drive)) + ":";
    std::vector<std::string> parts;
    FarPtr cds = cds_entry(drive);
    if (cds.raw) {
        uint16_t flags = m.peek16(ptr_add(cds, CDS_FLAGS));
        if (flags & CDS_JOIN) return DOS_PATH_NOT_FOUND;
        std::string text;
        for (uint16_t i = 0; i < CDS_PATH_SIZE; ++i) {
            char c = char(m.peek8(ptr_add(cds, i)));
            if (!c) break;
            text += c;
        }
        // The root length splits the CDS text. With C:\DOS\BIN and a length of 2, the root is C:
        // and the parts are DOS and BIN. A SUBSTed drive has a longer root, and as ".." takes away
        // parts only, it cannot climb above that root.
        uint16_t root_length = m.peek16(ptr_add(cds, CDS_ROOT_LENGTH));
        // A length beyond the text would make the substr for the current directory throw, so it is
        // capped at the text's size.
        if (root_length > text.size()) root_length = uint16_t(text.size());
        root = text.substr(0, root_length);
        std::string current = text.substr(root_length);
        size_t pos = 0;
        while (pos < current.size()) {
            size_t next = current.find('\\', pos);
            if (next == std::string::npos) next = current.size();
            if (next > pos) parts.push_back(current.substr(pos, next - pos));
            pos = next + 1;
        }
    }
    // A leading backslash drops the current directory, while the root, and with it any SUBST,
    // stays.
    if (!rest.empty() && rest[0] == '\\') parts.clear();

    std::vector<std::string> given;
    {
        size_t pos = 0;
        while (pos <= rest.size()) {
            size_t next = rest.find('\\', pos);
            if (next == std::string::npos) next = rest.size();
            if (next > pos) given.push_back(rest.substr(pos, next - pos));
            pos = next + 1;
        }
    }
    // A device: a bare name, or one under \DEV\, whatever its extension.
    bool bare = rest.find('\\') == std::string::npos;
    // rest[0] may be read because two elements mean that rest is not empty.
    bool under_dev = given.size() == 2 && upper(given[0]) == "DEV" && rest[0] == '\\';
    if ((bare || under_dev) && !given.empty()) {
        // Only the first 8 characters are looked up, so CON.TXT becomes CON with five blanks and
        // finds the console.
        std::string name8 = fcb_form(upper(given.back())).substr(0, 8);
        if (find_device(name8).raw) {
            *device = true;
            *out = std::string(1, char('A' + drive)) + ":/" + upper(given.back());
            return DOS_OK;
        }
    }

    for (size_t i = 0; i < given.size(); ++i) {
        bool last = i + 1 == given.size();
        std::string c = upper(given[i]);
        if (c == ".") continue;
        if (c == "..") {
            // Climbing above the root is an error; it does not stop at the root.
            if (parts.empty()) return DOS_PATH_NOT_FOUND;
            parts.pop_back();
            continue;
        }
        // The error tells where the name failed: a bad last element is a missing file, a bad
        // earlier one a missing path.
        DosError bad = last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        auto dot = c.find('.');
        std::string name = c.substr(0, dot), ext = dot == std::string::npos ? "" : c.substr(dot + 1);
        // Refuses a name with nothing before the dot, such as .TXT, and one with a second dot,
        // such as A.B.C.
        if (name.empty() || ext.find('.') != std::string::npos) return bad;
        for (char ch : name + ext)
            if (bad_name_char(static_cast<unsigned char>(ch))) return bad;
        auto widen = [](std::string part, size_t width) {
            // The part is cut before the star is looked for, so a star past the width is lost.
            // Within it, the star and all that follows become question marks: AB*CD at width 8
            // gives AB and six of them.
            part = part.substr(0, width);
            if (auto star = part.find('*'); star != std::string::npos) part = part.substr(0, star) + std::string(width - star, '?');
            return part;
        };
        name = widen(name, 8);
        ext = widen(ext, 3);
        bool wild = (name + ext).find('?') != std::string::npos;
        if (wild && !last) {
            // Wildcards belong in the last element. *.X\A gives path not found, but *.X\*.A gives
            // file not found, because there the wild element stands right before a last one that
            // has wildcards too.
            bool later_wild = i + 2 == given.size() && given.back().find_first_of("?*") != std::string::npos;
            return later_wild ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        }
        // Elements are stored in their cut form, so LONGFILENAME.TEXT is kept as LONGFILE.TEX.
        parts.push_back(ext.empty() ? name : name + "." + ext);
    }

    std::string q = root;
    for (auto& p : parts) q += "\\" + p;
    // With no parts left the name is the root directory, which needs its backslash: C: becomes
    // C:\.
    if (parts.empty()) q += "\\";

    // A path into a JOINed directory belongs to the joined drive.
    if (!layout_.is_v2()) {
        for (uint8_t d = 0; d < drive_count(); ++d) {
            FarPtr c = cds_entry(d);
            if (!(m.peek16(ptr_add(c, CDS_FLAGS)) & CDS_JOIN)) continue;
            std::string target;
            for (uint16_t i = 0; i < CDS_PATH_SIZE; ++i) {
                char ch = char(m.peek8(ptr_add(c, i)));
                if (!ch) break;
                target += ch;
            }
            // A JOINed drive's CDS text is the directory it is joined to. With D: joined at
            // C:\DATA, C:\DATA\X becomes D:\X. The test of the next character keeps C:\DATABASE
            // from matching.
            if (!target.empty() && q.compare(0, target.size(), target) == 0 &&
                (q.size() == target.size() || q[target.size()] == '\\')) {
                std::string tail = q.substr(target.size());
                q = std::string(1, char('A' + d)) + ":" + (tail.empty() ? "\\" : tail);
                break;
            }
        }
    }
    // 127 characters and the closing 0 that svc_true_name adds fill a buffer of 128 bytes.
    if (q.size() > 127) return DOS_PATH_NOT_FOUND;
    *out = q;
    return DOS_OK;
}

DosError Dos::true_name(std::string_view name, std::string* qualified)
{
    bool device;
    return qualify(name, qualified, &device);
}

// Finds the host file of a qualified local name "X:\DIR\FILE" under the
// drive's directory. Entries match by their upper-case 8.3 form; nothing
// outside the drive's directory is ever reached.
DosError Dos::open_host(const std::string& q, fs::path* host, bool* read_only) const
{
    char letter = q[0];
    std::vector<std::string> parts;
    // q must begin with a drive, a colon and a backslash, so its elements start at index 3.
    size_t pos = 3;
    while (pos < q.size()) {
        size_t next = q.find('\\', pos);
        if (next == std::string::npos) next = q.size();
        parts.push_back(q.substr(pos, next - pos));
        pos = next + 1;
    }
    auto it = machine_.config.drives.find(letter);
    if (parts.empty()) return DOS_ACCESS_DENIED;   // the root directory itself
    if (it == machine_.config.drives.end()) return parts.size() > 1 ? DOS_PATH_NOT_FOUND : DOS_FILE_NOT_FOUND;
    for (auto& p : parts)
        if (p.find('?') != std::string::npos) return DOS_FILE_NOT_FOUND;

    std::error_code ec;
    // The root is resolved through its links once, and each element found is resolved too.
    // Comparing the two forms then shows whether a link has led out of the drive.
    fs::path root = fs::canonical(machine_.dir() / it->second, ec);
    if (ec) return parts.size() > 1 ? DOS_PATH_NOT_FOUND : DOS_FILE_NOT_FOUND;
    fs::path dir = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        DosError missing = last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        fs::path found;
        for (auto& entry : fs::directory_iterator(dir, ec)) {
            std::string n = entry.path().filename().string();
            auto dot = n.rfind('.');
            std::string base = dot == std::string::npos || dot == 0 ? n : n.substr(0, dot);
            std::string ext = dot == std::string::npos || dot == 0 ? "" : n.substr(dot + 1);
            // A host name that does not fit 8.3 is passed over and not shortened, so a program
            // cannot open it under any DOS name.
            if (base.size() > 8 || ext.size() > 3 || base.empty()) continue;
            // Host names that differ in case alone are one name to DOS. The first the iterator
            // brings is taken, and its order is not specified.
            if (upper(ext.empty() ? base : base + "." + ext) == parts[i]) {
                found = entry.path();
                break;
            }
        }
        if (found.empty()) return missing;
        fs::path real = fs::canonical(found, ec);
        if (ec) return missing;
        // Checked at each element, so a link halfway along the path is caught before the walk goes
        // on into it. A link to another place inside the drive passes.
        auto rel = real.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") return missing;   // a link out of the drive
        if (!last) {
            if (!fs::is_directory(real, ec)) return DOS_PATH_NOT_FOUND;
            dir = real;
            continue;
        }
        if (fs::is_directory(real, ec)) return DOS_ACCESS_DENIED;
        if (!fs::is_regular_file(real, ec)) return DOS_ACCESS_DENIED;
        *host = real;
        *read_only = ::access(real.c_str(), W_OK) != 0;
    }
    return DOS_OK;
}

void Dos::fill_sft_device(FarPtr e, uint8_t mode, FarPtr device)
{
    Memory& m = machine_.memory;
    // Clearing starts at 1 because byte 0 holds the reference count that open has just set. In the
    // word form byte 1 is that count's high half, which is 0 for a count of 1 anyway.
    for (uint16_t i = 1; i < layout_.sft_entry_size; ++i) m.poke8(ptr_add(e, i), 0);
    // Bit 7 of the mode asks that children do not inherit the handle. It moves into the flags, and
    // the stored mode keeps the lower seven bits.
    uint16_t no_inherit = (mode & 0x80) ? SFT_FLAG_NO_INHERIT : 0;
    write_device_entry(m, layout_, e, uint8_t(mode & 0x7F), no_inherit, device,
                       boot_date(machine_.config.dos_major, machine_.config.dos_minor), current_psp_);
}

void Dos::fill_sft_file(FarPtr e, uint8_t mode, uint8_t drive, const std::string& fcb_name,
                        const fs::path& host, bool read_only)
{
    Memory& m = machine_.memory;
    std::error_code ec;
    uint64_t size64 = fs::file_size(host, ec);
    // A size the host cannot tell becomes 0, and one beyond 32 bits is capped at FFFFFFFF.
    uint32_t size = ec ? 0 : uint32_t(std::min<uint64_t>(size64, 0xFFFFFFFF));
    auto [date, time] = dos_date_time(host);
    FarPtr dpb = dpb_of(drive);
    uint16_t highest = dpb.raw ? m.peek16(ptr_add(dpb, DPB_HIGHEST_CLUSTER)) : 0x0FF6;
    // The directory entry's cluster is made up from the name and size, so that
    // the same file in two copies of a machine gets the same one.
    uint32_t name_hash = 2166136261u;
    for (char c : fcb_name)
        name_hash = (name_hash ^ uint8_t(c)) * 16777619u;
    // An empty file has no cluster, so it gets 0. Otherwise the result lies from 2 to highest - 1:
    // with 355 the remainder by 353 is 0 to 352, giving 2 to 354. The test for less than 3 also
    // keeps the divisor above 0.
    uint16_t cluster = size == 0 || highest < 3 ? 0 : uint16_t(2 + (name_hash ^ size) % (highest - 2));
    uint16_t dir_sector = dpb.raw ? m.peek16(ptr_add(dpb, layout_.dpb_dir_sector)) : 0;
    // Bit 20h is the archive attribute and 01h the read-only one.
    uint8_t attr = uint8_t(0x20 | (read_only ? 0x01 : 0));

    // Fields not set below, the file position among them, start at 0 because of this. Byte 0 is
    // spared for the same reason as in fill_sft_device.
    for (uint16_t i = 1; i < layout_.sft_entry_size; ++i) m.poke8(ptr_add(e, i), 0);
    // The 2.x entry has one form, so its offsets stand here as numbers; write must use the same
    // ones. The later forms differ, and the layout gives their places.
    if (layout_.sft_dos2) {
        m.poke8(ptr_add(e, 0x01), uint8_t(mode & 0x7F));
        m.poke8(ptr_add(e, 0x02), attr);
        // The drive is kept twice in this form: here counted from 1, and at 1Bh counted from 0
        // together with the flags.
        m.poke8(ptr_add(e, 0x03), uint8_t(drive + 1));
        for (uint16_t i = 0; i < 11; ++i) m.poke8(ptr_add(e, uint16_t(0x04 + i)), uint8_t(fcb_name[i]));
        m.poke16(ptr_add(e, 0x11), 0x80);
        m.poke16(ptr_add(e, 0x13), uint16_t(size));
        m.poke16(ptr_add(e, 0x15), uint16_t(size >> 16));
        m.poke16(ptr_add(e, 0x17), date);
        m.poke16(ptr_add(e, 0x19), time);
        m.poke8(ptr_add(e, 0x1B), uint8_t(drive | SFT_FLAG_CLEAN));
        m.poke16(ptr_add(e, 0x1C), cluster);
        return;
    }
    m.poke16(ptr_add(e, layout_.sft_mode), uint16_t(mode & 0x7F));
    m.poke8(ptr_add(e, layout_.sft_attr), attr);
    // The drive number shares this word with the flags. The clean flag means that nothing has been
    // written yet; write takes it away.
    m.poke16(ptr_add(e, layout_.sft_flags), uint16_t(drive | SFT_FLAG_CLEAN | ((mode & 0x80) ? SFT_FLAG_NO_INHERIT : 0)));
    m.poke_far(ptr_add(e, layout_.sft_devptr), dpb);
    m.poke16(ptr_add(e, layout_.sft_first_cluster), cluster);
    m.poke16(ptr_add(e, layout_.sft_time), time);
    m.poke16(ptr_add(e, layout_.sft_date), date);
    m.poke16(ptr_add(e, layout_.sft_size), uint16_t(size));
    m.poke16(ptr_add(e, uint16_t(layout_.sft_size + 2)), uint16_t(size >> 16));
    // With a short entry size this field may not fit. Both its bytes must lie inside the entry, or
    // the write would spill into the next one.
    if (layout_.sft_last_cluster && *layout_.sft_last_cluster + 2 <= layout_.sft_entry_size)
        m.poke16(ptr_add(e, *layout_.sft_last_cluster), cluster);
    m.poke16(ptr_add(e, layout_.sft_dir_sector), dir_sector);
    for (uint16_t i = 0; i < 11; ++i) m.poke8(ptr_add(e, uint16_t(layout_.sft_name + i)), uint8_t(fcb_name[i]));
    // terminate looks for this owner in 4.x when it lets go of entries left behind.
    m.poke16(ptr_add(e, *layout_.sft_owner), current_psp_);
}

DosError Dos::open(std::string_view path, uint8_t mode, uint16_t* handle)
{
    Memory& m = machine_.memory;
    // A free SFT entry and a free handle first, before the name is looked at.
    uint16_t sfn = 0;
    FarPtr entry{0};
    for (;; ++sfn) {
        entry = sft_entry(sfn);
        if (entry.raw == 0) return DOS_TOO_MANY_OPEN_FILES;
        if (sft_ref(entry) == 0) break;
        // A handle table keeps the SFN in one byte, so FE is the last number tried and FF is not
        // handed out.
        if (sfn == 0xFE) return DOS_TOO_MANY_OPEN_FILES;
    }
    FarPtr table;
    uint16_t count;
    handle_table(current_psp_, &table, &count);
    // The lowest free slot is taken, so a handle that was closed is given out again before any
    // higher one.
    uint16_t slot = 0;
    while (slot < count && m.peek8(ptr_add(table, slot)) != JFT_FREE) ++slot;
    if (slot >= count) return DOS_TOO_MANY_OPEN_FILES;

    // The program's own file is found at its DOS path whatever the drives.
    std::string wanted = upper(path);
    for (char& c : wanted)
        if (c == '/') c = '\\';
    // A rough form for comparing with the program's path, made without the CDS: with C: as the
    // current drive, PROG.COM becomes C:\PROG.COM. An equal name skips qualify, which would fail
    // if the machine has no such drive.
    if (wanted.size() < 2 || wanted[1] != ':') {
        std::string prefix = std::string(1, machine_.config.current_drive) + ":";
        if (wanted.empty() || wanted[0] != '\\') prefix += "\\";
        wanted = prefix + wanted;
    }
    bool own = !program_dos_path_.empty() && wanted == program_dos_path_;

    std::string q;
    bool device = false;
    if (!own) {
        DosError e = qualify(path, &q, &device);
        if (e) return e;
        // The second comparison finds the program through the current directory: in C:\BIN,
        // PROG.COM equals C:\BIN\PROG.COM only once qualified.
        own = !program_dos_path_.empty() && q == program_dos_path_;
    }
    // The low four bits are the access, 0 to 2, and bits 4 to 6 the sharing mode, up to 40h: 42h
    // passes, 43h and 50h do not. The test comes after qualify, so a bad name is reported before a
    // bad mode.
    if ((mode & 0x0F) > 2 || (mode & 0x70) > 0x40) return DOS_INVALID_ACCESS;

    fs::path host;
    bool read_only = false;
    FarPtr dev{0};
    uint8_t drive = 0;
    std::string fcb;
    if (own) {
        // A copy of the program on a mounted drive is the file DOS finds
        // there; without one, the program's own file stands behind its path.
        std::string on_drive;
        bool is_device = false, drive_read_only = false;
        if (qualify(program_dos_path_, &on_drive, &is_device) != DOS_OK || is_device ||
            open_host(on_drive, &host, &drive_read_only) != DOS_OK)
            host = program_file_;
        // The program's file counts as read-only even when its copy on the drive could be written;
        // the test after these branches then refuses write access.
        read_only = true;
        std::string name = program_dos_path_.substr(program_dos_path_.find_last_of('\\') + 1);
        fcb = fcb_form(name);
        drive = uint8_t(program_dos_path_[0] - 'A');
    } else if (device) {
        // qualify gives a device as a drive letter, ":/" and the name, so the name begins at index
        // 3.
        dev = find_device(fcb_form(q.substr(3)).substr(0, 8));
    } else {
        // A device name as the last element opens the device in any directory.
        std::string last = q.substr(q.find_last_of('\\') + 1);
        dev = find_device(fcb_form(last).substr(0, 8));
        if (!dev.raw) {
            DosError e = open_host(q, &host, &read_only);
            if (e) return e;
            // Access 1 writes and 2 reads and writes, so both need a host file that can be
            // written.
            if (read_only && (mode & 0x03) != 0) return DOS_ACCESS_DENIED;
            fcb = fcb_form(last);
            drive = uint8_t(q[0] - 'A');
        }
    }
    if (own && (mode & 0x03) != 0) return DOS_ACCESS_DENIED;

    // Both tables are changed only from here on, so an open that fails leaves them as they were.
    // The count may go in before the fill because the fill keeps byte 0.
    set_sft_ref(entry, 1);
    if (dev.raw) {
        fill_sft_device(entry, mode, dev);
    } else {
        fill_sft_file(entry, mode, drive, fcb, host, read_only);
        // write finds the host file by SFN here, not through the machine's memory. A device gets
        // no such record.
        files_[sfn] = OpenedFile{host};
    }
    m.poke8(ptr_add(table, slot), uint8_t(sfn));
    *handle = slot;
    return DOS_OK;
}

DosError Dos::close(uint16_t handle)
{
    Memory& m = machine_.memory;
    FarPtr table;
    uint16_t count;
    handle_table(current_psp_, &table, &count);
    if (handle >= count) return DOS_INVALID_HANDLE;
    uint8_t sfn = m.peek8(ptr_add(table, handle));
    if (sfn == JFT_FREE) return DOS_INVALID_HANDLE;
    FarPtr e = sft_entry(sfn);
    // An entry whose count is 0 already is refused, since taking 1 from it would wrap to FFFF.
    if (e.raw == 0 || sft_ref(e) == 0) return DOS_INVALID_HANDLE;
    m.poke8(ptr_add(table, handle), JFT_FREE);
    uint16_t ref = uint16_t(sft_ref(e) - 1);
    set_sft_ref(e, ref);
    // The entry lives on while other handles share it, such as the parent's copy of a handle that
    // a child closes.
    if (ref == 0) release_sft(sfn);
    return DOS_OK;
}

DosError Dos::write(uint16_t handle, std::string_view bytes, uint16_t* written)
{
    Memory& m = machine_.memory;
    *written = 0;
    // Standard output and error are the Linux ones whatever the tables hold,
    // as for the host target: a run on crafted tables still shows its report.
    if (handle == 1 || handle == 2) {
        // This comes before any table is looked at, so it works even when handle 1 or 2 is closed
        // or sent elsewhere in the PSP.
        write_all(handle, bytes);
        *written = uint16_t(bytes.size());
        return DOS_OK;
    }
    FarPtr table;
    uint16_t count;
    handle_table(current_psp_, &table, &count);
    if (handle >= count) return DOS_INVALID_HANDLE;
    uint8_t sfn = m.peek8(ptr_add(table, handle));
    FarPtr e = sfn == JFT_FREE ? FarPtr{0} : sft_entry(sfn);
    if (e.raw == 0 || sft_ref(e) == 0) return DOS_INVALID_HANDLE;

    // The 2.x offsets are those fill_sft_file writes: flags at 1Bh, mode at 01.
    uint16_t flags = layout_.sft_dos2 ? m.peek8(ptr_add(e, 0x1B)) : m.peek16(ptr_add(e, layout_.sft_flags));
    uint8_t mode = layout_.sft_dos2 ? m.peek8(ptr_add(e, 0x01)) : uint8_t(m.peek16(ptr_add(e, layout_.sft_mode)));
    // A device takes all the bytes, so the full count is reported even when they go nowhere, as
    // with NUL.
    if (flags & SFT_FLAG_DEVICE) {
        // The console device reaches Linux's standard output.
        if (flags & DEV_ATTR_STDOUT) write_all(1, bytes);
        *written = uint16_t(bytes.size());
        return DOS_OK;
    }
    if ((mode & 0x03) == 0) return DOS_ACCESS_DENIED;
    auto it = files_.find(sfn);
    // An entry that stands in memory but did not come from open has no host file behind it.
    if (it == files_.end()) return DOS_ACCESS_DENIED;
    uint16_t pos_off = layout_.sft_dos2 ? 0x24 : layout_.sft_position;
    uint16_t size_off = layout_.sft_dos2 ? 0x13 : layout_.sft_size;
    // Position and size are each two words, the low one first. They are read from memory on each
    // call, so a program that changes its SFT entry also moves where the bytes go.
    uint32_t pos = m.peek16(ptr_add(e, pos_off)) | (uint32_t(m.peek16(ptr_add(e, uint16_t(pos_off + 2)))) << 16);
    uint32_t size = m.peek16(ptr_add(e, size_off)) | (uint32_t(m.peek16(ptr_add(e, uint16_t(size_off + 2)))) << 16);
    // Mode r+ neither creates nor cuts the file, and opening it for each write means that no host
    // file stays open between calls.
    FILE* f = std::fopen(it->second.host.c_str(), "r+b");
    if (!f) return DOS_ACCESS_DENIED;
    std::fseek(f, long(pos), SEEK_SET);
    size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    pos += uint32_t(n);
    // The file grows only when the position passes its end: 10 bytes at 95 in a file of 100 give a
    // size of 105, at 20 it stays 100. After a short write the position moves by what was written.
    size = std::max(size, pos);
    m.poke16(ptr_add(e, pos_off), uint16_t(pos));
    m.poke16(ptr_add(e, uint16_t(pos_off + 2)), uint16_t(pos >> 16));
    m.poke16(ptr_add(e, size_off), uint16_t(size));
    m.poke16(ptr_add(e, uint16_t(size_off + 2)), uint16_t(size >> 16));
    if (layout_.sft_dos2) m.poke8(ptr_add(e, 0x1B), uint8_t(flags & ~SFT_FLAG_CLEAN));
    else m.poke16(ptr_add(e, layout_.sft_flags), uint16_t(flags & ~SFT_FLAG_CLEAN));
    *written = uint16_t(n);
    return DOS_OK;
}

// --------------------------------------------------------------- memory

// Joins the free blocks that follow the block at seg into it, as DOS's
// allocation does; the joined block takes the type of the last one.
static DosError take_in_free_followers(Memory& m, uint16_t seg)
{
    FarPtr h = far_ptr(seg, 0);
    // The block at seg stays in place and grows, so each round looks at its new neighbour. The
    // loop ends at an owned block, or once the last block has been taken in.
    while (m.peek8(ptr_add(h, MCB_TYPE)) == MCB_MORE) {
        uint32_t next = uint32_t(seg) + m.peek16(ptr_add(h, MCB_SIZE)) + 1;
        if (next > 0xFFFF) return DOS_ARENA_TRASHED;
        FarPtr nh = far_ptr(uint16_t(next), 0);
        uint8_t ntype = m.peek8(ptr_add(nh, MCB_TYPE));
        // A neighbour's header is checked before it is joined, but blocks joined in earlier rounds
        // stay joined when this fails.
        if (ntype != MCB_MORE && ntype != MCB_LAST) return DOS_ARENA_TRASHED;
        if (m.peek16(ptr_add(nh, MCB_OWNER)) != MCB_OWNER_FREE) break;
        // The swallowed header becomes usable memory, hence the + 1: sizes 10h and 20h make 31h.
        m.poke16(ptr_add(h, MCB_SIZE), uint16_t(m.peek16(ptr_add(h, MCB_SIZE)) + m.peek16(ptr_add(nh, MCB_SIZE)) + 1));
        m.poke8(ptr_add(h, MCB_TYPE), ntype);
    }
    return DOS_OK;
}

// Cuts the block at seg down to keep paragraphs; what is left over becomes a
// free block of its own behind it, taking the block's place in the chain.
static void split_block(Memory& m, uint16_t seg, uint16_t keep)
{
    FarPtr h = far_ptr(seg, 0);
    uint16_t size = m.peek16(ptr_add(h, MCB_SIZE));
    // An equal size leaves nothing to cut. One paragraph more is enough for a split: it becomes
    // the header of a free block of size 0.
    if (size <= keep)
        return;
    FarPtr rest = far_ptr(uint16_t(seg + keep + 1), 0);
    // The type must be copied before the front block becomes MCB_MORE, or a split of the last
    // block would lose the chain's end.
    m.poke8(ptr_add(rest, MCB_TYPE), m.peek8(ptr_add(h, MCB_TYPE)));
    m.poke16(ptr_add(rest, MCB_OWNER), MCB_OWNER_FREE);
    // One paragraph goes to the new header: 100h cut down to 40h leaves BFh.
    m.poke16(ptr_add(rest, MCB_SIZE), uint16_t(size - keep - 1));
    m.poke8(ptr_add(h, MCB_TYPE), MCB_MORE);
    m.poke16(ptr_add(h, MCB_SIZE), keep);
}

DosError Dos::allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest)
{
    Memory& m = machine_.memory;
    *largest = 0;
    // Takes the first block that fits, from low memory up. Without a fit, *largest is the biggest
    // free block seen, so a request for FFFF serves to ask for it, as exec does.
    uint16_t seg = first_mcb();
    for (unsigned n = 0; n < CHAIN_BOUND; ++n) {
        FarPtr h = far_ptr(seg, 0);
        uint8_t type = m.peek8(ptr_add(h, MCB_TYPE));
        if (type != MCB_MORE && type != MCB_LAST) return DOS_ARENA_TRASHED;
        if (m.peek16(ptr_add(h, MCB_OWNER)) == MCB_OWNER_FREE) {
            // Free neighbours become one block as the walk passes them.
            if (DosError e = take_in_free_followers(m, seg)) return e;
            // The size is read after the joining, which may have made it larger.
            uint16_t size = m.peek16(ptr_add(h, MCB_SIZE));
            if (size >= paragraphs) {
                split_block(m, seg, paragraphs);
                // The owner is the process that asks. exec asks while the parent is still current
                // and so sets the owner of its two blocks again afterwards.
                m.poke16(ptr_add(h, MCB_OWNER), current_psp_);
                *segment = uint16_t(seg + 1);
                return DOS_OK;
            }
            *largest = std::max(*largest, size);
        }
        // The type is read again because joining may have turned this block into the last one.
        if (m.peek8(ptr_add(h, MCB_TYPE)) == MCB_LAST) return DOS_INSUFFICIENT_MEMORY;
        uint32_t next = uint32_t(seg) + m.peek16(ptr_add(h, MCB_SIZE)) + 1;
        if (next > 0xFFFF) return DOS_ARENA_TRASHED;
        seg = uint16_t(next);
    }
    return DOS_ARENA_TRASHED;
}

DosError Dos::free_block(uint16_t segment)
{
    Memory& m = machine_.memory;
    // A program knows a block by its memory; the header is the paragraph below.
    FarPtr h = far_ptr(uint16_t(segment - 1), 0);
    uint8_t type = m.peek8(ptr_add(h, MCB_TYPE));
    if (type != MCB_MORE && type != MCB_LAST) return DOS_INVALID_BLOCK;
    // Free neighbours are not joined here; the next allocate or resize_block that passes them does
    // it.
    m.poke16(ptr_add(h, MCB_OWNER), MCB_OWNER_FREE);
    return DOS_OK;
}

DosError Dos::resize_block(uint16_t segment, uint16_t paragraphs, uint16_t* largest)
{
    Memory& m = machine_.memory;
    uint16_t seg = uint16_t(segment - 1);
    FarPtr h = far_ptr(seg, 0);
    uint8_t type = m.peek8(ptr_add(h, MCB_TYPE));
    if (type != MCB_MORE && type != MCB_LAST) return DOS_INVALID_BLOCK;
    // Take in the free blocks that follow, then cut back to the size asked for.
    if (DosError e = take_in_free_followers(m, seg)) return e;
    uint16_t size = m.peek16(ptr_add(h, MCB_SIZE));
    DosError result = DOS_OK;
    uint16_t keep = paragraphs;
    // A block that cannot grow enough still keeps all the free memory behind it although the call
    // fails: 10h with 20h free behind it, asked for 50h, ends at 31h, and *largest says so.
    if (paragraphs > size) {
        *largest = size;
        result = DOS_INSUFFICIENT_MEMORY;
        keep = size;
    }
    split_block(m, seg, keep);
    return result;
}

// ------------------------------------------------------ start and end

namespace {

// COMMAND.COM fills the default FCBs from the first two arguments.
void parse_fcb(Memory& m, FarPtr fcb, std::string_view word)
{
    // Drive 0 stands for the current drive. An empty word leaves this and a blank name.
    m.poke8(fcb, 0);
    for (uint16_t i = 1; i < 12; ++i) m.poke8(ptr_add(fcb, i), ' ');
    for (uint16_t i = 12; i < 16; ++i) m.poke8(ptr_add(fcb, i), 0);
    std::string w = upper(word);
    if (w.size() >= 2 && w[1] == ':' && w[0] >= 'A' && w[0] <= 'Z') {
        m.poke8(fcb, uint8_t(w[0] - 'A' + 1));
        w = w.substr(2);
    }
    // A word with a path keeps its drive but leaves the name blank, as an FCB has no room for
    // directories.
    if (w.find_first_of("\\/") != std::string::npos) return;
    std::string f = fcb_form(w);
    for (size_t part : {size_t(0), size_t(8)}) {
        size_t width = part ? 3 : 8;
        // A star turns the rest of its own part into question marks, so A*.C* gives A and seven of
        // them, then C and two. The name and the extension are filled apart from each other.
        if (auto star = f.substr(part, width).find('*'); star != std::string::npos)
            for (size_t i = star; i < width; ++i) f[part + i] = '?';
    }
    for (uint16_t i = 0; i < 11; ++i) m.poke8(ptr_add(fcb, uint16_t(1 + i)), uint8_t(f[i]));
}

}  // namespace

Process Dos::exec(std::string_view dos_path, std::string_view tail, const fs::path& program_file,
                  const std::vector<uint8_t>* com_image)
{
    // The order is: checks, environment, program block, PSP, handles, command tail, image.
    // current_psp_ changes only near the end, so until then the parent is the one that allocates.
    Memory& m = machine_.memory;
    const uint16_t parent = current_psp_;
    // The length byte, 126 characters and the closing 0D make 128 bytes, the second half of the
    // PSP.
    if (tail.size() > 126)
        throw MachineError("command line of " + std::to_string(tail.size()) + " bytes; DOS takes 126");
    if (m.peek16(far_ptr(parent, PSP_INT20)) != 0x20CD)
        throw MachineError("no PSP at " + hex16(parent) + " (shell_psp): it does not begin with CD 20");
    // FF00 is what a segment holds behind the PSP, and two bytes of it are kept for the word the
    // stack starts with.
    if (com_image && com_image->size() > 0xFF00 - 2)
        throw MachineError("the .COM image has " + std::to_string(com_image->size()) +
                           " bytes; one segment holds at most 65278 after the PSP");
    check_mcb_chain("starting the program");

    // The environment: a copy of the parent's strings, then (3.0+) 0001 and the path.
    std::string env;
    uint16_t parent_env = m.peek16(far_ptr(parent, PSP_ENV_SEG));
    if (parent_env) {
        // Strings up to the empty one, bounded by the block when it has an MCB.
        uint32_t limit = 0x8000;
        FarPtr h = far_ptr(uint16_t(parent_env - 1), 0);
        uint8_t type = m.peek8(ptr_add(h, MCB_TYPE));
        // The MCB counts paragraphs of 16 bytes, so a block of 10h of them bounds the copy at 100h
        // bytes, even when the strings lack their end.
        if (type == MCB_MORE || type == MCB_LAST) limit = std::min<uint32_t>(limit, m.peek16(ptr_add(h, MCB_SIZE)) * 16u);
        uint32_t i = 0;
        while (i < limit && m.peek8(far_ptr(parent_env, uint16_t(i))) != 0) {
            while (i < limit && m.peek8(far_ptr(parent_env, uint16_t(i))) != 0) env += char(m.peek8(far_ptr(parent_env, uint16_t(i++))));
            env += '\0';
            ++i;
        }
    }
    env += '\0';
    // The explicit length of 2 is needed, because a plain literal would end at its zero byte and
    // lose it.
    if (!layout_.is_v2()) env += std::string("\x01\x00", 2) + std::string(dos_path) + '\0';

    uint16_t env_seg = 0, largest = 0;
    // Rounds up to whole paragraphs: 33 bytes take 3.
    DosError e = allocate(uint16_t((env.size() + 15) / 16), &env_seg, &largest);
    if (e == DOS_ARENA_TRASHED) throw MachineError("memory control block chain broken while starting the program");
    if (e) throw MachineError("not enough memory for the program's environment");
    for (size_t i = 0; i < env.size(); ++i) m.poke8(far_ptr(env_seg, uint16_t(i)), uint8_t(env[i]));

    // The program block: the largest free block, all of it (what a .COM gets).
    uint16_t block = 0;
    // FFFF is more than the chain has to give, so this call fails on purpose and leaves the size
    // of the largest free block in largest.
    e = allocate(0xFFFF, &block, &largest);
    if (e == DOS_ARENA_TRASHED) throw MachineError("memory control block chain broken while starting the program");
    // PSP, image and the stack's first word, rounded up: an image of 1000 bytes needs 79
    // paragraphs.
    uint32_t needed = com_image ? (PSP_SIZE + com_image->size() + 2 + 15) / 16 : 0x20;
    if (largest < needed) {
        // The environment was allocated already, so it is given back before the start fails.
        free_block(env_seg);
        throw MachineError("not enough memory to load the program (" + std::to_string(largest) +
                           " paragraphs free, " + std::to_string(needed) + " needed)");
    }
    // largest goes in by value as the size and by address for the answer, so its being set to 0
    // inside does not disturb the request.
    e = allocate(largest, &block, &largest);
    if (e) throw MachineError("memory control block chain broken while starting the program");
    const uint16_t psp = block;
    const uint16_t paras = m.peek16(far_ptr(uint16_t(psp - 1), MCB_SIZE));
    // terminate frees the blocks whose owner is the ending PSP, so both must belong to the child
    // and not to the parent that allocated them.
    m.poke16(far_ptr(uint16_t(psp - 1), MCB_OWNER), psp);
    m.poke16(far_ptr(uint16_t(env_seg - 1), MCB_OWNER), psp);
    if (layout_.mcb_names) {
        // The name in the MCB has no path and no extension: C:\BIN\PROG.COM gives PROG and four
        // zero bytes. A name of 8 characters has no closing zero.
        std::string name(dos_path.substr(dos_path.find_last_of("\\:/") == std::string_view::npos ? 0 : dos_path.find_last_of("\\:/") + 1));
        name = upper(name.substr(0, name.find('.')));
        name.resize(8, '\0');
        for (uint16_t i = 0; i < 8; ++i) m.poke8(far_ptr(uint16_t(psp - 1), uint16_t(MCB_NAME + i)), uint8_t(name[i]));
    }

    // The PSP starts as a copy of the parent's, then gets its own fields.
    for (uint16_t i = 0; i < PSP_SIZE; ++i) m.poke8(far_ptr(psp, i), m.peek8(far_ptr(parent, i)));
    FarPtr p = far_ptr(psp, 0);
    m.poke16(ptr_add(p, PSP_INT20), 0x20CD);
    // The first segment behind the block, from which a program works out how much memory it has.
    m.poke16(ptr_add(p, PSP_END_SEG), uint16_t(psp + paras));
    const uint8_t cpm[5] = {0x9A, 0xF0, 0xFE, 0x1D, 0xF0};
    for (uint16_t i = 0; i < 5; ++i) m.poke8(ptr_add(p, uint16_t(PSP_CPM_CALL + i)), cpm[i]);
    // The three vectors as they are before the program runs; terminate and keep put them back from
    // here, so what the program sets in them ends with it.
    m.poke_far(ptr_add(p, PSP_INT22), get_int_vector(0x22));
    m.poke_far(ptr_add(p, PSP_INT23), get_int_vector(0x23));
    m.poke_far(ptr_add(p, PSP_INT24), get_int_vector(0x24));
    m.poke16(ptr_add(p, PSP_PARENT), parent);

    // Handles: the first 20 of the parent's table, each raising its count.
    FarPtr ptable;
    uint16_t pcount;
    handle_table(parent, &ptable, &pcount);
    for (uint16_t h = 0; h < PSP_JFT_SIZE; ++h) {
        uint8_t sfn = m.peek8(ptr_add(ptable, h));
        uint8_t mine = JFT_FREE;
        FarPtr entry = sfn == JFT_FREE ? FarPtr{0} : sft_entry(sfn);
        // A parent's handle to an entry that is already free is not passed on; the child's slot
        // stays free.
        if (entry.raw && sft_ref(entry) != 0) {
            bool inherit = true;
            // The 2.x form keeps no such mark when a file is opened, so every live handle is
            // passed on there.
            if (!layout_.sft_dos2) {
                uint16_t flags = m.peek16(ptr_add(entry, layout_.sft_flags));
                uint16_t mode = m.peek16(ptr_add(entry, layout_.sft_mode));
                inherit = !(flags & SFT_FLAG_NO_INHERIT) && (mode & 0x70) != 0x70;
            }
            if (inherit) {
                // The parent's and the child's handle share one entry, and with it one file
                // position. The raised count keeps the entry alive when terminate closes the
                // child's handle.
                set_sft_ref(entry, uint16_t(sft_ref(entry) + 1));
                mine = sfn;
            }
        }
        m.poke8(ptr_add(p, uint16_t(PSP_JFT + h)), mine);
    }
    m.poke16(ptr_add(p, PSP_ENV_SEG), env_seg);
    if (layout_.psp_handle_table) {
        m.poke16(ptr_add(p, PSP_HANDLE_COUNT), PSP_JFT_SIZE);
        // The copied PSP still points to the parent's table; left so, the child would close and
        // open handles in its parent.
        m.poke_far(ptr_add(p, PSP_HANDLE_TABLE), far_ptr(psp, PSP_JFT));
        m.poke_far(ptr_add(p, PSP_PREVIOUS), far_ptr(0xFFFF, 0xFFFF));
    }
    if (machine_.config.dos_major >= 4)
        for (uint16_t i = 0x3C; i < 0x40; ++i) m.poke8(ptr_add(p, i), 0);
    if (machine_.config.dos_major >= 5) {
        m.poke8(ptr_add(p, PSP_VERSION), machine_.config.dos_major);
        m.poke8(ptr_add(p, PSP_VERSION + 1), machine_.config.dos_minor);
    }
    m.poke8(ptr_add(p, PSP_INT21_RETF), 0xCD);
    m.poke8(ptr_add(p, PSP_INT21_RETF + 1), 0x21);
    m.poke8(ptr_add(p, PSP_INT21_RETF + 2), 0xCB);
    std::vector<std::string> words;
    // Splits at blanks and tabs and drops empty words. Only the first two words are used, for the
    // default FCBs.
    for (size_t i = 0; i < tail.size();) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        size_t j = i;
        while (j < tail.size() && tail[j] != ' ' && tail[j] != '\t') ++j;
        if (j > i) words.emplace_back(tail.substr(i, j - i));
        i = j;
    }
    parse_fcb(m, ptr_add(p, PSP_FCB1), words.size() > 0 ? words[0] : "");
    parse_fcb(m, ptr_add(p, PSP_FCB2), words.size() > 1 ? words[1] : "");
    // Removes what the copy of the PSP brought along of the parent's own tail.
    for (uint16_t i = PSP_TAIL; i < PSP_SIZE; ++i) m.poke8(ptr_add(p, i), 0);
    m.poke8(ptr_add(p, PSP_TAIL), uint8_t(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) m.poke8(ptr_add(p, uint16_t(PSP_TAIL + 1 + i)), uint8_t(tail[i]));
    // The 0D is not counted in the length byte. With 126 characters it lands on the PSP's last
    // byte.
    m.poke8(ptr_add(p, uint16_t(PSP_TAIL + 1 + tail.size())), 0x0D);

    Process proc;
    proc.psp = psp;
    proc.env = env_seg;
    proc.block_paragraphs = paras;
    // The stack starts at the end of the segment, or of the block when that is smaller: 800h
    // paragraphs give 7FFE.
    proc.initial_sp = paras >= 0x1000 ? 0xFFFE : uint16_t(paras * 16 - 2);
    if (com_image)
        for (size_t i = 0; i < com_image->size(); ++i) m.poke8(far_ptr(psp, uint16_t(PSP_SIZE + i)), (*com_image)[i]);
    m.poke16(far_ptr(psp, proc.initial_sp), 0);   // a RET ends up at PSP:0000, INT 20h

    current_psp_ = psp;
    program_file_ = program_file;
    std::string q;
    bool device;
    // open compares names with this path to recognize the program's own file. When qualify fails,
    // for instance because the machine has no such drive, the name as given is kept in upper case.
    if (qualify(dos_path, &q, &device) == DOS_OK && !device) {
        program_dos_path_ = q;
    } else {
        program_dos_path_ = upper(dos_path);
        for (char& c : program_dos_path_)
            if (c == '/') c = '\\';
    }
    return proc;
}

uint8_t Dos::terminate(uint8_t status)
{
    Memory& m = machine_.memory;
    exit_status_ = status;
    const uint16_t psp = current_psp_;
    const uint16_t parent = m.peek16(far_ptr(psp, PSP_PARENT));
    // The vectors go back before the test for a permanent shell, so a shell that ends gets them
    // back too, while it keeps its handles and memory.
    set_int_vector(0x22, m.peek_far(far_ptr(psp, PSP_INT22)));
    set_int_vector(0x23, m.peek_far(far_ptr(psp, PSP_INT23)));
    set_int_vector(0x24, m.peek_far(far_ptr(psp, PSP_INT24)));
    if (parent == psp) return status;   // a permanent shell stays

    FarPtr table;
    uint16_t count;
    handle_table(psp, &table, &count);
    // Testing before the decrement lets the unsigned h reach 0 and stop. close works on the
    // current process, so current_psp_ must not change before this loop is over.
    for (uint16_t h = count; h-- > 0;)
        if (m.peek8(ptr_add(table, h)) != JFT_FREE) close(h);

    uint16_t seg = first_mcb();
    unsigned n = 0;
    // The body runs before the step, so the last block, where next_mcb returns false, is looked at
    // as well.
    do {
        if (++n > CHAIN_BOUND) throw MachineError("memory control block chain loops while ending the program");
        // Frees all that the process owns, its environment and its own block included. Free
        // neighbours are left for allocate to join.
        if (m.peek16(far_ptr(seg, MCB_OWNER)) == psp) m.poke16(far_ptr(seg, MCB_OWNER), MCB_OWNER_FREE);
    } while (next_mcb(&seg, "ending the program"));

    if (machine_.config.dos_major >= 4 && layout_.sft_owner) {
        // 4.x also lets go of entries this process opened and left behind.
        for (uint16_t sfn = 0; sfn < 0xFF; ++sfn) {
            // Runs after the handles are closed, so what it finds are entries no handle of this
            // process has let go.
            FarPtr e = sft_entry(sfn);
            if (e.raw == 0) break;
            if (sft_ref(e) != 0 && m.peek16(ptr_add(e, *layout_.sft_owner)) == psp &&
                m.peek16(ptr_add(e, layout_.sft_machine)) == 0) {
                set_sft_ref(e, 0);
                release_sft(sfn);
            }
        }
    }
    current_psp_ = parent;
    return status;
}

void Dos::keep(uint8_t status, uint16_t paragraphs)
{
    Memory& m = machine_.memory;
    exit_status_ = status;
    const uint16_t psp = current_psp_;
    uint16_t largest = 0;
    // Fewer than 6 paragraphs are raised to 6. Only a broken chain is fatal; a request for more
    // than there is leaves the program with what it could get.
    if (resize_block(psp, std::max<uint16_t>(paragraphs, 6), &largest) == DOS_ARENA_TRASHED)
        throw MachineError("memory control block chain broken while a program stays resident");
    set_int_vector(0x22, m.peek_far(far_ptr(psp, PSP_INT22)));
    set_int_vector(0x23, m.peek_far(far_ptr(psp, PSP_INT23)));
    set_int_vector(0x24, m.peek_far(far_ptr(psp, PSP_INT24)));
    // Unlike terminate, this closes no handles and frees no blocks: the environment and the files
    // opened stay with the resident program.
    current_psp_ = m.peek16(far_ptr(psp, PSP_PARENT));
}

// --------------------------------------------------- register handlers

namespace {

std::string read_asciz(const Memory& m, FarPtr p, uint16_t limit = 256)
{
    std::string s;
    // Without a 0 the string is cut at limit bytes, so a bad pointer cannot make the read run on.
    for (uint16_t i = 0; i < limit; ++i) {
        char c = char(m.peek8(ptr_add(p, i)));
        if (!c) break;
        s += c;
    }
    return s;
}

bool done(Regs& r, DosError e, uint16_t ax_on_success)
{
    r.carry = e != DOS_OK;
    // On success AX gets the given value; services without a result pass r.ax itself and so leave
    // it unchanged. On failure AX is the error code. The true returned tells int21's caller to go
    // on.
    r.ax = e ? uint16_t(e) : ax_on_success;
    return true;
}

}  // namespace

bool Dos::svc_terminate_00(Regs&)
{
    terminate(0);
    return false;
}

bool Dos::svc_exit(Regs& r)
{
    terminate(uint8_t(r.ax));
    return false;
}

bool Dos::svc_select_disk(Regs& r)
{
    // The answer belongs in AL alone, so AH is kept.
    r.ax = uint16_t((r.ax & 0xFF00) | select_disk(uint8_t(r.dx)));
    return true;
}

bool Dos::svc_current_drive(Regs& r)
{
    r.ax = uint16_t((r.ax & 0xFF00) | get_current_drive());
    return true;
}

bool Dos::svc_set_vector(Regs& r)
{
    set_int_vector(uint8_t(r.ax), far_ptr(r.ds, r.dx));
    return true;
}

bool Dos::svc_version(Regs& r)
{
    // AL is saved first because the version overwrites AX.
    uint8_t al = uint8_t(r.ax);
    r.ax = get_version();
    r.bx = 0xFF00;   // OEM: Microsoft; BL:CX the user serial number, 0
    if (al == 1 && machine_.config.dos_major >= 5) r.bx = 0x0000;   // flags: DOS not in the HMA
    r.cx = 0;
    return true;
}

bool Dos::svc_drive_params(Regs& r)
{
    FarPtr dpb{0};
    uint8_t al = get_drive_params(uint8_t(r.dx), &dpb);
    r.ax = uint16_t((r.ax & 0xFF00) | al);
    // DS and BX are changed on success only; after FF in AL the program still has its own.
    if (al == 0) {
        r.ds = ptr_seg(dpb);
        r.bx = ptr_off(dpb);
    }
    return true;
}

bool Dos::svc_get_vector(Regs& r)
{
    FarPtr v = get_int_vector(uint8_t(r.ax));
    r.es = ptr_seg(v);
    r.bx = ptr_off(v);
    return true;
}

bool Dos::svc_open(Regs& r)
{
    uint16_t handle = 0;
    DosError e = open(read_asciz(machine_.memory, far_ptr(r.ds, r.dx)), uint8_t(r.ax), &handle);
    return done(r, e, handle);
}

bool Dos::svc_close(Regs& r) { return done(r, close(r.bx), r.ax); }

bool Dos::svc_write(Regs& r)
{
    std::string bytes(r.cx, '\0');
    // The cast keeps the read inside the segment: DX = FFF0 with 20h bytes reads up to FFFF and
    // goes on at 0000.
    for (uint16_t i = 0; i < r.cx; ++i) bytes[i] = char(machine_.memory.peek8(far_ptr(r.ds, uint16_t(r.dx + i))));
    uint16_t written = 0;
    DosError e = write(r.bx, bytes, &written);
    return done(r, e, written);
}

bool Dos::svc_allocate(Regs& r)
{
    uint16_t seg = 0, largest = 0;
    DosError e = allocate(r.bx, &seg, &largest);
    // BX tells the largest free block for this error alone; a broken chain leaves it as it was.
    if (e == DOS_INSUFFICIENT_MEMORY) r.bx = largest;
    return done(r, e, seg);
}

bool Dos::svc_free(Regs& r) { return done(r, free_block(r.es), r.ax); }

bool Dos::svc_resize(Regs& r)
{
    uint16_t largest = 0;
    DosError e = resize_block(r.es, r.bx, &largest);
    // The block has already grown to this size, so a program that asks again for what BX says gets
    // it.
    if (e == DOS_INSUFFICIENT_MEMORY) r.bx = largest;
    return done(r, e, r.ax);
}

bool Dos::svc_get_psp(Regs& r)
{
    r.bx = current_psp_;
    return true;
}

bool Dos::svc_list_of_lists(Regs& r)
{
    FarPtr l = get_list_of_lists();
    r.es = ptr_seg(l);
    r.bx = ptr_off(l);
    return true;
}

bool Dos::svc_true_name(Regs& r)
{
    std::string q;
    DosError e = true_name(read_asciz(machine_.memory, far_ptr(r.ds, r.si), 128), &q);
    // The buffer at ES:DI is written on success only, and it must have room for the name, its
    // closing 0 included.
    if (e == DOS_OK) {
        for (size_t i = 0; i < q.size(); ++i) machine_.memory.poke8(far_ptr(r.es, uint16_t(r.di + i)), uint8_t(q[i]));
        machine_.memory.poke8(far_ptr(r.es, uint16_t(r.di + q.size())), 0);
    }
    return done(r, e, r.ax);
}

}  // namespace model
