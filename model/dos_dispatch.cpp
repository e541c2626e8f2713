// The INT 21h dispatcher of the model over the table of records/services.def,
// one register handler per function, and the services that only read a fact.
#include <cstdio>
#include <cstring>

#include "model/chains.h"
#include "model/dos.h"
#include "model/host_files.h"
#include "model/messages.h"
#include "model/versions.h"

namespace model {

Dos::Dos(Machine& machine)
    : machine_(machine),
      layout_(layout_for(machine.config.dos_major, machine.config.dos_minor, machine.config.sft_entry_size)),
      processes_(*this),
      arena_(*this),
      files_(*this),
      drives_(*this)
{
}

// Runs while Dos is still being constructed: machine() and layout() can be read here because Dos
// declares both members ahead of its parts. Moving a part above them would hand it an unset
// layout.
DosPart::DosPart(Dos& dos) : dos_(dos), machine_(dos.machine()), layout_(dos.layout()) {}

RunMemory DosPart::tables() const { return dos_.tables(); }

void DosPart::step(const char* chain, uint64_t links) const { dos_.step(chain, links); }

void Dos::step(const char* chain, uint64_t links) const
{
    // Charged before the test, so a total of exactly the bound passes and the next link throws.
    // The count is mutable because const walkers charge it too.
    spent_.steps += links;
    if (spent_.steps > RUN_STEP_BOUND)
        throw MachineError("the run did not end within its bound of " + std::to_string(RUN_STEP_BOUND) +
                           " steps through DOS's tables (the " + chain + " loops?)");
}

void Dos::hold_output(int fd, std::string_view bytes)
{
    // The whole write is counted before any of it is held, so the write that crosses the bound
    // throws and leaves held_output_ as it was.
    spent_.output_bytes += bytes.size();
    if (spent_.output_bytes > RUN_OUTPUT_BOUND)
        throw MachineError("the program wrote more than its bound of " + std::to_string(RUN_OUTPUT_BOUND) +
                           " bytes to standard output and error (a table chain that loops?)");
    // Bytes for the stream written last join its entry; a change of stream opens a new one. Writes
    // to 1, 1, 2, 1 thus make three entries, and the order between the two streams survives.
    if (held_output_.empty() || held_output_.back().first != fd) held_output_.push_back({fd, ""});
    held_output_.back().second += bytes;
}

// DOS reads on through the segment, its offset wrapping, until it meets a
// '$': a segment without one is written again and again, until the run's
// bound on output stops the run.
void Dos::display_string(FarPtr text)
{
    std::string bytes;
    // The counter is wider than the offset so that it can reach 0x10000 and end the loop after one
    // full segment; a 16-bit one would wrap to 0 and go on.
    for (uint32_t i = 0; i < 0x10000; ++i) {
        char c = char(machine_.memory.peek8(ptr_add(text, uint16_t(i))));
        if (c == '$') return hold_output(1, bytes);
        bytes += c;
    }
    // Left through the exception hold_output throws: each pass adds 65,536 bytes, so with nothing
    // written before, 256 passes fill the bound and the 257th throws.
    for (;;) hold_output(1, bytes);
}

std::string Dos::stop_message(std::string_view why) const
{
    if (unprovided_.empty()) return std::string(why);
    return unprovided_ + "; the program went on and was stopped: " + std::string(why);
}

void Dos::release_output()
{
    // The list is emptied before the first write, so a second call, even after a failed write,
    // does not print the same bytes again.
    std::vector<std::pair<int, std::string>> held;
    held.swap(held_output_);
    for (const auto& [fd, bytes] : held)
        if (int e = write_all(fd, bytes))
            throw MachineError(std::string(fd == 1 ? "standard output" : "standard error") +
                               " cannot be written: " + std::strerror(e));
}

void Dos::spend_file_bytes(size_t bytes)
{
    spent_.file_bytes += bytes;
    if (spent_.file_bytes > RUN_FILE_BOUND)
        throw MachineError("the program wrote more than its bound of " + std::to_string(RUN_FILE_BOUND) +
                           " bytes to files");
}

uint16_t Dos::max_function() const
{
    return dos_version(machine_.config.dos_major, machine_.config.dos_minor).last_function;
}

bool Dos::int21(Regs& r)
{
    struct Handler {
        uint8_t function;
        bool (Dos::*answer)(Regs&);
    };
    static constexpr Handler handlers[] = {
#define DOS_SERVICE(function, result, name, parameters, arguments) {function, &Dos::int21_##name},
#define DOS_FUNCTION(function, name) {function, &Dos::int21_##name},
#define DOS_SAME(function, name) {function, &Dos::int21_##name},
#include "records/services.def"
    };
    uint8_t ah = uint8_t(r.ax >> 8);
    // The first row with the number answers. The version's limit is tested here too, so a function
    // that has a handler but came with a later DOS falls through to the branch below.
    for (const Handler& h : handlers)
        if (h.function == ah && ah <= max_function()) return (this->*h.answer)(r);
    if (ah > max_function()) {
        // Above the version's last function DOS answers AL = 0 and nothing else.
        r.ax &= 0xFF00;
        return true;
    }
    char line[80];
    std::snprintf(line, sizeof line, "INT 21h function %02Xh is not provided", ah);
    hold_output(2, message_line(line));
    // Later unprovided functions still print their line, but stop_message names the first. The
    // program goes on, with the carry telling it of the failure.
    if (unprovided_.empty()) unprovided_ = line;
    r.carry = true;
    r.ax = DOS_INVALID_FUNCTION;
    return true;
}

// ------------------------------------------------------ facts

uint16_t Dos::get_version()
{
    // Major in the low byte, minor in the high one: 3 and 30 give 1E03h.
    return uint16_t(machine_.config.dos_major | (machine_.config.dos_minor << 8));
}

uint8_t Dos::get_oem() { return machine_.config.dos_oem.value_or(OEM_MICROSOFT); }

FarPtr Dos::get_list_of_lists() { return machine_.config.list_of_lists; }

FarPtr Dos::get_int_vector(uint8_t n) { return machine_.memory.peek_far(LowMemory::vector(n)); }

void Dos::set_int_vector(uint8_t n, FarPtr handler) { machine_.memory.poke_far(LowMemory::vector(n), handler); }

// --------------------------------------------------- register handlers

namespace {

// A text with no NUL within limit bytes is cut there, not refused; callers that give no limit see
// at most 256 characters.
std::string read_asciz(const Memory& m, FarPtr p, uint16_t limit = 256)
{
    std::string s;
    for (uint16_t i = 0; i < limit; ++i) {
        char c = char(m.peek8(ptr_add(p, i)));
        if (!c) break;
        s += c;
    }
    return s;
}

// As DOS returns: the error code with the carry set, or the result with it clear.
bool set_ax_and_carry(Regs& r, uint16_t e, uint16_t ax_on_success)
{
    // Handlers whose service returns nothing in AX pass r.ax as the success value, which leaves
    // the register unchanged unless there is an error.
    r.carry = e != DOS_OK;
    r.ax = e ? uint16_t(e) : ax_on_success;
    return true;
}

}  // namespace

bool Dos::int21_end_program(Regs&)
{
    processes_.terminate(0);
    return false;
}

bool Dos::int21_display_string(Regs& r)
{
    display_string(far_ptr(r.ds, r.dx));
    // AL comes back as the terminator, 24h, while AH keeps the function number.
    r.ax = uint16_t((r.ax & 0xFF00) | '$');
    return true;
}

bool Dos::int21_exit(Regs& r)
{
    processes_.terminate(uint8_t(r.ax));
    return false;
}

bool Dos::int21_keep_resident(Regs& r)
{
    processes_.keep(uint8_t(r.ax), r.dx);
    return false;
}

bool Dos::int21_select_disk(Regs& r)
{
    r.ax = uint16_t((r.ax & 0xFF00) | select_disk(uint8_t(r.dx)));
    return true;
}

bool Dos::int21_get_current_drive(Regs& r)
{
    r.ax = uint16_t((r.ax & 0xFF00) | get_current_drive());
    return true;
}

bool Dos::int21_set_int_vector(Regs& r)
{
    set_int_vector(uint8_t(r.ax), far_ptr(r.ds, r.dx));
    return true;
}

bool Dos::int21_get_version(Regs& r)
{
    // Saved first, because the next line overwrites AX and the subfunction in AL is still needed
    // below.
    uint8_t al = uint8_t(r.ax);
    r.ax = get_version();
    r.bx = uint16_t(get_oem() << 8);   // BL:CX the user serial number, 0
    // AL=01h from 5.0 on: BH the flags, 10h when DOS is in the HMA.
    if (al == 1 && machine_.config.dos_major >= 5) r.bx = dos_in_hma(machine_.memory, lol(), layout_.major) ? 0x1000 : 0x0000;
    r.cx = 0;
    return true;
}

bool Dos::int21_get_drive_params(Regs& r)
{
    FarPtr dpb{0};
    uint8_t al = get_drive_params(uint8_t(r.dx), &dpb);
    r.ax = uint16_t((r.ax & 0xFF00) | al);
    // On failure (AL = FFh) dpb was not filled in, so DS:BX stay as the program had them.
    if (al == 0) {
        r.ds = ptr_seg(dpb);
        r.bx = ptr_off(dpb);
    }
    return true;
}

bool Dos::int21_get_int_vector(Regs& r)
{
    FarPtr v = get_int_vector(uint8_t(r.ax));
    r.es = ptr_seg(v);
    r.bx = ptr_off(v);
    return true;
}

bool Dos::int21_create_file(Regs& r)
{
    uint16_t handle = 0;
    uint16_t e = create_file(read_asciz(machine_.memory, far_ptr(r.ds, r.dx)).c_str(), r.cx, &handle);
    return set_ax_and_carry(r, e, handle);
}

bool Dos::int21_open_handle(Regs& r)
{
    uint16_t handle = 0;
    uint16_t e = open_handle(read_asciz(machine_.memory, far_ptr(r.ds, r.dx)).c_str(), uint8_t(r.ax), &handle);
    return set_ax_and_carry(r, e, handle);
}

bool Dos::int21_close_file(Regs& r) { return set_ax_and_carry(r, close_file(r.bx), r.ax); }

bool Dos::int21_write_file(Regs& r)
{
    std::string bytes(r.cx, '\0');
    // The offset is cut to 16 bits, so a buffer that runs past the segment's end continues at its
    // start: DX = FFF0h with CX = 20h takes FFF0h to FFFFh, then 0000h to 000Fh.
    for (uint16_t i = 0; i < r.cx; ++i) bytes[i] = char(machine_.memory.peek8(far_ptr(r.ds, uint16_t(r.dx + i))));
    uint16_t written = 0;
    uint16_t e = write_file(r.bx, bytes.data(), r.cx, &written);
    return set_ax_and_carry(r, e, written);
}

bool Dos::int21_allocate(Regs& r)
{
    uint16_t seg = 0, largest = 0;
    DosError e = arena_.allocate(r.bx, &seg, &largest);
    // BX carries the largest size back for this one error, so that the program can ask again with
    // it; after success or another error it keeps the size requested.
    if (e == DOS_INSUFFICIENT_MEMORY) r.bx = largest;
    return set_ax_and_carry(r, e, seg);
}

bool Dos::int21_free_block(Regs& r) { return set_ax_and_carry(r, arena_.free_block(r.es), r.ax); }

bool Dos::int21_resize_block(Regs& r)
{
    uint16_t largest = 0;
    DosError e = arena_.resize_block(r.es, r.bx, &largest);
    if (e == DOS_INSUFFICIENT_MEMORY) r.bx = largest;
    // The block stays at its segment in ES, so success has nothing to report and AX is kept.
    return set_ax_and_carry(r, e, r.ax);
}

bool Dos::int21_get_psp(Regs& r)
{
    r.bx = processes_.current_psp();
    return true;
}

bool Dos::int21_get_list_of_lists(Regs& r)
{
    FarPtr l = get_list_of_lists();
    r.es = ptr_seg(l);
    r.bx = ptr_off(l);
    return true;
}

uint16_t Dos::true_name(FarPtr name, FarPtr buffer)
{
    std::string q;
    // Reads far beyond the 256 characters that open and create take, since a long name may qualify
    // to a short one: each "." element, for example, drops out.
    DosError e = drives_.true_name(read_asciz(machine_.memory, name, 0xFFFF), &q);
    if (e != DOS_OK) return e;
    // The name has been read and qualified in full before the first byte is stored, so the buffer
    // may overlap the name.
    for (size_t i = 0; i < q.size(); ++i) machine_.memory.poke8(ptr_add(buffer, uint16_t(i)), uint8_t(q[i]));
    machine_.memory.poke8(ptr_add(buffer, uint16_t(q.size())), 0);
    return DOS_OK;
}

bool Dos::int21_true_name(Regs& r) { return set_ax_and_carry(r, true_name(far_ptr(r.ds, r.si), far_ptr(r.es, r.di)), r.ax); }
}  // namespace model
