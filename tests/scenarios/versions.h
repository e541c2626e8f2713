// The DOS versions the builders make.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scenario {

struct Version {
    const char* name;   // as in a test name
    uint8_t major, minor;
};

inline const std::vector<Version>& builder_versions()
{
    static const std::vector<Version> all = {
        {"2_11", 2, 11}, {"3_00", 3, 0}, {"3_30", 3, 30}, {"4_00", 4, 0}, {"5_00", 5, 0}, {"6_22", 6, 22},
    };
    return all;
}

}  // namespace scenario
