// The model's walkers of model/chains.h.
#pragma once
#include "model/memory.h"

namespace model {

template <class T>
T RunMemory::peek(FarPtr record, Field<T> field) const
{
    return memory.peek(record, field);
}

template <class Reader>
FarPtr cds_entry_at(const Reader& r, FarPtr list_of_lists, const Layout& layout, uint8_t drive)
{
    // lol_cds is tested first, so a layout without the table never has its optional count read.
    if (!layout.lol_cds || drive >= r.peek(list_of_lists, *layout.lol_cds_count)) return FarPtr{0};
    FarPtr array = r.peek(list_of_lists, *layout.lol_cds);
    if (ptr_is_no_table(array)) return FarPtr{0};
    return record_at(array, drive, layout.cds_entry_size);
}

template <class Reader, class Visit>
ChainEnd walk_cds(const Reader& r, FarPtr list_of_lists, const Layout& layout, Visit visit)
{
    if (!layout.lol_cds) return ChainEnd::done;
    uint8_t count = r.peek(list_of_lists, *layout.lol_cds_count);
    for (uint8_t d = 0; d < count; ++d) {
        FarPtr entry = cds_entry_at(r, list_of_lists, layout, d);
        if (ptr_is_null(entry)) return ChainEnd::done;   // no table
        if (!visit(d, entry)) return ChainEnd::stopped;
    }
    return ChainEnd::done;
}

template <class Reader>
FarPtr find_char_device(const Reader& r, FarPtr first, std::string_view name8)
{
    FarPtr found{0};
    // The walk's own result is dropped, so a broken chain and a missing device both give the null
    // pointer.
    walk_devices(r, first, [&](FarPtr d) {
        // A block device keeps its unit count where a character device has its name, so it is
        // passed over.
        if (!(r.peek(d, DeviceHeader::attributes) & DeviceHeader::ATTR_CHAR)) return true;
        FarPtr name = field_at(d, DeviceHeader::device_name);
        // Compares the padding too, so name8 must be filled up with blanks: a bare "CON" would be
        // read past its end.
        for (uint16_t i = 0; i < DeviceHeader::device_name.length; ++i)
            if (r.peek(ptr_add(name, i), ByteField{0}) != uint8_t(name8[i])) return true;
        found = d;
        return false;
    });
    return found;
}

}  // namespace model
