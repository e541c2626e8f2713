// The List of Lists, the system file table and a process's handle table, as
// offsets from the far pointer DOS hands out. Records are read in place.
#pragma once
#include <stdint.h>
#include "dosint/far_ptr.h"

// ListOfLists, from the pointer of INT 21h AH=52h. first_mcb_seg lies below it.
constexpr uint16_t LOL_FIRST_MCB_SEG = uint16_t(-2);
constexpr uint16_t LOL_FIRST_DPB = 0x00;
constexpr uint16_t LOL_FIRST_SFT_BLOCK = 0x04;

// SftBlock: a header, then entry_count entries back to back.
constexpr uint16_t SFT_BLOCK_NEXT = 0x00;
constexpr uint16_t SFT_BLOCK_COUNT = 0x04;
constexpr uint16_t SFT_BLOCK_ENTRIES = 0x06;

// SftEntry, DOS 2 layout (40-byte entries).
constexpr uint16_t SFT2_ENTRY_SIZE = 0x28;
constexpr uint16_t SFT2_REF_COUNT = 0x00;
constexpr uint16_t SFT2_FILE_ATTR = 0x02;
constexpr uint16_t SFT2_FCB_NAME = 0x04;
constexpr uint16_t SFT2_FCB_EXT = 0x0C;
constexpr uint16_t SFT2_FILE_SIZE = 0x13;

// SftEntry, DOS 3+ layout (53-byte entries in DOS 3, 59 from DOS 4 on).
constexpr uint16_t SFT3_ENTRY_SIZE = 0x35;
constexpr uint16_t SFT4_ENTRY_SIZE = 0x3B;
constexpr uint16_t SFT_REF_COUNT = 0x00;
constexpr uint16_t SFT_FILE_ATTR = 0x04;
constexpr uint16_t SFT_FILE_SIZE = 0x11;
constexpr uint16_t SFT_FCB_NAME = 0x20;
constexpr uint16_t SFT_FCB_EXT = 0x28;
constexpr uint16_t SFT_OWNER_PSP = 0x31;

constexpr uint16_t FCB_NAME_LENGTH = 11;

// Psp: the program segment prefix at offset 0 of a process's segment.
constexpr uint16_t PSP_INT20_OPCODE = 0x00;
constexpr uint16_t PSP_DEFAULT_HANDLES = 0x18;
constexpr uint16_t PSP_HANDLE_COUNT = 0x32;
constexpr uint16_t PSP_HANDLE_TABLE = 0x34;
constexpr uint16_t INT20_OPCODE = 0x20CD;   // the bytes CD 20
constexpr uint8_t HANDLE_NOT_OPEN = 0xFF;

// The number of entries in the whole system file table. Under DOS 1 it
// prints its message and ends the program with status 0 instead.
uint16_t sft_total();

// The entry with the given SFT index, or the null pointer when the chain ends
// before it.
FarPtr sft_entry(uint16_t index, uint16_t entry_size);
