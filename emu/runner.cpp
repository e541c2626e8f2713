// The emulated way of running: the real .COM, loaded by the model's EXEC,
// executed by Unicorn in real mode over the model's own memory image, with
// every INT 21h answered by the model's dispatcher.
#include "emu/runner.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "model/messages.h"
#include "model/session.h"

namespace emu {
namespace {

// The bound counts translated blocks as they are executed: a hook per block
// costs next to nothing (one per instruction slowed every run), and the count
// is the same on every run of the same program on the same machine. Unicorn
// runs a few million blocks a second of code that writes to memory, so a
// looping table chain stops within about a third of a second on a machine of
// ordinary size; the default bound grows with the machine's tables
// (block_bound.cpp), so that no report over tables DOS allows is cut.

struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Unicorn's registers, 16 bits at a time.
class Cpu {
public:
    explicit Cpu(uc_engine* uc) : uc_(uc) {}

    uint16_t get(int reg) const
    {
        uint32_t value = 0;
        uc_reg_read(uc_, reg, &value);
        return uint16_t(value);
    }

    void set(int reg, uint16_t value)
    {
        uint32_t wide = value;
        uc_reg_write(uc_, reg, &wide);
    }

    uint32_t get32(int reg) const
    {
        uint32_t value = 0;
        uc_reg_read(uc_, reg, &value);
        return value;
    }

    void set32(int reg, uint32_t value) { uc_reg_write(uc_, reg, &value); }

private:
    uc_engine* uc_;
};

const char* exception_name(uint32_t vector)
{
    switch (vector) {
    case 0: return "divide error";
    case 1: return "debug trap";
    case 4: return "overflow";
    case 5: return "bound range exceeded";
    case 6: return "invalid opcode";
    case 7: return "no coprocessor";
    case 8: return "double fault";
    case 12: return "stack fault";
    case 13: return "general protection fault";
    default: return "CPU exception";
    }
}

// The emulated CPU's part of one run (model::RunSession holds the run): the
// engine over the model's memory, the DOS its INT 21h reaches, and how the
// program ended or was stopped.
struct Emulation {
    Emulation(model::Dos& d, model::ImageBytes& m, RunStats& s, uint64_t b) : dos(d), memory(m), stats(s), bound(b) {}

    model::Dos& dos;
    model::ImageBytes& memory;
    RunStats& stats;
    uint64_t bound;             // blocks
    uc_engine* uc = nullptr;
    bool exited = false;        // 4Ch, 31h, INT 20h or INT 27h
    uint8_t status = 0;
    std::string stop_message;   // the run was stopped from outside the program
    uint64_t fault_address = 0;
    bool fault = false;

    uint8_t byte_at(uint16_t seg, uint16_t off) const
    {
        return memory[ptr_linear(far_ptr(seg, off))];
    }

    void stop(std::string message)
    {
        stop_message = std::move(message);
        uc_emu_stop(uc);
    }

    void exit_with(uint8_t code)
    {
        exited = true;
        status = code;
        uc_emu_stop(uc);
    }

    void int21(Cpu& cpu)
    {
        model::Regs regs;
        regs.ax = cpu.get(UC_X86_REG_AX);
        regs.bx = cpu.get(UC_X86_REG_BX);
        regs.cx = cpu.get(UC_X86_REG_CX);
        regs.dx = cpu.get(UC_X86_REG_DX);
        regs.si = cpu.get(UC_X86_REG_SI);
        regs.di = cpu.get(UC_X86_REG_DI);
        regs.ds = cpu.get(UC_X86_REG_DS);
        regs.es = cpu.get(UC_X86_REG_ES);
        uint32_t flags = cpu.get32(UC_X86_REG_EFLAGS);
        regs.carry = flags & 1;
        ++stats.int21_calls[regs.ax >> 8];
        bool more = dos.int21(regs);
        cpu.set(UC_X86_REG_AX, regs.ax);
        cpu.set(UC_X86_REG_BX, regs.bx);
        cpu.set(UC_X86_REG_CX, regs.cx);
        cpu.set(UC_X86_REG_DX, regs.dx);
        cpu.set(UC_X86_REG_SI, regs.si);
        cpu.set(UC_X86_REG_DI, regs.di);
        cpu.set(UC_X86_REG_DS, regs.ds);
        cpu.set(UC_X86_REG_ES, regs.es);
        cpu.set32(UC_X86_REG_EFLAGS, regs.carry ? flags | 1 : flags & ~1u);
        if (!more)
            exit_with(dos.processes().exit_status());
    }
};

// Software interrupts and CPU exceptions both arrive here; an INT instruction
// leaves IP just after its two bytes CD nn, an exception at the instruction.
void on_interrupt(uc_engine* uc, uint32_t vector, void* user)
{
    auto& emulation = *static_cast<Emulation*>(user);
    Cpu cpu(uc);
    uint16_t cs = cpu.get(UC_X86_REG_CS);
    uint16_t ip = cpu.get(UC_X86_REG_IP);
    bool instruction = emulation.byte_at(cs, uint16_t(ip - 2)) == 0xCD && emulation.byte_at(cs, uint16_t(ip - 1)) == vector;
    bool breakpoint = (vector == 3 && emulation.byte_at(cs, uint16_t(ip - 1)) == 0xCC);
    if (!instruction && !breakpoint) {
        emulation.stop(std::string(exception_name(vector)) + " (interrupt " + hex(vector, 2) + "h) at " + hex(cs, 4) + ":" +
                     hex(ip, 4));
        return;
    }
    try {
        if (vector == 0x21)
            emulation.int21(cpu);
        else if (vector == 0x20)
            emulation.exit_with(0);
        else if (vector == 0x27) {
            emulation.dos.processes().keep_bytes(cpu.get(UC_X86_REG_DX));
            emulation.exit_with(emulation.dos.processes().exit_status());
        }
        else
            emulation.stop("INT " + hex(vector, 2) + "h has no handler (at " + hex(cs, 4) + ":" +
                         hex(uint16_t(ip - (breakpoint ? 1 : 2)), 4) + ")");
    } catch (const std::exception& e) {
        // Nothing may unwind through the emulator's own frames.
        emulation.stop(e.what());
    }
}

// The stop at the bound, apart: the hook that runs for every block is then
// a count and a test, without the frame that the message's strings need
// (saved registers and a stack guard on every block).
[[gnu::noinline, gnu::cold]] void stop_at_bound(Emulation& emulation)
{
    emulation.stop("the program did not end within " + std::to_string(emulation.bound) +
                   " translated blocks (a table chain that loops?)");
}

void on_block(uc_engine*, uint64_t, uint32_t, void* user)
{
    auto& emulation = *static_cast<Emulation*>(user);
    if (++emulation.stats.blocks >= emulation.bound)
        stop_at_bound(emulation);
}

bool on_invalid_instruction(uc_engine* uc, void* user)
{
    auto& emulation = *static_cast<Emulation*>(user);
    Cpu cpu(uc);
    emulation.stop_message = "invalid instruction at " + hex(cpu.get(UC_X86_REG_CS), 4) + ":" + hex(cpu.get(UC_X86_REG_IP), 4);
    return false;
}

bool on_unmapped(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user)
{
    auto& emulation = *static_cast<Emulation*>(user);
    emulation.fault = true;
    emulation.fault_address = address;
    return false;
}

// A .COM fills at most its segment after the PSP and the zero word on the
// stack; anything but a regular file of that size is refused unread.
constexpr uint64_t COM_MAX_BYTES = 0xFF00 - 2;

std::vector<uint8_t> read_com(const std::filesystem::path& file)
{
    std::string bytes = model::read_regular_file(AT_FDCWD, file.string(), file, COM_MAX_BYTES);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw RunError(std::string("emulator: ") + what + ": " + uc_strerror(err));
}

// Unicorn sets up its translation buffer when an engine is first used, and
// when the host refuses it the memory (ulimit -v) it prints a line of its own
// and exits with status 1, the status a program may end with. Where this
// Unicorn lets a run ask for a buffer of the size it needs, it is asked; and
// the setting-up is watched: an exit during it says "not enough memory" in
// one line, with status 2, its own line kept from standard error.
constexpr uint32_t TRANSLATION_BUFFER = 32u << 20;   // a .COM's 64 KiB of code, translated many times over

bool setting_up = false;
int saved_stderr = -1;

void exit_while_setting_up()
{
    if (!setting_up)
        return;
    if (saved_stderr >= 0)
        dup2(saved_stderr, 2);
    model::out_of_memory("not enough memory for the emulator's translation buffer");
}

uc_err set_up_engine(uc_engine* uc, model::ImageBytes& memory)
{
    // Unicorn asks for huge pages for its buffer, and the kernel would clear a
    // whole 2 MiB one at the first translated block of every run, for the few
    // KiB of code a .COM translates to: the process takes none (nothing else
    // of a run asks for them). Where the kernel has no such control, nothing
    // changes.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
#ifdef uc_ctl_set_tcg_buffer_size
    uc_ctl_set_tcg_buffer_size(uc, TRANSLATION_BUFFER);
#else
    (void)TRANSLATION_BUFFER;
#endif
    static const bool watched = std::atexit(exit_while_setting_up) == 0;
    (void)watched;
    std::fflush(stderr);
    saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_stderr >= 0 && null >= 0)
        dup2(null, 2);
    if (null >= 0)
        close(null);
    setting_up = true;
    // One image for both: what the program writes is what the model reads.
    uc_err err = uc_mem_map_ptr(uc, 0, memory.size(), UC_PROT_ALL, memory.data());
    setting_up = false;
    if (saved_stderr >= 0) {
        dup2(saved_stderr, 2);
        close(saved_stderr);
        saved_stderr = -1;
    }
    return err;
}

// An engine left open for the process's exit (RunRequest::process_ends):
// closing one frees its translation buffer, hash tables and memory map a
// piece at a time, which the exit does at once. Held here, it is still
// reachable, as the leak checker of the sanitized build wants.
uc_engine* left_for_exit = nullptr;

struct Engine {
    uc_engine* uc = nullptr;
    bool leave_open = false;
    ~Engine()
    {
        if (!uc)
            return;
        if (!leave_open) {
            uc_close(uc);
            return;
        }
        if (left_for_exit)
            uc_close(left_for_exit);
        left_for_exit = uc;
    }
};

// Runs the loaded program until it ends by itself; a run stopped from outside
// throws instead.
void emulate(Emulation& emulation, const model::Process& process, bool process_ends)
{
    Engine engine;
    engine.leave_open = process_ends;
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &engine.uc), "open");
    emulation.uc = engine.uc;
    check(set_up_engine(engine.uc, emulation.memory), "map memory");

    uc_hook hook;
    check(uc_hook_add(engine.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &emulation, 1, 0), "hook");
    check(uc_hook_add(engine.uc, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(on_invalid_instruction), &emulation, 1, 0),
          "hook");
    check(uc_hook_add(engine.uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(on_unmapped), &emulation, 1, 0), "hook");
    check(uc_hook_add(engine.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), &emulation, 1, 0), "hook");

    // As DOS starts a .COM: every segment register on the PSP, IP = 0100h, SP
    // on the zero word that EXEC left, so that a RET reaches the INT 20h at
    // PSP:0000.
    Cpu cpu(engine.uc);
    for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        cpu.set(reg, process.psp);
    cpu.set32(UC_X86_REG_ESP, process.initial_sp);
    cpu.set32(UC_X86_REG_EFLAGS, 0x0202);

    uint64_t start = ptr_linear(far_ptr(process.psp, Psp::size));
    uc_err err = uc_emu_start(engine.uc, start, ~uint64_t(0), 0, 0);

    if (emulation.exited)
        return;
    if (!emulation.stop_message.empty())
        throw RunError(emulation.stop_message);
    if (emulation.fault)
        throw RunError("memory fault at linear address " + hex(unsigned(emulation.fault_address), 6) + "h");
    // HLT stops the emulator without a word, IP past its one byte F4h: with no
    // interrupt to wake the processor, the program can only end there.
    uint16_t cs = cpu.get(UC_X86_REG_CS), ip = cpu.get(UC_X86_REG_IP);
    if (err == UC_ERR_OK && emulation.byte_at(cs, uint16_t(ip - 1)) == 0xF4)
        throw RunError("HLT at " + hex(cs, 4) + ":" + hex(uint16_t(ip - 1), 4) + " halts the processor, and no interrupt wakes it");
    throw RunError(std::string("emulator: ") + (err != UC_ERR_OK ? uc_strerror(err) : "stopped for no known reason"));
}

}  // namespace

int run_com(const RunRequest& request)
{
    RunStats unused;
    RunStats& stats = request.stats ? *request.stats : unused;
    std::unique_ptr<model::RunSession> session;
    try {
        session = std::make_unique<model::RunSession>(request.machine_dir);
        model::RunSession& run = *session;
        std::vector<uint8_t> image = read_com(request.com_file);
        model::Process process = run.start(request.com_file.filename().string(), request.dos_path, request.args,
                                           request.com_file, &image);
        if (request.block_bound > MAX_BLOCK_BOUND)
            throw RunError("a block bound must lie from 1 to " + std::to_string(MAX_BLOCK_BOUND));
        Emulation emulation(run.dos(), run.machine().memory.bytes, stats,
                        request.block_bound ? request.block_bound : default_block_bound(run.machine()));
        emulate(emulation, process, request.process_ends);
        return run.finish(emulation.status);
    } catch (const std::exception& e) {
        return model::stop_run(session ? session->dos().stop_message(e.what()) : std::string(e.what()));
    }
}

}  // namespace emu
