#include "model/internal.h"

namespace model {

void write_device_entry(Memory& m, const Layout& l, FarPtr e, uint16_t mode, uint16_t extra_flags, FarPtr device,
                        uint16_t date, uint16_t owner)
{
    uint16_t attr = m.peek16(ptr_add(device, DEV_ATTR));
    // 2.x's devid knows only ISCIN/ISCOT/ISNUL/ISCLK; 3.0+ keep the
    // attribute's low bits (CON: D3h there, C3h in 2.x).
    uint8_t devid = uint8_t((attr & (l.sft_dos2 ? 0x0F : 0x1F)) | SFT_FLAG_DEVICE | SFT_FLAG_CLEAN);
    uint16_t name = l.sft_dos2 ? 0x04 : l.sft_name;
    for (uint16_t i = 0; i < 8; ++i)
        m.poke8(ptr_add(e, uint16_t(name + i)), m.peek8(ptr_add(device, uint16_t(DEV_NAME + i))));
    for (uint16_t i = 8; i < 11; ++i)
        m.poke8(ptr_add(e, uint16_t(name + i)), ' ');
    if (l.sft_dos2) {
        m.poke8(ptr_add(e, 0x01), uint8_t(mode));
        m.poke8(ptr_add(e, 0x03), 0);  // FCB drive byte of a character device
        m.poke16(ptr_add(e, 0x17), date);
        m.poke16(ptr_add(e, 0x19), BOOT_TIME);
        m.poke8(ptr_add(e, 0x1B), devid);
        m.poke_far(ptr_add(e, 0x1C), device);
        return;
    }
    m.poke16(ptr_add(e, l.sft_mode), mode);
    m.poke16(ptr_add(e, l.sft_flags), uint16_t(devid | extra_flags));
    m.poke_far(ptr_add(e, l.sft_devptr), device);
    m.poke16(ptr_add(e, l.sft_first_cluster), ptr_off(device));
    m.poke16(ptr_add(e, l.sft_time), BOOT_TIME);
    m.poke16(ptr_add(e, l.sft_date), date);
    if (l.sft_last_cluster && *l.sft_last_cluster + 2 <= l.sft_entry_size)
        m.poke16(ptr_add(e, *l.sft_last_cluster), ptr_off(device));
    m.poke16(ptr_add(e, *l.sft_owner), owner);
}

}  // namespace model
