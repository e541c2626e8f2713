// What the programs take from DOS: its version, the memory of its tables
// through far pointers, and the INT 21h services they call.
#pragma once
#include <stdint.h>
#include "records/far_ptr.h"
#include "platform/prims.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"

// The OEM number function 30h answers beside the version (BH): FFh
// Microsoft, FDh FreeDOS.
inline uint8_t dos_oem() { return prim_get_oem(); }

// The services of records/services.def are the platform's: platform/prims.h
// declares them, each target provides them.
