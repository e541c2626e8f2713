// The run time the programs see, the same on both targets: start-up, exit,
// formatted and line output, conversions of strings, and the near heap.
#pragma once
#include <stdint.h>
#include "records/far_ptr.h"

// Set once by the start-up from INT 21h function 30h and the program's own
// PSP; every version test reads these.
extern uint8_t _osmajor;
extern uint8_t _osminor;
extern uint16_t _psp;

// Each program defines its main routine under this name; the start-up calls it
// with the arguments of the command tail (argv[0]: the program's path under
// DOS 3 and later, empty under DOS 2) and ends with the status it returns.
int program_main(int argc, char** argv);

// Each program's help, beside its main routine: its usage, what it does, what
// it reads and what it changes, in lines of plain ASCII each ending in '\n'.
extern const char program_help[];

[[noreturn]] void rt_exit(uint8_t status);

// An argument written as a switch: '/' first, or '-' with no digit after it.
// A program that changes DOS memory and never takes a switch where it finds
// one (unitflag's drive, systab's absent argument) answers it with its help
// rather than act on it.
bool rt_is_switch(const char* argument);

// The program's help on standard output, then exit status 0: nothing else
// runs. The start-up calls it for "/?" as the first argument, before the main
// routine, for every program.
[[noreturn]] void rt_help();

// Writes the message and a newline to standard output and ends with status 1.
[[noreturn]] void fatal(const char* message);

// Formatted output to standard output / standard error. Conversions:
//   %d %u %X %x %c   an int, taken as a 16-bit value (as a 16-bit C compiler passes it)
//   %ld %lu %lX      a 32-bit value (pass uint32_t or int32_t)
//   %s               a near string; %Fs a FarPtr to a string in DOS memory
// with the flags '-' and '0', a field width and, for strings, a precision.
void rt_printf(const char* format, ...);
void rt_eprintf(const char* format, ...);
// The same into a buffer of size bytes, cut at size and with no NUL after it,
// its lines ending as on the target's streams (CR LF on DOS, for a DOS text
// file): returns the bytes it holds.
uint16_t rt_sprintf(char* buffer, uint16_t size, const char* format, ...);

// Line output: the text and a newline, on standard output.
void rt_puts(const char* text);

// Reads a hexadecimal number as the conversion "%X" does: leading white
// space, an optional sign, an optional 0x or 0X, then hex digits; the low 16
// bits are kept. Returns 0 (and stores nothing) when no digit is found.
int rt_scan_hex(const char* text, uint16_t* value);

// Decimal conversion as atol: leading blanks and tabs, an optional sign, digits
// up to the first non-digit, accumulated in 32 bits without an overflow test.
int32_t rt_atol(const char* text);

bool rt_isspace(int c);
int rt_toupper(int c);
char* rt_strupr(char* text);
const char* rt_strstr(const char* haystack, const char* needle);
uint16_t rt_strlen(const char* text);

// The near heap of the program's data segment; blocks are never freed. The
// result is a pointer into DOS memory, or the null pointer when the heap
// has less than size bytes left.
FarPtr rt_malloc(uint16_t size);
