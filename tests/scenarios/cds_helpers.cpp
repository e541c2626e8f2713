// Reading and crafting current directory structures for scenarios.
#include "tests/scenarios/scenario.h"

namespace scenario {

namespace {

// The minor version counts as well as the major, because 3.00 keeps this pointer elsewhere than
// 3.30 does.
FarField array_field(const model::Config& c) { return ListOfLists::cds_array(c.dos_major, c.dos_minor); }
ByteField count_field(const model::Config& c) { return ListOfLists::cds_count(c.dos_major, c.dos_minor); }

FarPtr entry_of(const model::Memory& memory, const model::Config& c, uint16_t drive)
{
    // The table pointer is read afresh on each call, so entries of a table just crafted are found
    // too. Drive 0 is A:, 2 is C:; the drive is not checked against the count.
    return record_at(memory.peek(c.list_of_lists, array_field(c)), drive, cds_entry_size(c.dos_major));
}

}  // namespace

uint16_t cds_entry_size(uint8_t dos_major) { return CdsEntry::entry_size(dos_major); }

FarPtr cds_entry_at(const MachineState& m, uint16_t drive) { return entry_of(m.memory, m.config, drive); }

uint16_t cds_flags(const model::Memory& memory, const model::Config& config, uint16_t drive)
{
    return memory.peek(entry_of(memory, config, drive), CdsEntry::drive_flags);
}

void craft_cds_table(MachineState& m, FarPtr at, const std::vector<CraftedCds>& entries)
{
    m.memory.poke(m.config.list_of_lists, array_field(m.config), at);
    // The count is one byte, so 256 entries would be stored as 0.
    m.memory.poke(m.config.list_of_lists, count_field(m.config), uint8_t(entries.size()));
    uint16_t size = cds_entry_size(m.config.dos_major);
    for (size_t i = 0; i < entries.size(); ++i) {
        FarPtr e = record_at(at, uint16_t(i), size);
        // Clearing must come before the path and flags are written; fields not set below stay
        // zero.
        for (uint16_t b = 0; b < size; ++b)
            m.memory.poke8(ptr_add(e, b), 0);
        poke_text(m.memory, field_at(e, CdsEntry::current_path), entries[i].path);
        m.memory.poke(e, CdsEntry::drive_flags, entries[i].flags);
    }
}

}  // namespace scenario
