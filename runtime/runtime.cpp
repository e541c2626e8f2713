// Output, conversions and the near heap of the run time. Freestanding: the
// same file is compiled into the 16-bit .COM files and the Linux programs.
#include "runtime/runtime.h"

#include <stdarg.h>

#include "runtime/memory.h"
#include "platform/prims.h"

namespace {

constexpr uint16_t STDOUT_HANDLE = 1;
constexpr uint16_t STDERR_HANDLE = 2;

// All formatted and line output goes through one sink per call, which hands
// the bytes on in pieces of at most sizeof(buffer): to a handle of the
// target, or into the caller's buffer as far as it has room.
struct Sink {
    void (*hand_on)(Sink& sink);
    uint16_t handle;
    uint16_t length;
    char buffer[128];
    char* to;         // a buffer's next byte
    uint16_t room;    // and how many more it takes
};

// The target writes no bytes when there are none.
void to_handle(Sink& sink)
{
    prim_write(sink.handle, sink.buffer, sink.length);
    sink.length = 0;
}

void into_buffer(Sink& sink)
{
    uint16_t n = sink.length < sink.room ? sink.length : sink.room;
    __builtin_memcpy(sink.to, sink.buffer, n);
    sink.to += n;
    sink.room = uint16_t(sink.room - n);
    sink.length = 0;
}

void sink_flush(Sink& sink)
{
    sink.hand_on(sink);
}

// A byte for the sink's buffer, a full buffer handed on first, and a CR
// before a '\n' where lines end so.
[[gnu::noinline]] void put(Sink& out, char c)
{
    if (c == '\n' && prim_line_ends_crlf)
        put(out, '\r');
    if (out.length == sizeof out.buffer)
        sink_flush(out);
    out.buffer[out.length++] = c;
}

[[gnu::noinline]] void put_repeated(Sink& out, char c, int16_t count)
{
    for (; count > 0; --count)
        put(out, c);
}

int16_t read_decimal(const char*& p)
{
    int16_t n = 0;
    while (*p >= '0' && *p <= '9')
        n = int16_t(n * 10 + (*p++ - '0'));
    return n;
}

// The text of a conversion: near, or far in DOS memory (which is read a byte
// at a time and never past 64 KiB).
struct Text {
    const char* near_text;
    FarPtr far_text;
    bool is_far;
};

[[gnu::always_inline]] inline char text_at(const Text& text, uint16_t i)
{
    return text.is_far ? char(peek_byte(ptr_add(text.far_text, i))) : text.near_text[i];
}

// Strings are measured first so that right-aligned fields can be padded.
uint16_t text_length(const Text& text, int16_t precision)
{
    uint16_t n = 0;
    while ((precision < 0 || n < uint16_t(precision)) && n != 0xFFFF && text_at(text, n) != 0)
        ++n;
    return n;
}

// The marks of a conversion that stand before or after its width, each
// once or more in any order: flags ('-' aligns left, '0' pads with zeros)
// and size letters ('l' a long number, 'F' a far string).
[[gnu::always_inline]] inline void read_marks(const char*& f, char first, bool& has_first, char second, bool& has_second)
{
    for (;; ++f) {
        if (*f == first)
            has_first = true;
        else if (*f == second)
            has_second = true;
        else
            break;
    }
}

// A conversion's precision, after a '.'; -1 for none.
[[gnu::always_inline]] inline int16_t read_precision(const char*& f)
{
    if (*f != '.')
        return -1;
    ++f;
    return read_decimal(f);
}

// A number written from the end of digits: a sign and the 10 decimal digits
// of 2^32 at most; its first character. Zeros pad between the sign and the
// digits, so that with them the sign is put at once; it counts in the width
// either way.
[[gnu::always_inline]] inline char* number_text(Sink& out, char (&digits)[11], char conversion, uint32_t value,
                                                bool is_long, bool zero, bool left, int16_t& width, char& fill)
{
    if (!is_long)
        value = conversion == 'd' ? uint32_t(int32_t(int16_t(value))) : uint16_t(value);
    bool negative = conversion == 'd' && int32_t(value) < 0;
    if (negative)
        value = 0u - value;
    uint16_t base = conversion == 'd' || conversion == 'u' ? 10 : 16;
    char* first = digits + sizeof digits;
    do {
        uint16_t digit = uint16_t(value % base);
        *--first = char(digit < 10 ? '0' + digit : 'A' + digit - 10);
        value /= base;
    } while (value != 0);
    if (zero && !left) {
        fill = '0';
        if (negative) {
            put(out, '-');
            --width;
        }
    } else if (negative) {
        *--first = '-';
    }
    return first;
}

[[gnu::always_inline]] inline void put_field(Sink& out, const Text& text, uint16_t length, int16_t width, bool left,
                                             char fill)
{
    int16_t pad = int16_t(width - length);
    if (!left)
        put_repeated(out, fill, pad);
    for (uint16_t i = 0; i < length; ++i)
        put(out, text_at(text, i));
    if (left)
        put_repeated(out, ' ', pad);
}

void format(Sink& out, const char* f, va_list args)
{
    while (*f != 0) {
        if (*f != '%') {
            put(out, *f++);
            continue;
        }
        ++f;
        bool left = false, zero = false;
        read_marks(f, '-', left, '0', zero);
        int16_t width = read_decimal(f);
        int16_t precision = read_precision(f);
        bool is_long = false;
        Text text{nullptr, FarPtr{0}, false};
        read_marks(f, 'l', is_long, 'F', text.is_far);
        char conversion = *f;
        if (conversion == 0)
            break;
        ++f;
        char digits[11];
        text.near_text = digits;
        uint16_t length = 1;
        char fill = ' ';
        switch (conversion) {
        case 'd':
        case 'u':
        case 'X':
        case 'x': {
            text.is_far = false;
            char* first = number_text(out, digits, conversion, va_arg(args, uint32_t), is_long, zero, left, width, fill);
            text.near_text = first;
            length = uint16_t(digits + sizeof digits - first);
            break;
        }
        case 'c':
            text.is_far = false;
            digits[0] = char(va_arg(args, int));
            break;
        case 's':
            if (text.is_far)
                text.far_text = va_arg(args, FarPtr);
            else
                text.near_text = va_arg(args, const char*);
            length = text_length(text, precision);
            break;
        default:
            put(out, conversion);
            continue;
        }
        put_field(out, text, length, width, left, fill);
    }
}

}  // namespace

static void print_to(uint16_t handle, const char* f, va_list args)
{
    Sink sink;   // the buffer is not cleared: only the bytes put in it are written
    sink.hand_on = to_handle;
    sink.handle = handle;
    sink.length = 0;
    format(sink, f, args);
    to_handle(sink);
}

void rt_printf(const char* f, ...)
{
    va_list args;
    va_start(args, f);
    print_to(STDOUT_HANDLE, f, args);
    va_end(args);
}

void rt_eprintf(const char* f, ...)
{
    va_list args;
    va_start(args, f);
    print_to(STDERR_HANDLE, f, args);
    va_end(args);
}

uint16_t rt_sprintf(char* buffer, uint16_t size, const char* f, ...)
{
    Sink sink;
    sink.hand_on = into_buffer;
    sink.length = 0;
    sink.to = buffer;
    sink.room = size;
    va_list args;
    va_start(args, f);
    format(sink, f, args);
    va_end(args);
    sink_flush(sink);
    return uint16_t(size - sink.room);
}

void rt_puts(const char* text)
{
    rt_printf("%s\n", text);
}

void rt_exit(uint8_t status)
{
    prim_exit(status);
}

void fatal(const char* message)
{
    rt_puts(message);
    rt_exit(1);
}

bool rt_isspace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int rt_toupper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

char* rt_strupr(char* text)
{
    for (char* p = text; *p != 0; ++p)
        *p = char(rt_toupper(*p));
    return text;
}

uint16_t rt_strlen(const char* text)
{
    uint16_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

const char* rt_strstr(const char* haystack, const char* needle)
{
    for (;; ++haystack) {
        uint16_t i = 0;
        while (needle[i] != 0 && haystack[i] == needle[i])
            ++i;
        if (needle[i] == 0)
            return haystack;
        if (*haystack == 0)
            return nullptr;
    }
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int rt_scan_hex(const char* p, uint16_t* value)
{
    while (rt_isspace(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // "0x" is a prefix only when a hex digit follows; "0" alone is a number.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0)
        p += 2;
    if (hex_digit(*p) < 0)
        return 0;
    uint16_t n = 0;
    for (int d; (d = hex_digit(*p)) >= 0; ++p)
        n = uint16_t(n * 16 + d);
    *value = negative ? uint16_t(0u - n) : n;
    return 1;
}

int32_t rt_atol(const char* p)
{
    // The DOS C run times' atoi skips blanks and tabs only, not every white space.
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    uint32_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        n = n * 10u + uint32_t(*p - '0');
    return int32_t(negative ? 0u - n : n);
}

FarPtr rt_malloc(uint16_t size)
{
    static bool started;
    static FarPtr next;
    static uint16_t left;
    if (!started) {
        prim_heap_area(&next, &left);
        started = true;
    }
    if (size > left)
        return FarPtr{0};
    FarPtr block = next;
    next = ptr_add(next, size);
    left = uint16_t(left - size);
    return block;
}
