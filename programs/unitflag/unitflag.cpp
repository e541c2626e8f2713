// unitflag: shows the flags word of a drive's current directory structure
// and sets or clears its bits by keyword. Started under a name holding
// UNITKILL, it clears the word instead, so that the letter reads as not in use.
#include "dosint/cds.h"
#include "dosint/dos_services.h"
#include "runtime/runtime.h"

namespace {

// Looked for in the keyword argument in this order, so OFF always comes first.
struct Keyword {
    const char* word;
    uint16_t bit;   // 0: the whole word is cleared
};
const Keyword KEYWORDS[] = {
    {"OFF", 0}, {"NET", CDS_NETWORK}, {"SUBST", CDS_SUBST}, {"JOIN", CDS_JOIN}, {"PHYS", CDS_PHYSICAL},
};

// The report's words, in the report's own order.
struct Word {
    uint16_t bit;
    const char* text;
};
const Word WORDS[] = {
    {CDS_NETWORK, "NET "}, {CDS_SUBST, "SUBST "}, {CDS_JOIN, "JOIN "}, {CDS_PHYSICAL, "PHYSICAL "},
};

// A first byte from A to 0x7F is a letter (A = 0); any other makes the
// argument a decimal number, bytes 0x80 and above included (a switch has
// been taken for a request for help before).
uint16_t drive_number(const char* argument)
{
    int8_t first = int8_t(argument[0]);
    if (first >= 'A')
        return uint16_t(rt_toupper(first) - 'A');
    return uint16_t(rt_atol(argument));
}

// Each keyword found changes the word in DOS memory before the next is looked for.
void apply_keywords(FarPtr flags, const char* keywords)
{
    for (const Keyword& k : KEYWORDS) {
        if (!rt_strstr(keywords, k.word))
            continue;
        poke_word(flags, k.bit == 0 ? 0 : uint16_t(peek_word(flags) | k.bit));
    }
}

void report(uint16_t flags)
{
    if (flags == 0)
        rt_printf("INVALID ");
    for (const Word& w : WORDS)
        if (flags & w.bit)
            rt_printf("%s", w.text);
    rt_printf("\n");
}

}  // namespace

const char program_help[] =
    "usage: unitflag drive [NET|PHYS|SUBST|JOIN|OFF]\n"
    "       unitkill drive\n"
    "Shows the flags of a drive (a letter, or a number: 0 is A:) after setting\n"
    "those its keywords name (OFF clears them all first). Started as unitkill,\n"
    "it clears them: the drive letter is switched off. DOS 3 and later.\n"
    "Reads the drive's current directory structure. Changes its flags, with\n"
    "keywords or as unitkill.\n";

int program_main(int argc, char** argv)
{
    bool unitkill = rt_strstr(rt_strupr(argv[0]), "UNITKILL") != nullptr;
    if (argc < 2)
        fatal(unitkill ? "usage: unitkill [drive]" : "usage: unitflag [drive] <NET|PHYS|SUBST|JOIN|OFF>");
    // Read as a number, a switch would be drive 0: a request for help must never switch A: off.
    if (rt_is_switch(argv[1]))
        rt_help();
    FarPtr entry = cds_entry(drive_number(argv[1]));
    if (ptr_is_null(entry))
        fatal("can't get current directory structure");
    FarPtr flags = field_at(entry, CdsEntry::drive_flags);
    if (unitkill) {
        poke_word(flags, 0);
        return 0;
    }
    if (argc > 2)
        apply_keywords(flags, rt_strupr(argv[2]));
    report(peek_word(flags));
    return 0;
}
