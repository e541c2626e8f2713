// What may differ between the model's 4.00 machine and a snapshot of
// MS-DOS 4.00 booted in QEMU in the same configuration, and why.
#include "tests/realdos/compare_fields.h"

namespace realdos {

const std::vector<AllowedDifference> allowed_differences = {
};

}  // namespace realdos
