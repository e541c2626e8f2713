// Processes in the model's DOS: EXEC, termination (4Ch) and staying
// resident (31h).
#include "model/dos_process.h"

#include <algorithm>

#include "model/chains.h"
#include "model/dos.h"
#include "model/dos_names.h"
#include "model/machine_files.h"

namespace model {

Processes::Processes(Dos& dos) : DosPart(dos), current_psp_(machine_.config.shell_psp) {}

// ------------------------------------------------------ start and end

namespace {

// COMMAND.COM fills the default FCBs from the first two arguments.
void parse_fcb(Memory& m, FarPtr fcb, std::string_view word)
{
    // The FCB is emptied first, so a missing argument or one with a path still leaves a
    // well-formed FCB with a blank name.
    m.poke(fcb, Fcb::drive, 0);
    m.poke(fcb, Fcb::fcb_name, std::string(Fcb::fcb_name.length, ' '));
    m.poke(fcb, Fcb::rest, std::string(Fcb::rest.length, '\0'));
    std::string w = upper(word);
    // The drive letter is stored counted from 1 and dropped from the word: "b:foo.txt" gives drive
    // 2 and the name FOO.TXT. Without a letter the drive stays 0.
    if (w.size() >= 2 && w[1] == ':' && w[0] >= 'A' && w[0] <= 'Z') {
        m.poke(fcb, Fcb::drive, uint8_t(w[0] - 'A' + 1));
        w = w.substr(2);
    }
    // A word with a path leaves the name blank, but a drive found above stays set.
    if (w.find_first_of("\\/") != std::string::npos) return;
    std::string f = fcb_form(w);
    for (size_t part : {size_t(0), size_t(8)}) {
        size_t width = part ? 3 : 8;
        if (auto star = f.substr(part, width).find('*'); star != std::string::npos)
            for (size_t i = star; i < width; ++i) f[part + i] = '?';
    }
    m.poke(fcb, Fcb::fcb_name, f.substr(0, Fcb::fcb_name.length));
}

}  // namespace

// EXEC refuses what DOS could not start before anything changes.
void Processes::check_exec(uint16_t parent, std::string_view tail, const std::vector<uint8_t>* com_image)
{
    const Memory& m = machine_.memory;
    if (tail.size() > 126)
        throw MachineError("command line of " + std::to_string(tail.size()) + " bytes; DOS takes 126");
    if (m.peek(segment_record(parent), Psp::int20_opcode) != Psp::INT20)
        throw MachineError("no PSP at " + hex16(parent) + " (shell_psp): it does not begin with CD 20");
    if (com_image && com_image->size() > 0xFF00 - 2)
        throw MachineError("the .COM image has " + std::to_string(com_image->size()) +
                           " bytes; one segment holds at most 65278 after the PSP");
    dos_.arena().check_mcb_chain("starting the program");
}

// The environment: a copy of the parent's strings, then (3.0+) 0001 and the path.
std::string Processes::child_environment(uint16_t parent, std::string_view dos_path) const
{
    const Memory& m = machine_.memory;
    std::string env;
    uint16_t parent_env = m.peek(segment_record(parent), Psp::env_segment);
    if (parent_env) {
        // Strings up to the empty one, bounded by the block when it has an MCB.
        uint32_t limit = 0x8000;
        FarPtr h = Mcb::of_block(parent_env);
        uint8_t type = m.peek(h, Mcb::mcb_type);
        if (type == Mcb::MORE || type == Mcb::LAST) limit = std::min<uint32_t>(limit, m.peek(h, Mcb::mcb_size) * 16u);
        uint32_t i = 0;
        while (i < limit && m.peek8(far_ptr(parent_env, uint16_t(i))) != 0) {
            while (i < limit && m.peek8(far_ptr(parent_env, uint16_t(i))) != 0) env += char(m.peek8(far_ptr(parent_env, uint16_t(i++))));
            env += '\0';
            ++i;
        }
    }
    env += '\0';
    if (!layout_.is_v2()) env += std::string("\x01\x00", 2) + std::string(dos_path) + '\0';
    return env;
}

// MS-DOS gives the environment the paragraphs its bytes fill; the FreeDOS
// kernel gives the strings 83 bytes more (its ENV_KEEPFREE: room for the
// count word and a path of up to 80 characters), whatever the path.
constexpr size_t FREEDOS_ENV_KEEPFREE = 83;

uint16_t Processes::environment_paragraphs(const std::string& env, std::string_view dos_path) const
{
    size_t bytes = env.size();
    if (machine_.config.dos_oem == OEM_FREEDOS && !layout_.is_v2()) bytes = bytes - (2 + dos_path.size() + 1) + FREEDOS_ENV_KEEPFREE;
    return uint16_t((bytes + 15) / 16);
}

// The environment block, then the program block: the largest free block, all
// of it (what a .COM gets); both belong to the new PSP. Returns the PSP.
uint16_t Processes::allocate_blocks(const std::string& env, std::string_view dos_path,
                                    const std::vector<uint8_t>* com_image, uint16_t* env_seg)
{
    Memory& m = machine_.memory;
    MemoryArena& arena = dos_.arena();
    uint16_t largest = 0;
    DosError e = arena.allocate(environment_paragraphs(env, dos_path), env_seg, &largest);
    if (e == DOS_ARENA_TRASHED) throw MachineError("memory control block chain broken while starting the program");
    if (e) throw MachineError("not enough memory for the program's environment");
    for (size_t i = 0; i < env.size(); ++i) m.poke8(far_ptr(*env_seg, uint16_t(i)), uint8_t(env[i]));

    uint16_t block = 0;
    e = arena.allocate(0xFFFF, &block, &largest);
    if (e == DOS_ARENA_TRASHED) throw MachineError("memory control block chain broken while starting the program");
    uint32_t needed = com_image ? (Psp::size + com_image->size() + 2 + 15) / 16 : 0x20;
    if (largest < needed) {
        arena.free_block(*env_seg);
        throw MachineError("not enough memory to load the program (" + std::to_string(largest) +
                           " paragraphs free, " + std::to_string(needed) + " needed)");
    }
    e = arena.allocate(largest, &block, &largest);
    if (e) throw MachineError("memory control block chain broken while starting the program");
    const uint16_t psp = block;
    m.poke(Mcb::of_block(psp), Mcb::mcb_owner, psp);
    m.poke(Mcb::of_block(*env_seg), Mcb::mcb_owner, psp);
    if (layout_.mcb_names) {
        std::string name(dos_path.substr(dos_path.find_last_of("\\:/") == std::string_view::npos ? 0 : dos_path.find_last_of("\\:/") + 1));
        name = upper(name.substr(0, name.find('.')));
        name.resize(Mcb::mcb_name.length, '\0');
        m.poke(Mcb::of_block(psp), Mcb::mcb_name, name);
    }
    return psp;
}

// Handles: the first 20 of the parent's table, each raising its count.
void Processes::inherit_handles(uint16_t psp, uint16_t parent)
{
    Memory& m = machine_.memory;
    FileTables& files = dos_.files();
    FarPtr ptable;
    uint16_t pcount;
    files.handle_table(parent, &ptable, &pcount);
    FarPtr handles = field_at(segment_record(psp), Psp::default_handles);
    for (uint16_t h = 0; h < Psp::default_handles.length; ++h) {
        uint8_t sfn = m.peek8(ptr_add(ptable, h));
        uint8_t mine = HANDLE_NOT_OPEN;
        FarPtr entry = files.open_entry(sfn);
        if (entry.raw) {
            bool inherit = true;
            if (!layout_.sft_dos2) {
                uint16_t flags = m.peek(entry, SftEntry::flags);
                uint16_t mode = m.peek(entry, SftEntry::open_mode);
                inherit = !(flags & SftEntry::FLAG_NO_INHERIT) && (mode & OpenMode::SHARING) != OpenMode::SHARING;
            }
            if (inherit) {
                files.set_sft_ref(entry, uint16_t(files.sft_ref(entry) + 1));
                mine = sfn;
            }
        }
        m.poke8(ptr_add(handles, h), mine);
    }
}

// The PSP starts as a copy of the parent's, then gets its own fields.
void Processes::build_psp(uint16_t psp, uint16_t parent, uint16_t env_seg, std::string_view tail)
{
    Memory& m = machine_.memory;
    const uint16_t paras = m.peek(Mcb::of_block(psp), Mcb::mcb_size);
    for (uint16_t i = 0; i < Psp::size; ++i) m.poke8(far_ptr(psp, i), m.peek8(far_ptr(parent, i)));
    FarPtr p = segment_record(psp);
    m.poke(p, Psp::int20_opcode, Psp::INT20);
    m.poke(p, Psp::end_segment, uint16_t(psp + paras));
    m.poke(p, Psp::cpm_call, std::string_view("\x9A\xF0\xFE\x1D\xF0", 5));
    m.poke(p, Psp::int22_vector, dos_.get_int_vector(0x22));
    m.poke(p, Psp::int23_vector, dos_.get_int_vector(0x23));
    m.poke(p, Psp::int24_vector, dos_.get_int_vector(0x24));
    m.poke(p, Psp::parent_psp, parent);
    inherit_handles(psp, parent);
    m.poke(p, Psp::env_segment, env_seg);
    if (layout_.psp_handle_table) {
        m.poke(p, Psp::handle_count, Psp::default_handles.length);
        m.poke(p, Psp::handle_table, field_at(p, Psp::default_handles));
        m.poke(p, Psp::previous_psp, far_ptr(0xFFFF, 0xFFFF));
    }
    if (machine_.config.dos_major >= 4) m.poke(p, Psp::v4_flags, std::string_view("\0\0\0\0", 4));
    if (machine_.config.dos_major >= 5)
        m.poke(p, Psp::dos_version, uint16_t(machine_.config.dos_major | machine_.config.dos_minor << 8));
    m.poke(p, Psp::int21_retf, "\xCD\x21\xCB");
    std::vector<std::string> words;
    for (size_t i = 0; i < tail.size();) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        size_t j = i;
        while (j < tail.size() && tail[j] != ' ' && tail[j] != '\t') ++j;
        if (j > i) words.emplace_back(tail.substr(i, j - i));
        i = j;
    }
    parse_fcb(m, field_at(p, Psp::fcb1), words.size() > 0 ? words[0] : "");
    parse_fcb(m, field_at(p, Psp::fcb2), words.size() > 1 ? words[1] : "");
    m.poke(p, Psp::tail_length, uint8_t(tail.size()));
    m.poke(p, Psp::tail_text, std::string(tail) + '\x0D' + std::string(Psp::tail_text.length - tail.size() - 1, '\0'));
}

// The program becomes the current process; its file stands behind its DOS path.
void Processes::become_current(uint16_t psp, std::string_view dos_path, const fs::path& program_file)
{
    current_psp_ = psp;
    // DOS in the HMA keeps the PSP it EXECed last for its A20 handling.
    if (dos_in_hma(machine_.memory, lol(), layout_.major)) machine_.memory.poke(lol(), ListOfLists::hma_exec_psp_v5, psp);
    program_.running = true;
    program_.file = program_file;
    std::string q;
    bool device;
    if (dos_.drives().qualify(dos_path, &q, &device) == DOS_OK && !device) {
        program_.dos_path = q;
    } else {
        program_.dos_path = upper(dos_path);
        for (char& c : program_.dos_path)
            if (c == '/') c = '\\';
    }
}

Process Processes::exec(std::string_view dos_path, std::string_view tail, const fs::path& program_file,
                        const std::vector<uint8_t>* com_image)
{
    Memory& m = machine_.memory;
    const uint16_t parent = current_psp_;
    check_exec(parent, tail, com_image);
    uint16_t env_seg = 0;
    const uint16_t psp = allocate_blocks(child_environment(parent, dos_path), dos_path, com_image, &env_seg);
    build_psp(psp, parent, env_seg, tail);

    Process proc;
    proc.psp = psp;
    proc.env = env_seg;
    proc.block_paragraphs = m.peek(Mcb::of_block(psp), Mcb::mcb_size);
    proc.initial_sp = proc.block_paragraphs >= 0x1000 ? 0xFFFE : uint16_t(proc.block_paragraphs * 16 - 2);
    if (com_image)
        for (size_t i = 0; i < com_image->size(); ++i) m.poke8(far_ptr(psp, uint16_t(Psp::size + i)), (*com_image)[i]);
    m.poke16(far_ptr(psp, proc.initial_sp), 0);   // a RET ends up at PSP:0000, INT 20h
    become_current(psp, dos_path, program_file);
    return proc;
}

uint8_t Processes::terminate(uint8_t status)
{
    // However the end is reported (4Ch, INT 20h, the run time's exit), the
    // program is ended once: a second termination would end its parent.
    if (!program_.running) return program_.exit_status;
    program_.running = false;
    Memory& m = machine_.memory;
    program_.exit_status = status;
    const uint16_t psp = current_psp_;
    const uint16_t parent = m.peek(segment_record(psp), Psp::parent_psp);
    restore_vectors(psp);
    if (parent == psp) return status;   // a permanent shell stays

    FileTables& files = dos_.files();
    FarPtr table;
    uint16_t count;
    files.handle_table(psp, &table, &count);
    for (uint16_t h = count; h-- > 0;)
        if (m.peek8(ptr_add(table, h)) != HANDLE_NOT_OPEN) files.close_file(h);

    const MemoryArena& arena = dos_.arena();
    uint16_t at = 0;
    ChainEnd end = walk_mcbs(tables(), arena.first_mcb(), [&](const McbBlock& b) {
        if (b.owner == psp) m.poke(segment_record(b.seg), Mcb::mcb_owner, Mcb::OWNER_FREE);
        return true;
    }, &at);
    arena.refuse_broken_chain(end, at, "ending the program");

    if (machine_.config.dos_major >= 4 && layout_.sft_owner) {
        // 4.x also lets go of entries this process opened and left behind.
        walk_sft_entries(tables(), files.first_sft_block(), layout_.sft_entry_size, [&](uint16_t sfn, FarPtr e) {
            if (sfn >= 0xFF) return false;
            if (files.sft_ref(e) != 0 && m.peek(e, *layout_.sft_owner) == psp && m.peek(e, layout_.sft_machine) == 0) {
                files.set_sft_ref(e, 0);
                files.release_sft(sfn);
            }
            return true;
        });
    }
    current_psp_ = parent;
    return status;
}

void Processes::keep(uint8_t status, uint16_t paragraphs)
{
    if (!program_.running) return;
    program_.running = false;
    Memory& m = machine_.memory;
    program_.exit_status = status;
    const uint16_t psp = current_psp_;
    // As DOS's own: 6 paragraphs at least; the end of the block in the PSP
    // follows a resize that succeeds, and a refused one is ignored.
    const uint16_t kept = std::max<uint16_t>(paragraphs, 6);
    uint16_t largest = 0;
    DosError e = dos_.arena().resize_block(psp, kept, &largest);
    if (e == DOS_ARENA_TRASHED) throw MachineError("memory control block chain broken while a program stays resident");
    if (e == DOS_OK) m.poke(segment_record(psp), Psp::end_segment, uint16_t(psp + kept));
    restore_vectors(psp);
    current_psp_ = m.peek(segment_record(psp), Psp::parent_psp);
}

void Processes::keep_bytes(uint16_t bytes)
{
    // DX rounded up to paragraphs, its carry the seventeenth bit.
    keep(0, uint16_t((uint32_t(bytes) + 15) >> 4));
}

void Processes::restore_vectors(uint16_t psp)
{
    const Memory& m = machine_.memory;
    dos_.set_int_vector(0x22, m.peek(segment_record(psp), Psp::int22_vector));
    dos_.set_int_vector(0x23, m.peek(segment_record(psp), Psp::int23_vector));
    dos_.set_int_vector(0x24, m.peek(segment_record(psp), Psp::int24_vector));
}
}  // namespace model
