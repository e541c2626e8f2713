// qualify: the fully qualified name DOS makes of a file name (INT 21h
// function 60h), for the first argument with white space at either end
// taken off.
#include "dosint/dos_services.h"
#include "runtime/runtime.h"

namespace {

constexpr uint16_t RESULT_SIZE = 128;   // what function 60h may write

// Writes the message and a newline to standard output and ends with the status.
[[noreturn]] void finish(const char* message, uint16_t status)
{
    rt_puts(message);
    rt_exit(uint8_t(status));
}

// Trims the name in place (its start moves on, trailing white space becomes
// NUL bytes) and asks DOS for its qualified form: the buffer, or the null
// pointer when DOS refuses the name.
FarPtr resolve_name(FarPtr name, FarPtr buffer)
{
    while (rt_isspace(peek_byte(name)))
        name = ptr_add(name, 1);
    uint16_t length = 0;
    while (peek_byte(ptr_add(name, length)) != 0)
        ++length;
    while (length > 0 && rt_isspace(peek_byte(ptr_add(name, uint16_t(length - 1))))) {
        --length;
        poke_byte(ptr_add(name, length), 0);
    }
    return true_name(name, buffer) == 0 ? buffer : FarPtr{0};
}

// The argument as DOS memory, where DOS can read it: a copy in the near heap.
FarPtr copy_to_dos_memory(const char* text)
{
    uint16_t length = rt_strlen(text);
    FarPtr copy = rt_malloc(uint16_t(length + 1));
    if (ptr_is_null(copy))
        finish("insufficient memory", 1);
    for (uint16_t i = 0; i <= length; ++i)
        poke_byte(ptr_add(copy, i), uint8_t(text[i]));
    return copy;
}

}  // namespace

const char program_help[] =
    "usage: qualify filename\n"
    "Prints the fully qualified name DOS makes of the file name, white space at\n"
    "its ends taken off (INT 21h function 60h, DOS 3 and later).\n"
    "Reads nothing itself: DOS answers from its tables. Changes nothing.\n";

int program_main(int argc, char** argv)
{
    if (argc < 2)
        finish("usage: qualify <filename>", 1);
    if (_osmajor < 3)
        finish("requires DOS 3.0 or greater", 1);
    FarPtr name = copy_to_dos_memory(argv[1]);
    FarPtr buffer = rt_malloc(RESULT_SIZE);
    if (ptr_is_null(buffer))
        finish("insufficient memory", 1);
    if (ptr_is_null(resolve_name(name, buffer)))
        finish("invalid filename", 1);
    // DOS ends the name with a NUL inside the buffer; the copy never runs past it.
    static char qualified[RESULT_SIZE];
    for (uint16_t i = 0; i < RESULT_SIZE - 1; ++i) {
        qualified[i] = char(peek_byte(ptr_add(buffer, i)));
        if (qualified[i] == 0)
            break;
    }
    finish(qualified, 0);
}
