#include "tests/unit/fake_dos.h"

#include <stdexcept>

#include "dosint/cds.h"
#include "dosint/dos_services.h"
#include "platform/prims.h"

namespace fake {
static Dos* current = new Dos;
Dos& dos() { return *current; }
void reset()
{
    // References taken from dos() before this point dangle afterwards, so a test must call dos()
    // again.
    delete current;
    current = new Dos;
    _osmajor = 5;
    _osminor = 0;
    _psp = current->psp;
    cds_forget();   // a fresh run looks the table up again
}
}  // namespace fake

using fake::dos;

uint8_t prim_peek8(FarPtr p) { return dos().peek8(p); }
uint16_t prim_peek16(FarPtr p) { return dos().peek16(p); }
uint32_t prim_peek32(FarPtr p) { return dos().peek16(p) | uint32_t(dos().peek16(ptr_add(p, 2))) << 16; }
void prim_poke8(FarPtr p, uint8_t v) { dos().poke8(p, v); }
void prim_peek_block(FarPtr p, char* dest, uint16_t length)
{
    for (uint16_t i = 0; i < length; ++i)
        dest[i] = char(dos().peek8(ptr_add(p, i)));
}
uint16_t prim_get_version() { return dos().version; }
uint8_t prim_get_oem() { return 0xFF; }
uint16_t prim_current_psp() { return dos().psp; }
#define DOS_SERVICE(function, result, name, parameters, arguments)                      \
    result name parameters                                                              \
    {                                                                                   \
        return [&](auto& stand_in) -> result {                                          \
            if constexpr (requires { stand_in.name arguments; })                        \
                return stand_in.name arguments;                                         \
            else                                                                        \
                throw std::logic_error("the stand-in does not answer " #name);          \
        }(dos());                                                                       \
    }
#include "records/services.def"
extern const bool prim_line_ends_crlf = false;
void prim_write(uint16_t handle, const char* bytes, uint16_t length)
{
    (handle == 2 ? dos().err : dos().out).append(bytes, length);
}
void prim_exit(uint8_t status) { throw fake::Exit{status}; }
void prim_exit_dos1() { throw fake::Exit{0xD1}; }
void prim_heap_area(FarPtr* start, uint16_t* length)
{
    *start = dos().heap_start;
    *length = dos().heap_length;
}
