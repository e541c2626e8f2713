// The fields of DOS's tables in a machine, named and valued so that two
// machines of one DOS version compare field by field: the model's machine
// and a snapshot of the real DOS in the same configuration. A pointer is
// valued by what it points at (a device by its name, a DPB by its drive, a
// place in DOS's segment by its offset, code by the program it lies in), a
// segment by its role (the shell's PSP, the top of memory), so that where
// the two DOSes load their parts does not count; every other value is the
// value itself.
#pragma once
#include <string>
#include <vector>

#include "model/machine.h"

namespace realdos {

struct FieldValue {
    std::string field;   // "SFT 1 CON +31 owner"
    std::string value;   // "top of memory - 03FE"
};

// Every field the model lays out for the machine at the prompt, in order:
// List of Lists, devices, SFT blocks and entries, FCB table, CDS, DPBs, disk
// buffer information, memory blocks, the shell's PSP and environment, the
// interrupt vectors.
std::vector<FieldValue> machine_fields(const model::Memory& memory, const model::Config& config);

struct FieldDifference {
    std::string field, model, real;
};

// The fields whose values differ, and those one machine has and the other
// lacks (valued "(none)").
std::vector<FieldDifference> compare_fields(const std::vector<FieldValue>& model, const std::vector<FieldValue>& real);

// What may differ between the model's machine and a snapshot of real DOS,
// and why: a field whose name starts with `field` is left out.
struct AllowedDifference {
    const char* field;
    const char* why;
};
extern const std::vector<AllowedDifference> allowed_differences;
// Beyond those: booted from A:, with CONFIG.SYS's DEVICE= and INSTALL=
// lines, and with a resident program AUTOEXEC.BAT starts.
extern const std::vector<AllowedDifference> allowed_from_a, allowed_with_drivers, allowed_with_resident;

// The differences no allowed difference explains, nor one of `also`.
std::vector<FieldDifference> unexplained(const std::vector<FieldDifference>& differences,
                                         const std::vector<AllowedDifference>& also = {});

// "field: model X, real Y", one line each.
std::string describe(const std::vector<FieldDifference>& differences);

}  // namespace realdos
