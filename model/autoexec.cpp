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
// shell's, one reference, the resident program's handle 1.
void start_resident(Machine& machine, Dos& dos, const std::string& program, const std::string& output,
                    const std::string& content)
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
    dos.processes().exec(program_file(machine, program), "", {}, nullptr);
    dos.processes().keep(0, RESIDENT_PARAGRAPHS);
    if (!output.empty()) {
        dos.close_file(STDOUT);
        m.poke8(slot, console);
    }
}

namespace {

// COMMAND typed at the prompt: a shell that is not permanent (its parent is
// the shell it was started from), COMMAND.COM's resident part in a block of
// the size of the first shell's, its handlers in its own segment.
void start_shell(Machine& machine, Dos& dos)
{
    Memory& m = machine.memory;
    const uint16_t parent = dos.processes().current_psp();
    const uint16_t paragraphs = m.peek(Mcb::of_block(parent), Mcb::mcb_size);
    Process p = dos.processes().exec(std::string(1, machine.config.current_drive) + ":\\COMMAND.COM", "", {}, nullptr);
    uint16_t largest = 0;
    if (dos.arena().resize_block(p.psp, paragraphs, &largest) != DOS_OK)
        throw MachineError("no room for another shell (" + std::to_string(largest) + " paragraphs free)");
    for (uint32_t off = Psp::size; off < uint32_t(paragraphs) * 16; ++off)
        m.poke8(far_ptr(p.psp, uint16_t(off)), m.peek8(far_ptr(parent, uint16_t(off))));
    for (uint8_t n : {0x22, 0x23, 0x24, 0x2E})
        dos.set_int_vector(n, far_ptr(p.psp, ptr_off(dos.get_int_vector(n))));
    FarPtr stack = m.peek(segment_record(parent), Psp::caller_stack);
    m.poke(segment_record(p.psp), Psp::caller_stack, far_ptr(p.psp, ptr_off(stack)));
    machine.config.shell_psp = p.psp;
}

}  // namespace

void run_autoexec(Machine& machine, const Autoexec& autoexec)
{
    Dos dos(machine);
    for (const ResidentProgram& p : autoexec.residents) start_resident(machine, dos, p.name, p.output, "");
    for (unsigned i = 0; i < autoexec.nested_shells; ++i) start_shell(machine, dos);
    if (autoexec.current_drive) {
        char letter = *autoexec.current_drive;
        dos.select_disk(uint8_t(letter - 'A'));
        if (machine.config.current_drive != letter)
            throw MachineError(std::string(1, letter) + ": is not a drive the shell can change to");
    }
}

}  // namespace model
