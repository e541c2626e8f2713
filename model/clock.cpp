/*
 * Packs a version's release day into a DOS date word.
 */
#include "model/clock.h"

#include "model/versions.h"

namespace model {

uint16_t boot_date(uint8_t major, uint8_t minor)
{
    const ReleaseDay& d = dos_version(major, minor).released;
    // Year 1981, month 2, day 3 gives 200h + 40h + 3 = 243h.
    return uint16_t(((d.year - 1980) << 9) | (d.month << 5) | d.day);
}

}  // namespace model
