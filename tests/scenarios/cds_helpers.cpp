// Reading and crafting current directory structures for scenarios.
#include "tests/scenarios/scenario.h"

namespace scenario {

namespace {

bool v30(const model::Config& c) { return c.dos_major == 3 && c.dos_minor == 0; }
uint16_t array_place(const model::Config& c) { return v30(c) ? 0x17 : 0x16; }
uint16_t count_place(const model::Config& c) { return v30(c) ? 0x1B : 0x21; }

FarPtr entry_of(const model::Memory& memory, const model::Config& c, uint16_t drive)
{
    FarPtr array = memory.peek_far(ptr_add(c.list_of_lists, array_place(c)));
    return ptr_add(array, uint16_t(drive * cds_entry_size(c.dos_major)));
}

}  // namespace

uint16_t cds_entry_size(uint8_t dos_major) { return dos_major == 3 ? 0x51 : 0x58; }

FarPtr cds_entry_at(const MachineState& m, uint16_t drive) { return entry_of(m.memory, m.config, drive); }

uint16_t cds_flags(const model::Memory& memory, const model::Config& config, uint16_t drive)
{
    return memory.peek16(ptr_add(entry_of(memory, config, drive), 0x43));
}

void craft_cds_table(MachineState& m, FarPtr at, const std::vector<CraftedCds>& entries)
{
    m.memory.poke_far(ptr_add(m.config.list_of_lists, array_place(m.config)), at);
    m.memory.poke8(ptr_add(m.config.list_of_lists, count_place(m.config)), uint8_t(entries.size()));
    uint16_t size = cds_entry_size(m.config.dos_major);
    for (size_t i = 0; i < entries.size(); ++i) {
        FarPtr e = ptr_add(at, uint16_t(i * size));
        for (uint16_t b = 0; b < size; ++b)
            m.memory.poke8(ptr_add(e, b), 0);
        poke_text(m.memory, e, entries[i].path);
        m.memory.poke16(ptr_add(e, 0x43), entries[i].flags);
    }
}

}  // namespace scenario
