// The primitives of a target: the only code that knows whether it runs on DOS
// (segment registers, INT 21h) or on Linux inside a modelled machine. Every
// layer above calls these and nothing else that is target-specific.
#pragma once
#include <stdint.h>
#include "records/far_ptr.h"

// DOS memory. A word or dword is little-endian, and its bytes follow each
// other inside the segment: at offset FFFFh the next byte is at offset 0.
uint8_t prim_peek8(FarPtr p);
uint16_t prim_peek16(FarPtr p);
uint32_t prim_peek32(FarPtr p);
void prim_poke8(FarPtr p, uint8_t value);
// length bytes from p on into the program's own buffer; the offset wraps
// inside the segment as it does for single bytes.
void prim_peek_block(FarPtr p, char* dest, uint16_t length);

uint16_t prim_get_version();                    // INT 21h AH=30h: AL major, AH minor
uint8_t prim_get_oem();                         // INT 21h AH=30h: BH, the OEM number
uint16_t prim_current_psp();                    // the running program's PSP segment

// The INT 21h services of records/services.def, under their own names.
#define DOS_SERVICE(function, result, name, parameters, arguments) result name parameters;
#include "records/services.def"

// The one call up out of the platform: its entry (crt0.S on DOS, main() on
// Linux) calls the run time's start-up once the process is set up. The
// start-up takes the DOS version first (under DOS 1 straight back to DOS, with
// no output), then _osmajor, _osminor, _psp and the arguments, then runs the
// program (or, asked for help, prints its help). C linkage: the assembly
// calls it by its plain name.
extern "C" [[noreturn]] void rt_start(void);

// Bytes to standard output (handle 1) or error (handle 2), as they are.
void prim_write(uint16_t handle, const char* bytes, uint16_t length);

// Whether a line on this target's streams ends in CR LF, as on DOS, rather
// than in LF alone: the run time's output puts the CR before each '\n'.
extern const bool prim_line_ends_crlf;

// Back to DOS with an exit status (AH=4Ch); under DOS 1, back without one.
[[noreturn]] void prim_exit(uint8_t status);
[[noreturn]] void prim_exit_dos1();

// The near heap: free memory of the program's data segment, as a far
// pointer to its first byte and its length in bytes.
void prim_heap_area(FarPtr* start, uint16_t* length);

