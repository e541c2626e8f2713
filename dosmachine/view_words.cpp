// The words show and the JSON give a directory structure's flags and a
// character device's roles; the texts the records keep in short form.
#include "dosmachine/view.h"

#include <map>

#include "dosmachine/text.h"

namespace dosmachine {

using namespace model;

std::vector<const char*> cds_kinds(uint16_t flags)
{
    // Each bit is tested by itself, so one entry can have several words; with none of the four set
    // the list is empty.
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
    // Without the character bit the lower bits are not roles, so a block device gets none.
    if (!(attributes & DeviceHeader::ATTR_CHAR)) return roles;
    if (attributes & DeviceHeader::ATTR_STDIN) roles.push_back("stdin");
    if (attributes & DeviceHeader::ATTR_STDOUT) roles.push_back("stdout");
    if (attributes & DeviceHeader::ATTR_NUL) roles.push_back("nul");
    if (attributes & DeviceHeader::ATTR_CLOCK) roles.push_back("clock");
    return roles;
}

std::string fcb_name_text(std::string_view bytes)
{
    // Needs at least 8 bytes: with fewer, the second substr throws.
    std::string name = dos_text(bytes.substr(0, 8)), ext = dos_text(bytes.substr(8, 3));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    // "CONFIG  SYS" becomes CONFIG.SYS; a blank extension leaves no dot, so CON stays CON.
    return ext.empty() ? name : name + "." + ext;
}

namespace {

struct KeptTexts {
    // Points at the map's keys, which stay in place as other texts are added; erasing one would
    // leave its pointer dangling.
    std::vector<const std::string*> by_number;
    std::map<std::string, uint32_t> numbers;
    KeptTexts() { by_number.push_back(&numbers.emplace("", 0).first->first); }
};

KeptTexts& kept_texts()
{
    static KeptTexts texts;
    return texts;
}

}  // namespace

uint32_t kept_text(std::string text)
{
    KeptTexts& kept = kept_texts();
    // The number offered is the next free one, 1 for the first text after "". A text already known
    // keeps its old number.
    auto [at, added] = kept.numbers.emplace(std::move(text), uint32_t(kept.by_number.size()));
    if (added) kept.by_number.push_back(&at->first);
    return at->second;
}

// A number that was never given out throws std::out_of_range.
const std::string& kept_text(uint32_t number) { return *kept_texts().by_number.at(number); }

}  // namespace dosmachine
