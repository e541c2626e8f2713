// Memory of a run's DOS: the memory control block chain, and allocation,
// release and resizing (INT 21h 48h, 49h, 4Ah).
#pragma once
#include <cstdint>
#include <vector>

#include "records/chains.h"
#include "records/dos_errors.h"
#include "model/dos_part.h"

namespace model {

class MemoryArena : private DosPart {
public:
    explicit MemoryArena(Dos& dos) : DosPart(dos) {}

    // 48h/49h/4Ah on segments of blocks (the MCB is one paragraph below);
    // on DOS_INSUFFICIENT_MEMORY *largest holds the most that would fit.
    // Blocks are given to the current process.
    DosError allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
    DosError free_block(uint16_t segment);
    DosError resize_block(uint16_t segment, uint16_t paragraphs, uint16_t* largest);

    // Allocation from upper memory only (the blocks from the List of Lists'
    // upper-memory link on), as LOADHIGH has DOS allocate for the program
    // it starts; off again, allocation starts at the first block.
    void allocate_high(bool on) { high_only_ = on; }

    // The memory whose bytes nobody reads: the free blocks of the memory
    // control block chain, headers included, and the free entries of the
    // system file table (reference count 0), as linear ranges in ascending
    // order, overlaps joined. Nothing when the chain of blocks is broken.
    std::vector<LinearRange> free_memory() const;

    uint16_t first_mcb() const;
    // A walk of the chain that did not end as it should is a damaged machine:
    // MachineError, saying where and while doing what.
    void refuse_broken_chain(ChainEnd end, uint16_t at, const char* doing) const;
    void check_mcb_chain(const char* doing) const;

private:
    bool high_only_ = false;
};

}  // namespace model
