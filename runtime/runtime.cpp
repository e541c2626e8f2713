// Output, conversions and the near heap of the run time. Freestanding: the
// same file is compiled into the 16-bit .COM files and the Linux programs.
#include "runtime/runtime.h"

#include <stdarg.h>

#include "dosint/dos_services.h"
#include "target/prims.h"

namespace {

constexpr uint16_t STDOUT_HANDLE = 1;
constexpr uint16_t STDERR_HANDLE = 2;

// All formatted and line output goes through one sink per call, which hands
// the bytes to the target in pieces of at most sizeof(buffer).
struct Sink {
    uint16_t handle;
    uint16_t length;
    char buffer[128];
};

void sink_flush(Sink& sink)
{
    if (sink.length != 0)
        prim_write(sink.handle, sink.buffer, sink.length);
    sink.length = 0;
}

void sink_put(Sink& sink, char c)
{
    if (sink.length == sizeof sink.buffer)
        sink_flush(sink);
    sink.buffer[sink.length++] = c;
}

void sink_repeat(Sink& sink, char c, int count)
{
    for (; count > 0; --count)
        sink_put(sink, c);
}

// One conversion's flags, width and precision.
struct Spec {
    bool left = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
};

void put_padded_digits(Sink& sink, const Spec& spec, bool negative, const char* digits, int count)
{
    int length = count + (negative ? 1 : 0);
    if (!spec.left && !spec.zero)
        sink_repeat(sink, ' ', spec.width - length);
    if (negative)
        sink_put(sink, '-');
    if (!spec.left && spec.zero)
        sink_repeat(sink, '0', spec.width - length);
    for (int i = count - 1; i >= 0; --i)
        sink_put(sink, digits[i]);
    if (spec.left)
        sink_repeat(sink, ' ', spec.width - length);
}

void put_number(Sink& sink, const Spec& spec, uint32_t magnitude, bool negative, uint16_t base)
{
    char digits[10];  // least significant first; 2^32 has 10 decimal digits
    int count = 0;
    do {
        uint16_t digit = uint16_t(magnitude % base);
        digits[count++] = char(digit < 10 ? '0' + digit : 'A' + digit - 10);
        magnitude /= base;
    } while (magnitude != 0);
    put_padded_digits(sink, spec, negative, digits, count);
}

// Strings are measured first so that right-aligned fields can be padded; a
// far string is read through DOS memory and never runs past 64 KiB.
uint16_t near_length(const char* s, int precision)
{
    uint16_t n = 0;
    while ((precision < 0 || n < precision) && s[n] != 0)
        ++n;
    return n;
}

uint16_t far_length(FarPtr s, int precision)
{
    uint16_t n = 0;
    while ((precision < 0 || n < precision) && n != 0xFFFF && peek_byte(ptr_add(s, n)) != 0)
        ++n;
    return n;
}

void put_string(Sink& sink, const Spec& spec, const char* near_text, FarPtr far_text, bool is_far)
{
    uint16_t length = is_far ? far_length(far_text, spec.precision) : near_length(near_text, spec.precision);
    if (!spec.left)
        sink_repeat(sink, ' ', spec.width - length);
    for (uint16_t i = 0; i < length; ++i)
        sink_put(sink, is_far ? char(peek_byte(ptr_add(far_text, i))) : near_text[i]);
    if (spec.left)
        sink_repeat(sink, ' ', spec.width - length);
}

int read_decimal(const char*& p)
{
    int n = 0;
    while (*p >= '0' && *p <= '9')
        n = n * 10 + (*p++ - '0');
    return n;
}

void format(Sink& sink, const char* f, va_list args)
{
    while (*f != 0) {
        if (*f != '%') {
            sink_put(sink, *f++);
            continue;
        }
        ++f;
        Spec spec;
        for (;; ++f) {
            if (*f == '-')
                spec.left = true;
            else if (*f == '0')
                spec.zero = true;
            else
                break;
        }
        spec.width = read_decimal(f);
        if (*f == '.') {
            ++f;
            spec.precision = read_decimal(f);
        }
        bool is_long = false, is_far = false;
        for (;; ++f) {
            if (*f == 'l')
                is_long = true;
            else if (*f == 'F')
                is_far = true;
            else
                break;
        }
        char conversion = *f;
        if (conversion == 0)
            break;
        ++f;
        switch (conversion) {
        case 'd': {
            int32_t value = is_long ? int32_t(va_arg(args, uint32_t)) : int16_t(va_arg(args, int));
            bool negative = value < 0;
            put_number(sink, spec, negative ? 0u - uint32_t(value) : uint32_t(value), negative, 10);
            break;
        }
        case 'u':
        case 'X':
        case 'x': {
            uint32_t value = is_long ? va_arg(args, uint32_t) : uint16_t(va_arg(args, int));
            put_number(sink, spec, value, false, conversion == 'u' ? 10 : 16);
            break;
        }
        case 'c': {
            char c = char(va_arg(args, int));
            if (!spec.left)
                sink_repeat(sink, ' ', spec.width - 1);
            sink_put(sink, c);
            if (spec.left)
                sink_repeat(sink, ' ', spec.width - 1);
            break;
        }
        case 's':
            if (is_far)
                put_string(sink, spec, nullptr, va_arg(args, FarPtr), true);
            else
                put_string(sink, spec, va_arg(args, const char*), FarPtr{0}, false);
            break;
        default:
            sink_put(sink, conversion);
            break;
        }
    }
}

}  // namespace

static void print_to(uint16_t handle, const char* f, va_list args)
{
    Sink sink{handle, 0, {}};
    format(sink, f, args);
    sink_flush(sink);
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
    while (rt_isspace(*p))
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
