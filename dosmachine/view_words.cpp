// The words show and the JSON give a directory structure's flags and a
// character device's roles.
#include "dosmachine/view.h"

namespace dosmachine {

using namespace model;

std::vector<const char*> cds_kinds(uint16_t flags)
{
    std::vector<const char*> words;
    if (flags & CDS_NETWORK) words.push_back("NETWORK");
    if (flags & CDS_PHYSICAL) words.push_back("PHYSICAL");
    if (flags & CDS_JOIN) words.push_back("JOIN");
    if (flags & CDS_SUBST) words.push_back("SUBST");
    return words;
}

std::vector<const char*> device_roles(uint16_t attributes)
{
    std::vector<const char*> roles;
    if (!(attributes & DeviceHeader::ATTR_CHAR)) return roles;
    if (attributes & DeviceHeader::ATTR_STDIN) roles.push_back("stdin");
    if (attributes & DeviceHeader::ATTR_STDOUT) roles.push_back("stdout");
    if (attributes & DeviceHeader::ATTR_NUL) roles.push_back("nul");
    if (attributes & DeviceHeader::ATTR_CLOCK) roles.push_back("clock");
    return roles;
}

}  // namespace dosmachine
