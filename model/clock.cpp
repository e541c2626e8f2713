/*
 * Picks the release date that belongs to a DOS version and packs it as a DOS date word.
 */
#include "model/clock.h"

namespace model {

uint16_t boot_date(uint8_t major, uint8_t minor)
{
    // The machine's clock stands still at the version's release.
    struct { uint8_t major, minor; uint16_t year, month, day; } dates[] = {
        {2, 0, 1983, 3, 8},  {3, 0, 1984, 8, 14}, {3, 10, 1985, 3, 7}, {3, 20, 1986, 1, 1},
        {3, 30, 1987, 8, 2}, {4, 0, 1988, 6, 17}, {5, 0, 1991, 6, 11}, {6, 0, 1993, 3, 10},
        {6, 20, 1993, 11, 11}, {6, 22, 1994, 5, 31}};
    const auto* best = &dates[0];
    // The rows rise by version, so the last one not above the version wins: 3.31 takes 3.30's,
    // below 2.0 the first stays.
    for (const auto& d : dates)
        if (d.major < major || (d.major == major && d.minor <= minor)) best = &d;
    return uint16_t(((best->year - 1980) << 9) | (best->month << 5) | best->day);
}

}  // namespace model
