/*
 * Words a walk's end, reads version-dependent facts from the List of Lists, and pairs memory with
 * the Dos that counts each step.
 */
#include "model/chains.h"

#include "model/dos.h"

namespace model {

const char* chain_end_words(ChainEnd end)
{
    switch (end) {
    case ChainEnd::broken: return "broken";
    case ChainEnd::past_memory: return "runs past memory";
    case ChainEnd::loops: return "loops";
    default: return "ends";
    }
}

uint16_t upper_memory_head(const Memory& m, FarPtr list_of_lists, uint8_t dos_major)
{
    return dos_major >= 5 ? m.peek(list_of_lists, ListOfLists::first_umb_seg) : NO_UPPER_MEMORY;
}

bool dos_in_hma(const Memory& m, FarPtr list_of_lists, uint8_t dos_major)
{
    FarPtr info = ptr_add(list_of_lists, ListOfLists::buffer_info_v5);
    // The version is tested first, so below 5 the location byte is never read.
    return dos_major >= 5 && m.peek(info, BufferInfo5::location) == BufferInfo5::IN_HMA;
}

void RunMemory::step(const char* chain) const { dos.step(chain); }

// Holds only references, so it must not outlive this Dos.
RunMemory Dos::tables() const { return {machine_.memory, *this}; }

}  // namespace model
