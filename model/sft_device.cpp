/*
 * Fills a file table entry from a device's header and the caller's values, in one of two layouts.
 * The 2.x branch returns early and ignores extra_flags and owner.
 */
#include "model/sft_device.h"

#include "model/clock.h"

namespace model {

void write_device_entry(Memory& m, const Layout& l, FarPtr e, uint16_t mode, uint16_t extra_flags, FarPtr device,
                        uint16_t date, uint16_t owner)
{
    // Low bits 13h stay 13h under the mask 1Fh but become 03h under 0Fh, hence CON's two values.
    uint16_t attr = m.peek(device, DeviceHeader::attributes);
    // 2.x's devid knows only ISCIN/ISCOT/ISNUL/ISCLK; 3.0+ keep the
    // attribute's low bits (CON: D3h there, C3h in 2.x).
    uint8_t devid = uint8_t((attr & (l.sft_dos2 ? 0x0F : 0x1F)) | SftEntry::FLAG_DEVICE | SftEntry::FLAG_CLEAN);
    std::string name = m.peek(device, DeviceHeader::device_name);
    // Pads the device name with blanks to the length of a file name.
    name.resize(FCB_NAME_LENGTH, ' ');
    m.poke(e, l.sft_name, name);
    if (l.sft_dos2) {
        m.poke(e, Sft2Entry::open_mode, uint8_t(mode));
        m.poke(e, Sft2Entry::fcb_drive, 0);  // a character device
        m.poke(e, Sft2Entry::file_date, date);
        m.poke(e, Sft2Entry::file_time, BOOT_TIME);
        m.poke(e, Sft2Entry::devid, devid);
        m.poke(e, Sft2Entry::device, device);
        return;
    }
    m.poke(e, SftEntry::open_mode, mode);
    m.poke(e, SftEntry::flags, uint16_t(devid | extra_flags));
    m.poke(e, SftEntry::device, device);
    m.poke(e, SftEntry::first_cluster, ptr_off(device));
    m.poke(e, SftEntry::file_time, BOOT_TIME);
    m.poke(e, SftEntry::file_date, date);
    // Written only if the layout has this field and both its bytes lie inside the entry; otherwise
    // the write would spill past its end.
    if (l.sft_last_cluster && l.sft_last_cluster->offset + 2 <= l.sft_entry_size)
        m.poke(e, *l.sft_last_cluster, ptr_off(device));
    // Dereferenced unchecked: a layout other than 2.x must have sft_owner.
    m.poke(e, *l.sft_owner, owner);
}

}  // namespace model
