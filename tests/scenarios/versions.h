// The DOS versions the builders make, from the model's table of versions.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/versions.h"

namespace scenario {

struct Version {
    std::string name;   // as in a test name: "3_30"
    uint8_t major, minor;
};

inline const std::vector<Version>& builder_versions()
{
    static const std::vector<Version> all = [] {
        std::vector<Version> laid_out;
        for (const model::DosVersion& v : model::VERSIONS) {
            if (!v.plan) continue;
            std::string name = v.name;
            name[name.find('.')] = '_';
            laid_out.push_back({name, v.major, v.minor});
        }
        return laid_out;
    }();
    return all;
}

// Those from major.minor on.
inline std::vector<Version> builder_versions_from(uint8_t major, uint8_t minor)
{
    std::vector<Version> from;
    for (const Version& v : builder_versions())
        if (v.major > major || (v.major == major && v.minor >= minor)) from.push_back(v);
    return from;
}

}  // namespace scenario
