// What AUTOEXEC.BAT leaves on a machine once the shell shows its prompt:
// resident programs started from it (their output redirected as the shell
// redirects it), shells started from the shell (COMMAND typed at the prompt)
// and the drive the shell ends on; each made by the machine's own DOS as the
// shell makes it.

#include "model/building.h"
#include "model/dos.h"

namespace model {

namespace {

constexpr uint8_t MODE_READ_WRITE = 2;   // what function 3Ch opens with
constexpr uint16_t STDOUT = 1;
constexpr uint16_t BATCH_SEGMENT_PARAGRAPHS_4 = 3;

std::string program_file(const Machine& machine, const std::string& name)
{
    std::string path = std::string(1, machine.config.current_drive) + ":\\" + name;
    if (name.find('.') == std::string::npos) path += ".COM";
    return path;
}

}  // namespace

// For the redirection the shell sets its standard output's slot aside (the
// byte of its handle 1, marked free), opens the output, which takes handle
// 1, and runs the program, which inherits it. Once the program is resident
// the shell closes its handle and puts the byte back: the entry stays the
// shell's, one reference, the resident program's handle 1. A file the
// program holds is its command line, which the shell passes as typed between
// the name and the redirection (" C:\DATA.TMP " for KEEPOPEN C:\DATA.TMP
// >C:\TSR.LOG, as 4.00 passes it), opened by the program itself: the entry
// is the program's.
void start_resident(Machine& machine, Dos& dos, const std::string& program, const std::string& output,
                    const std::string& content, const std::string& held)
{
    Memory& m = machine.memory;
    FarPtr slot = ptr_add(field_at(segment_record(dos.processes().current_psp()), Psp::default_handles), STDOUT);
    const uint8_t console = m.peek8(slot);
    if (!output.empty()) {
        m.poke8(slot, HANDLE_NOT_OPEN);
        uint16_t handle = 0;
        DosError e = dos.files().open_or_create(output, MODE_READ_WRITE, &handle, content);
        if (e != DOS_OK) throw MachineError(program + " >" + output + ": DOS refuses to open it (error " + std::to_string(e) + ")");
        if (handle != STDOUT)
            throw MachineError(output + ": the shell's handle 0 is not open, so the file cannot be its output");
    }
    std::string tail = held.empty() ? "" : " " + held + (output.empty() ? "" : " ");
    dos.processes().exec(program_file(machine, program), tail, {}, nullptr);
    if (!held.empty()) {
        uint16_t handle = 0;
        DosError e = dos.files().open_or_create(held, MODE_READ_WRITE, &handle, "");
        if (e != DOS_OK) throw MachineError(program + " " + held + ": DOS refuses to open it (error " + std::to_string(e) + ")");
    }
    dos.processes().keep(0, RESIDENT_PARAGRAPHS);
    if (!output.empty()) {
        dos.close_file(STDOUT);
        m.poke8(slot, console);
    }
}

namespace {

// COMMAND typed at the prompt, as MS-DOS 4.00's COMMAND.COM leaves itself:
// its resident part in a block of the first shell's size, its handlers in
// its own segment (INT 22h, 23h and 24h; INT 2Eh stays the first shell's),
// its PSP's saved INT 22h its own code, and itself its parent (whom to go
// back to it keeps in its own data). It makes an environment of its own of
// the parent's environment's size right after its block and copies the
// strings there, without the program's name; the copy EXEC made stays, its
// block still the new shell's.
void start_shell(Machine& machine, Dos& dos)
{
    Memory& m = machine.memory;
    const uint16_t parent = dos.processes().current_psp();
    const uint16_t paragraphs = m.peek(Mcb::of_block(parent), Mcb::mcb_size);
    const uint16_t parent_env = m.peek(segment_record(parent), Psp::env_segment);
    const uint16_t env_paragraphs = m.peek(Mcb::of_block(parent_env), Mcb::mcb_size);
    Process p = dos.processes().exec(std::string(1, machine.config.current_drive) + ":\\COMMAND.COM", "", {}, nullptr);
    uint16_t largest = 0, env = 0;
    if (dos.arena().resize_block(p.psp, paragraphs, &largest) != DOS_OK || dos.arena().allocate(env_paragraphs, &env, &largest) != DOS_OK)
        throw MachineError("no room for another shell (" + std::to_string(largest) + " paragraphs free)");
    for (uint32_t off = Psp::size; off < uint32_t(paragraphs) * 16; ++off)
        m.poke8(far_ptr(p.psp, uint16_t(off)), m.peek8(far_ptr(parent, uint16_t(off))));
    uint16_t at = 0;
    for (; at + 1u < env_paragraphs * 16u && (m.peek8(far_ptr(p.env, at)) || m.peek8(far_ptr(p.env, uint16_t(at + 1)))); ++at)
        m.poke8(far_ptr(env, at), m.peek8(far_ptr(p.env, at)));
    for (; at < env_paragraphs * 16u; ++at) m.poke8(far_ptr(env, at), 0);
    for (uint8_t n : {0x22, 0x23, 0x24})
        dos.set_int_vector(n, far_ptr(p.psp, ptr_off(dos.get_int_vector(n))));
    FarPtr psp = segment_record(p.psp), parents = segment_record(parent);
    m.poke(psp, Psp::int22_vector, far_ptr(p.psp, ptr_off(m.peek(parents, Psp::int22_vector))));
    m.poke(psp, Psp::caller_stack, far_ptr(p.psp, ptr_off(m.peek(parents, Psp::caller_stack))));
    m.poke(psp, Psp::parent_psp, p.psp);
    m.poke(psp, Psp::env_segment, env);
    machine.config.shell_psp = p.psp;
}

}  // namespace

void run_autoexec(Machine& machine, const Autoexec& autoexec)
{
    Dos dos(machine);
    // While AUTOEXEC.BAT runs, MS-DOS 4.00's shell holds its batch segment,
    // 3 paragraphs taken first (the lowest block they fit in) and given back
    // when the batch ends: the programs it starts have their blocks after it.
    uint16_t batch = 0, largest = 0;
    if (!autoexec.residents.empty() && machine.config.dos_major == 4 &&
        dos.arena().allocate(BATCH_SEGMENT_PARAGRAPHS_4, &batch, &largest) != DOS_OK)
        throw MachineError("no room for AUTOEXEC.BAT's batch segment (" + std::to_string(largest) + " paragraphs free)");
    for (const ResidentProgram& p : autoexec.residents) start_resident(machine, dos, p.name, p.output, "", p.held);
    if (batch) dos.arena().free_block(batch);
    for (unsigned i = 0; i < autoexec.nested_shells; ++i) start_shell(machine, dos);
    if (autoexec.current_drive) {
        char letter = *autoexec.current_drive;
        dos.select_disk(uint8_t(letter - 'A'));
        if (machine.config.current_drive != letter)
            throw MachineError(std::string(1, letter) + ": is not a drive the shell can change to");
    }
}

}  // namespace model
