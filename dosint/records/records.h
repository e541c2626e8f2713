// Every DOS record the programs, the model and the tests read, each with its
// fields stated once (see the headers beside this one).
#pragma once
#include "dosint/records/cds.h"
#include "dosint/records/device.h"
#include "dosint/records/dpb.h"
#include "dosint/records/list_of_lists.h"
#include "dosint/records/low_memory.h"
#include "dosint/records/mcb.h"
#include "dosint/records/psp.h"
#include "dosint/records/sft.h"
#include "dosint/records/system_block.h"
