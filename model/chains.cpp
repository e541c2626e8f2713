#include "model/chains.h"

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

FarPtr find_char_device(const Memory& m, FarPtr first, std::string_view name8, unsigned* links)
{
    FarPtr found{0};
    walk_devices(m, first, [&](FarPtr d) {
        if (links) ++*links;
        if (!(m.peek(d, DeviceHeader::attributes) & DeviceHeader::ATTR_CHAR)) return true;
        FarPtr name = field_at(d, DeviceHeader::device_name);
        for (uint16_t i = 0; i < DeviceHeader::device_name.length; ++i)
            if (m.peek8(ptr_add(name, i)) != uint8_t(name8[i])) return true;
        found = d;
        return false;
    });
    return found;
}

}  // namespace model
