/*
 * Finds rows of VERSIONS by DOS version and names those with a plan. Forward scans keep the last
 * match, which is the closest or newest only because the rows ascend, as checked at compile time.
 */
#include "model/versions.h"

#include <iterator>

namespace model {

namespace {

// The lookups below take the rows in order of version.
constexpr bool rows_in_order()
{
    for (size_t i = 1; i < std::size(VERSIONS); ++i)
        if (VERSIONS[i].major * 100 + VERSIONS[i].minor <= VERSIONS[i - 1].major * 100 + VERSIONS[i - 1].minor)
            return false;
    return true;
}
static_assert(rows_in_order(), "VERSIONS: rows in order of version");

}  // namespace

const DosVersion& dos_version(uint8_t major, uint8_t minor)
{
    // Rounds down to the nearest row at or below the version; one older than every row gets the
    // first.
    const DosVersion* row = &VERSIONS[0];
    for (const DosVersion& v : VERSIONS)
        if (v.major < major || (v.major == major && v.minor <= minor)) row = &v;
    return *row;
}

const DosVersion* laid_out_version(uint8_t major, uint8_t minor)
{
    for (const DosVersion& v : VERSIONS)
        if (v.major == major && v.minor == minor && v.plan) return &v;
    return nullptr;
}

const DosVersion& newest_laid_out()
{
    const DosVersion* newest = nullptr;
    for (const DosVersion& v : VERSIONS)
        if (v.plan) newest = &v;
    return *newest;
}

std::string laid_out_names()
{
    // Each name is held back one step so that the final one can follow "or": A, B, C gives "A, B
    // or C".
    std::string names, last;
    for (const DosVersion& v : VERSIONS) {
        if (!v.plan) continue;
        if (!last.empty()) names += (names.empty() ? "" : ", ") + last;
        last = v.name;
    }
    return names.empty() ? last : names + " or " + last;
}

}  // namespace model
