// Processes in the model's DOS: EXEC, termination (4Ch) and staying
// resident (31h).
#include <algorithm>

#include "model/dos_private.h"

namespace model {

// ------------------------------------------------------ start and end

namespace {

// COMMAND.COM fills the default FCBs from the first two arguments.
void parse_fcb(Memory& m, FarPtr fcb, std::string_view word)
{
    m.poke8(fcb, 0);
    for (uint16_t i = 1; i < 12; ++i) m.poke8(ptr_add(fcb, i), ' ');
    for (uint16_t i = 12; i < 16; ++i) m.poke8(ptr_add(fcb, i), 0);
    std::string w = upper(word);
    if (w.size() >= 2 && w[1] == ':' && w[0] >= 'A' && w[0] <= 'Z') {
        m.poke8(fcb, uint8_t(w[0] - 'A' + 1));
        w = w.substr(2);
    }
    if (w.find_first_of("\\/") != std::string::npos) return;
    std::string f = fcb_form(w);
    for (size_t part : {size_t(0), size_t(8)}) {
        size_t width = part ? 3 : 8;
        if (auto star = f.substr(part, width).find('*'); star != std::string::npos)
            for (size_t i = star; i < width; ++i) f[part + i] = '?';
    }
    for (uint16_t i = 0; i < 11; ++i) m.poke8(ptr_add(fcb, uint16_t(1 + i)), uint8_t(f[i]));
}

}  // namespace

Process Dos::exec(std::string_view dos_path, std::string_view tail, const fs::path& program_file,
                  const std::vector<uint8_t>* com_image)
{
    Memory& m = machine_.memory;
    const uint16_t parent = current_psp_;
    if (tail.size() > 126)
        throw MachineError("command line of " + std::to_string(tail.size()) + " bytes; DOS takes 126");
    if (m.peek16(far_ptr(parent, PSP_INT20)) != 0x20CD)
        throw MachineError("no PSP at " + hex16(parent) + " (shell_psp): it does not begin with CD 20");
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
        if (type == MCB_MORE || type == MCB_LAST) limit = std::min<uint32_t>(limit, m.peek16(ptr_add(h, MCB_SIZE)) * 16u);
        uint32_t i = 0;
        while (i < limit && m.peek8(far_ptr(parent_env, uint16_t(i))) != 0) {
            while (i < limit && m.peek8(far_ptr(parent_env, uint16_t(i))) != 0) env += char(m.peek8(far_ptr(parent_env, uint16_t(i++))));
            env += '\0';
            ++i;
        }
    }
    env += '\0';
    if (!layout_.is_v2()) env += std::string("\x01\x00", 2) + std::string(dos_path) + '\0';

    uint16_t env_seg = 0, largest = 0;
    DosError e = allocate(uint16_t((env.size() + 15) / 16), &env_seg, &largest);
    if (e == DOS_ARENA_TRASHED) throw MachineError("memory control block chain broken while starting the program");
    if (e) throw MachineError("not enough memory for the program's environment");
    for (size_t i = 0; i < env.size(); ++i) m.poke8(far_ptr(env_seg, uint16_t(i)), uint8_t(env[i]));

    // The program block: the largest free block, all of it (what a .COM gets).
    uint16_t block = 0;
    e = allocate(0xFFFF, &block, &largest);
    if (e == DOS_ARENA_TRASHED) throw MachineError("memory control block chain broken while starting the program");
    uint32_t needed = com_image ? (PSP_SIZE + com_image->size() + 2 + 15) / 16 : 0x20;
    if (largest < needed) {
        free_block(env_seg);
        throw MachineError("not enough memory to load the program (" + std::to_string(largest) +
                           " paragraphs free, " + std::to_string(needed) + " needed)");
    }
    e = allocate(largest, &block, &largest);
    if (e) throw MachineError("memory control block chain broken while starting the program");
    const uint16_t psp = block;
    const uint16_t paras = m.peek16(far_ptr(uint16_t(psp - 1), MCB_SIZE));
    m.poke16(far_ptr(uint16_t(psp - 1), MCB_OWNER), psp);
    m.poke16(far_ptr(uint16_t(env_seg - 1), MCB_OWNER), psp);
    if (layout_.mcb_names) {
        std::string name(dos_path.substr(dos_path.find_last_of("\\:/") == std::string_view::npos ? 0 : dos_path.find_last_of("\\:/") + 1));
        name = upper(name.substr(0, name.find('.')));
        name.resize(8, '\0');
        for (uint16_t i = 0; i < 8; ++i) m.poke8(far_ptr(uint16_t(psp - 1), uint16_t(MCB_NAME + i)), uint8_t(name[i]));
    }

    // The PSP starts as a copy of the parent's, then gets its own fields.
    for (uint16_t i = 0; i < PSP_SIZE; ++i) m.poke8(far_ptr(psp, i), m.peek8(far_ptr(parent, i)));
    FarPtr p = far_ptr(psp, 0);
    m.poke16(ptr_add(p, PSP_INT20), 0x20CD);
    m.poke16(ptr_add(p, PSP_END_SEG), uint16_t(psp + paras));
    const uint8_t cpm[5] = {0x9A, 0xF0, 0xFE, 0x1D, 0xF0};
    for (uint16_t i = 0; i < 5; ++i) m.poke8(ptr_add(p, uint16_t(PSP_CPM_CALL + i)), cpm[i]);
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
        if (entry.raw && sft_ref(entry) != 0) {
            bool inherit = true;
            if (!layout_.sft_dos2) {
                uint16_t flags = m.peek16(ptr_add(entry, layout_.sft_flags));
                uint16_t mode = m.peek16(ptr_add(entry, layout_.sft_mode));
                inherit = !(flags & SFT_FLAG_NO_INHERIT) && (mode & 0x70) != 0x70;
            }
            if (inherit) {
                set_sft_ref(entry, uint16_t(sft_ref(entry) + 1));
                mine = sfn;
            }
        }
        m.poke8(ptr_add(p, uint16_t(PSP_JFT + h)), mine);
    }
    m.poke16(ptr_add(p, PSP_ENV_SEG), env_seg);
    if (layout_.psp_handle_table) {
        m.poke16(ptr_add(p, PSP_HANDLE_COUNT), PSP_JFT_SIZE);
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
    for (size_t i = 0; i < tail.size();) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        size_t j = i;
        while (j < tail.size() && tail[j] != ' ' && tail[j] != '\t') ++j;
        if (j > i) words.emplace_back(tail.substr(i, j - i));
        i = j;
    }
    parse_fcb(m, ptr_add(p, PSP_FCB1), words.size() > 0 ? words[0] : "");
    parse_fcb(m, ptr_add(p, PSP_FCB2), words.size() > 1 ? words[1] : "");
    for (uint16_t i = PSP_TAIL; i < PSP_SIZE; ++i) m.poke8(ptr_add(p, i), 0);
    m.poke8(ptr_add(p, PSP_TAIL), uint8_t(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) m.poke8(ptr_add(p, uint16_t(PSP_TAIL + 1 + i)), uint8_t(tail[i]));
    m.poke8(ptr_add(p, uint16_t(PSP_TAIL + 1 + tail.size())), 0x0D);

    Process proc;
    proc.psp = psp;
    proc.env = env_seg;
    proc.block_paragraphs = paras;
    proc.initial_sp = paras >= 0x1000 ? 0xFFFE : uint16_t(paras * 16 - 2);
    if (com_image)
        for (size_t i = 0; i < com_image->size(); ++i) m.poke8(far_ptr(psp, uint16_t(PSP_SIZE + i)), (*com_image)[i]);
    m.poke16(far_ptr(psp, proc.initial_sp), 0);   // a RET ends up at PSP:0000, INT 20h

    current_psp_ = psp;
    program_file_ = program_file;
    std::string q;
    bool device;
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
    set_int_vector(0x22, m.peek_far(far_ptr(psp, PSP_INT22)));
    set_int_vector(0x23, m.peek_far(far_ptr(psp, PSP_INT23)));
    set_int_vector(0x24, m.peek_far(far_ptr(psp, PSP_INT24)));
    if (parent == psp) return status;   // a permanent shell stays

    FarPtr table;
    uint16_t count;
    handle_table(psp, &table, &count);
    for (uint16_t h = count; h-- > 0;)
        if (m.peek8(ptr_add(table, h)) != JFT_FREE) close(h);

    uint16_t seg = first_mcb();
    unsigned n = 0;
    do {
        if (++n > CHAIN_BOUND) throw MachineError("memory control block chain loops while ending the program");
        if (m.peek16(far_ptr(seg, MCB_OWNER)) == psp) m.poke16(far_ptr(seg, MCB_OWNER), MCB_OWNER_FREE);
    } while (next_mcb(&seg, "ending the program"));

    if (machine_.config.dos_major >= 4 && layout_.sft_owner) {
        // 4.x also lets go of entries this process opened and left behind.
        for (uint16_t sfn = 0; sfn < 0xFF; ++sfn) {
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
    if (resize_block(psp, std::max<uint16_t>(paragraphs, 6), &largest) == DOS_ARENA_TRASHED)
        throw MachineError("memory control block chain broken while a program stays resident");
    set_int_vector(0x22, m.peek_far(far_ptr(psp, PSP_INT22)));
    set_int_vector(0x23, m.peek_far(far_ptr(psp, PSP_INT23)));
    set_int_vector(0x24, m.peek_far(far_ptr(psp, PSP_INT24)));
    current_psp_ = m.peek16(far_ptr(psp, PSP_PARENT));
}
}  // namespace model
