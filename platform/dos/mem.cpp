// The four functions that the compiler may call even in freestanding code
// (block copies and clears of objects), for the DOS target. Written with
// string instructions so that the compiler cannot turn them back into calls
// of themselves. ES = DS in a .COM.
#include <stddef.h>

extern "C" {

void* memcpy(void* dest, const void* src, size_t n)
{
    void* d = dest;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dest;
}

void* memmove(void* dest, const void* src, size_t n)
{
    if (dest <= src || static_cast<const char*>(src) + n <= dest)
        return memcpy(dest, src, n);
    void* d = static_cast<char*>(dest) + n - 1;
    const void* s = static_cast<const char*>(src) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dest;
}

void* memset(void* dest, int value, size_t n)
{
    void* d = dest;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return dest;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (; n != 0; --n, ++p, ++q)
        if (*p != *q)
            return *p - *q;
    return 0;
}

}
