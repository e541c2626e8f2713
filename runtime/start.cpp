// The start-up shared by every program: version, PSP, arguments, a request
// for help, main routine.
#include "records/psp.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "platform/prims.h"

namespace {

constexpr uint16_t MAX_ARGS = 64;
constexpr uint16_t ENVIRONMENT_LIMIT = 0x8000; // an environment is at most 32 KiB

char tail_text[128];
char program_path[128];
char* argv_table[MAX_ARGS + 1];

// The program's path follows the environment strings, their closing zero byte
// and a word of 1 (DOS 3 and later). An environment without strings is its
// closing zero byte alone.
void read_program_path()
{
    FarPtr env = far_ptr(peek_word(field_at(segment_record(_psp), Psp::env_segment)), 0);
    uint16_t end = 0;   // the closing zero byte
    if (peek_byte(env) != 0)
        while (peek_word(ptr_add(env, end++)) != 0)
            if (end == ENVIRONMENT_LIMIT)
                return;
    if (peek_word(ptr_add(env, uint16_t(end + 1))) != 1)
        return;
    FarPtr path = ptr_add(env, uint16_t(end + 3));
    for (uint16_t n = 0; n < sizeof program_path - 1; ++n)
        if ((program_path[n] = char(peek_byte(ptr_add(path, n)))) == 0)
            break;
}

// Splits the command tail at blanks and tabs, as DOS C run times do; a pair of
// double quotes keeps blanks inside one argument. The arguments are copied
// into tail_text, each ended by a zero byte: they take no more room than the
// tail, whose blanks or closing CR the zero bytes replace.
int split_command_tail()
{
    FarPtr tail = field_at(segment_record(_psp), Psp::tail_length);   // length byte, text, CR
    uint16_t length = peek_byte(tail);
    if (length > sizeof tail_text - 1)
        length = sizeof tail_text - 1;
    int argc = 1;
    char* write = tail_text;
    bool in_argument = false, quoted = false;
    for (uint16_t i = 1; i <= length; ++i) {
        char c = char(peek_byte(ptr_add(tail, i)));
        if (c == '\r' || c == 0)
            break;
        if (!quoted && (c == ' ' || c == '\t')) {
            if (in_argument)
                *write++ = 0;
            in_argument = false;
            continue;
        }
        if (!in_argument) {
            if (argc == MAX_ARGS)
                break;
            argv_table[argc++] = write;
            in_argument = true;
        }
        if (c == '"')
            quoted = !quoted;
        else
            *write++ = c;
    }
    *write = 0;
    argv_table[0] = program_path;
    argv_table[argc] = nullptr;
    return argc;
}

// The DOS convention for a request for help, exactly: "/?x" or "-?" is none.
bool asks_help(const char* argument) { return argument[0] == '/' && argument[1] == '?' && argument[2] == 0; }

}  // namespace

bool rt_is_switch(const char* argument)
{
    return argument[0] == '/' || (argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9'));
}

void rt_help()
{
    rt_printf("%s", program_help);
    rt_exit(0);
}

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
    if (argc > 1 && asks_help(argv_table[1]))
        rt_help();
    rt_exit(uint8_t(program_main(argc, argv_table)));
}
