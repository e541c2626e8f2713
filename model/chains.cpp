/*
 * Puts a walk's end into words for messages and binds a Dos object to its memory, so walks spend
 * the run's budget.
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

void RunMemory::step(const char* chain) const { dos.step(chain); }

RunMemory Dos::tables() const { return {machine_.memory, *this}; }

}  // namespace model
