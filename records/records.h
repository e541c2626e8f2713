// Every DOS record the programs, the model and the tests read, each with its
// fields stated once (see the headers beside this one).
#pragma once
#include "records/cds.h"
#include "records/device.h"
#include "records/dpb.h"
#include "records/list_of_lists.h"
#include "records/low_memory.h"
#include "records/mcb.h"
#include "records/psp.h"
#include "records/sft.h"
#include "records/system_block.h"
