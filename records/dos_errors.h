// The error codes DOS services return in AX with the carry set (0 = success),
// as the interrupt list's table of INT 21h error codes numbers them.
#pragma once
#include <stdint.h>

enum DosError : uint16_t {
    DOS_OK = 0,
    DOS_INVALID_FUNCTION = 1,
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_TOO_MANY_OPEN_FILES = 4,
    DOS_ACCESS_DENIED = 5,
    DOS_INVALID_HANDLE = 6,
    DOS_ARENA_TRASHED = 7,
    DOS_INSUFFICIENT_MEMORY = 8,
    DOS_INVALID_BLOCK = 9,
    DOS_INVALID_ACCESS = 12,
    DOS_INVALID_DRIVE = 15,
};
