/*
 * Builds the word, far pointer and field accesses from single-byte ones, low byte first, stepping
 * each address with ptr_add from the value's start.
 */
#include "model/memory.h"

#include <stdexcept>

namespace model {

uint16_t Memory::peek16(FarPtr p) const
{
    // Bytes 34h, 12h read as 1234h.
    return uint16_t(peek8(p) | (peek8(ptr_add(p, 1)) << 8));
}

void Memory::poke16(FarPtr p, uint16_t v)
{
    poke8(p, uint8_t(v));
    poke8(ptr_add(p, 1), uint8_t(v >> 8));
}

FarPtr Memory::peek_far(FarPtr p) const
{
    uint16_t off = peek16(p);
    return far_ptr(peek16(ptr_add(p, 2)), off);
}

std::string Memory::peek(FarPtr record, BytesField f) const
{
    std::string bytes(f.length, '\0');
    for (uint16_t i = 0; i < f.length; ++i) bytes[i] = char(peek8(ptr_add(field_at(record, f), i)));
    return bytes;
}

std::string Memory::peek_text(FarPtr record, BytesField f) const
{
    std::string text = peek(record, f);
    // Without a NUL, find gives npos and the whole field is the text.
    return text.substr(0, text.find('\0'));
}

void Memory::poke(FarPtr record, BytesField f, std::string_view bytes)
{
    // Checked before the first write, so a refused value changes nothing; a shorter one leaves the
    // field's remaining bytes alone.
    if (bytes.size() > f.length) throw std::logic_error("more bytes than the field holds");
    for (size_t i = 0; i < bytes.size(); ++i) poke8(ptr_add(field_at(record, f), uint16_t(i)), uint8_t(bytes[i]));
}

void Memory::poke_far(FarPtr p, FarPtr v)
{
    poke16(p, ptr_off(v));
    poke16(ptr_add(p, 2), ptr_seg(v));
}

}  // namespace model
