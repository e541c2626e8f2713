/*
 * Turns the raw memory of a machine into facts a report can print: what a block is used for, which
 * handles are open, what the file table entries and programs are called. memory_bytes() fetches
 * the bytes, and memory_text() and fcb_text() make DOS text of them for the other functions.
 * Nothing here writes to the machine or keeps state between calls.
 */
#include "dosmachine/blocks.h"

#include "records/ownership.h"
#include "dosmachine/text.h"
#include "dosmachine/view.h"

namespace dosmachine {

using namespace model;

BlockUse block_use(const Machine& machine, const McbBlock& block)
{
    const Memory& memory = machine.memory;
    if (block.owner == Mcb::OWNER_FREE) return BlockUse::free;
    if (block.owner == Mcb::OWNER_DOS) return BlockUse::dos;
    if (block.owner == block.data() && is_psp(memory, block.data())) return BlockUse::program;
    uint16_t env_of_shell = memory.peek(segment_record(machine.config.shell_psp), Psp::env_segment);
    if (block.data() == env_of_shell ||
        (is_psp(memory, block.owner) && memory.peek(segment_record(block.owner), Psp::env_segment) == block.data()))
        return BlockUse::environment;
    return BlockUse::data;
}

uint16_t boot_entry_distance(const Memory& memory, FarPtr first_block)
{
    if (ptr_ends_chain(first_block)) return 0;
    bool missing = false;
    auto not_found = [&] {
        missing = true;
        return FarPtr{0};
    };
    FarPtr aux = scan_for_name(memory, SftBlock::first_entry(first_block), "AUX", not_found);
    // The search for CON starts at the AUX name, so the difference is the stride of one entry:
    // names at offsets 0026h and 0061h give 3Bh, 59 bytes. Without AUX it is skipped, as there is
    // no place to start from.
    FarPtr con = missing ? FarPtr{0} : scan_for_name(memory, aux, "CON", not_found);
    return missing ? 0 : uint16_t(ptr_off(con) - ptr_off(aux));
}

std::string memory_bytes(const Memory& memory, FarPtr p, uint16_t n, bool stop_at_nul)
{
    const BytesField bytes{0, n};
    return stop_at_nul ? memory.peek_text(p, bytes) : memory.peek(p, bytes);
}

std::string memory_text(const Memory& memory, FarPtr p, uint16_t n, bool stop_at_nul)
{
    return dos_text(memory_bytes(memory, p, n, stop_at_nul));
}

std::string fcb_text(const Memory& memory, FarPtr p)
{
    return fcb_name_text(memory_bytes(memory, p, FCB_NAME_LENGTH, false));
}

std::vector<OpenHandle> open_handles(const Memory& memory, const Layout& layout, uint16_t psp)
{
    FarPtr p = segment_record(psp);
    FarPtr table = field_at(p, Psp::default_handles);
    uint16_t count = Psp::default_handles.length;
    if (layout.psp_handle_table) {
        table = memory.peek(p, Psp::handle_table);
        count = memory.peek(p, Psp::handle_count);
    }
    std::vector<OpenHandle> open;
    for (uint16_t h = 0; h < count && h < 255; ++h) {
        uint8_t sfn = memory.peek8(ptr_add(table, h));
        if (sfn != HANDLE_NOT_OPEN) open.push_back({h, sfn});
    }
    return open;
}

std::vector<std::string> handle_entry_names(const Memory& memory, FarPtr lol, const Layout& layout)
{
    std::vector<std::string> names;
    walk_sft_entries(memory, memory.peek(lol, ListOfLists::first_sft_block), layout.sft_entry_size,
                     [&](uint16_t index, FarPtr e) {
                         // A name's place in the vector is its SFT index, so the walk ends if the
                         // two ever differ rather than file a name under a wrong index.
                         if (index != names.size()) return false;
                         names.push_back(fcb_text(memory, field_at(e, layout.sft_name)));
                         return names.size() < HANDLE_NOT_OPEN;
                     });
    return names;
}

std::string program_name(const Machine& machine, uint16_t psp)
{
    const Memory& memory = machine.memory;
    const Config& config = machine.config;
    if (Mcb::has_names(config.dos_major)) {
        std::string n = memory_text(memory, field_at(Mcb::of_block(psp), Mcb::mcb_name), Mcb::mcb_name.length);
        if (!n.empty()) return n;
    }
    uint16_t env = memory.peek(segment_record(psp), Psp::env_segment);
    if (env && config.dos_major >= 3) {
        uint16_t off = 0;
        // Each turn steps over one string and its zero byte, and the empty string after the last
        // one ends the loop. With "A=1" alone, off goes from 0 to 4; the word at 5 is then the
        // count and the path begins at 7. The limit of 64 strings bounds the walk where the
        // segment holds no environment.
        for (unsigned n = 0; n < 64 && memory.peek8(far_ptr(env, off)); ++n)
            off = uint16_t(off + memory_bytes(memory, far_ptr(env, off), 256).size() + 1);
        if (memory.peek16(far_ptr(env, uint16_t(off + 1))) == 1) {   // no stale bytes for a name
            std::string path = memory_bytes(memory, far_ptr(env, uint16_t(off + 3)), 128);
            auto slash = path.find_last_of("\\:/");
            // C:\DOS\PRINT.COM becomes PRINT.COM here, and PRINT at the next step.
            std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
            file = file.substr(0, file.find('.'));
            if (!file.empty()) return dos_text(file);
        }
    }
    return "program";
}

}  // namespace dosmachine
