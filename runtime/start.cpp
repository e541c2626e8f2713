// The start-up shared by every program: version, PSP, arguments, main routine.
#include "dosint/dos_services.h"
#include "runtime/runtime.h"
#include "target/prims.h"

namespace {

constexpr uint16_t PSP_ENVIRONMENT = 0x2C;
constexpr uint16_t PSP_COMMAND_TAIL = 0x80;   // length byte, text, CR
constexpr uint16_t MAX_ARGS = 64;
constexpr uint16_t ENVIRONMENT_LIMIT = 0x8000; // an environment is at most 32 KiB

char tail_text[128];
char program_path[128];
char* argv_table[MAX_ARGS + 1];

// The program's path follows the environment strings, their closing zero byte
// and a word of 1 (DOS 3 and later).
void read_program_path()
{
    FarPtr env = far_ptr(peek_word(far_ptr(_psp, PSP_ENVIRONMENT)), 0);
    uint16_t i = 0;
    while (i < ENVIRONMENT_LIMIT && !(peek_byte(ptr_add(env, i)) == 0 && peek_byte(ptr_add(env, i + 1)) == 0))
        ++i;
    if (i >= ENVIRONMENT_LIMIT || peek_word(ptr_add(env, uint16_t(i + 2))) != 1)
        return;
    FarPtr path = ptr_add(env, uint16_t(i + 4));
    for (uint16_t n = 0; n < sizeof program_path - 1; ++n) {
        program_path[n] = char(peek_byte(ptr_add(path, n)));
        if (program_path[n] == 0)
            break;
    }
}

// Splits the command tail at blanks and tabs, as DOS C run times do; a pair of
// double quotes keeps blanks inside one argument.
int split_command_tail()
{
    FarPtr tail = far_ptr(_psp, PSP_COMMAND_TAIL);
    uint16_t length = peek_byte(tail);
    if (length > sizeof tail_text - 1)
        length = sizeof tail_text - 1;
    uint16_t copied = 0;
    for (; copied < length; ++copied) {
        char c = char(peek_byte(ptr_add(tail, uint16_t(1 + copied))));
        if (c == '\r')
            break;
        tail_text[copied] = c;
    }
    tail_text[copied] = 0;
    int argc = 1;
    char* read = tail_text;
    while (argc < MAX_ARGS) {
        while (*read == ' ' || *read == '\t')
            ++read;
        if (*read == 0)
            break;
        char* write = read;
        argv_table[argc++] = write;
        bool quoted = false;
        for (; *read != 0 && (quoted || (*read != ' ' && *read != '\t')); ++read) {
            if (*read == '"')
                quoted = !quoted;
            else
                *write++ = *read;
        }
        bool more = *read != 0;
        *write = 0;
        if (more)
            ++read;
    }
    argv_table[0] = program_path;
    argv_table[argc] = nullptr;
    return argc;
}

}  // namespace

void rt_start()
{
    uint16_t version = prim_get_version();
    if (uint8_t(version) < 2)
        prim_exit_dos1();
    _osmajor = uint8_t(version);
    _osminor = uint8_t(version >> 8);
    _psp = prim_current_psp();
    program_path[0] = 0;
    if (_osmajor >= 3)
        read_program_path();
    int argc = split_command_tail();
    rt_exit(uint8_t(program_main(argc, argv_table)));
}
