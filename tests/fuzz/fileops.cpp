// fileops: the file services a program calls (create, open, write, close),
// one operation an argument, for the tests of files and their fuzzing:
// built as a Linux program and as FILEOPS.COM, so that both ways of running
// meet the same calls.
//   cNAME    create NAME (3Ch), attributes 0     aNAME  the same, read-only (1)
//   oMMNAME  open NAME (3Dh) in mode MM (two hex digits)
//   wH,L     write L bytes (at most 4096) to handle H (40h)
//   xH       close handle H (3Eh)
//   nN       create and close N0000000, N0000001, ... in the current
//            directory, N files (at most 65535) or until DOS refuses one
// Each operation prints one line: its letter, then the handle, the count
// written or the files made, or "E" and DOS's error code ("-" for an open
// refused; after the files made for nN).
#include "dosint/dos_services.h"
#include "runtime/runtime.h"

namespace {

constexpr uint16_t PATTERN_BYTES = 4096;
char pattern[PATTERN_BYTES];

uint16_t number(const char* text) { return uint16_t(rt_atol(text)); }

void report(char op, uint16_t error, uint16_t value)
{
    if (error) rt_printf("%cE%u\n", op, error);
    else rt_printf("%c%u\n", op, value);
}

// Creates and closes count files of numbered names; the files made, and
// *error the code of the create or close refused, if one was.
uint16_t make_files(uint16_t count, uint16_t* error)
{
    char name[] = "N0000000";
    uint16_t made = 0;
    for (; made < count; ++made) {
        uint16_t handle = 0;
        if ((*error = create_file(name, 0, &handle)) || (*error = close_file(handle))) break;
        for (char* digit = name + 7; digit > name && ++*digit > '9'; --digit) *digit = '0';
    }
    return made;
}

}  // namespace

const char program_help[] =
    "Calls DOS's file services, one operation an argument (a tool of the tests).\r\n"
    "FILEOPS [cNAME | aNAME | oMMNAME | wH,L | xH | nN]...\r\n";

int program_main(int argc, char** argv)
{
    for (uint16_t i = 0; i < PATTERN_BYTES; ++i) pattern[i] = char('A' + i % 26);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        uint16_t handle = 0, value = 0, error = 0;
        switch (a[0]) {
        case 'c':
        case 'a':
            error = create_file(a + 1, a[0] == 'a' ? 1 : 0, &handle);
            report(a[0], error, handle);
            break;
        case 'o': {
            uint16_t mode = 0;
            char digits[3] = {a[1], a[1] ? a[2] : char(0), 0};
            rt_scan_hex(digits, &mode);
            const char* name = a[1] && a[2] ? a + 3 : "";
            if (open_handle(name, uint8_t(mode), &handle) == 0) rt_printf("o%u\n", handle);
            else rt_printf("o-\n");
            break;
        }
        case 'w': {
            const char* comma = a + 1;
            while (*comma && *comma != ',') ++comma;
            uint16_t length = *comma ? number(comma + 1) : 0;
            if (length > PATTERN_BYTES) length = PATTERN_BYTES;
            error = write_file(number(a + 1), pattern, length, &value);
            report('w', error, value);
            break;
        }
        case 'x':
            error = close_file(number(a + 1));
            report('x', error, 0);
            break;
        case 'n': {
            uint16_t made = make_files(number(a + 1), &error);
            if (error) rt_printf("n%uE%u\n", made, error);
            else rt_printf("n%u\n", made);
            break;
        }
        default:
            rt_printf("?\n");
        }
    }
    return 0;
}
