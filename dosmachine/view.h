// A machine's tables read once into records, for dosmachine show (as text and
// as JSON) and dosmachine diff: every chain through its walker in
// model/chains.h, who owns a block or an entry by the rules of
// records/ownership.h, so that every form of the report says the same.
// Texts from DOS memory are kept as the reports print them (memory_text),
// but a file entry's name, kept as its bytes and made text when printed.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosmachine/blocks.h"
#include "model/chains.h"
#include "model/machine.h"

namespace dosmachine {

// How a chain ended, and where when it did not end as it should.
struct ChainState {
    enum End { done, loops, broken, past_memory, too_many } end = done;
    std::optional<FarPtr> at;   // the record met again (loops), or where the chain breaks off
    bool said = true;           // the text report names it (a walker's bound is not said)
};

// One field of the List of Lists, in place at its offset.
struct LolField {
    enum Kind { segment, far, count, byte_count, kib, drive, buffers, umb, nul };
    int16_t offset;
    const char* key;      // its JSON name
    std::string label;    // as show prints it
    Kind kind;
    uint32_t value;       // far pointers raw; buffers: the count, lookahead in value2
    uint16_t value2 = 0;
    uint16_t width;       // bytes
};

struct DeviceRecord {
    FarPtr at;
    uint16_t attributes;
    std::string name;     // a character device's 8 characters, up to a NUL
    uint8_t units;        // a block device's
    FarPtr next;
    bool character() const { return attributes & DeviceHeader::ATTR_CHAR; }
};

struct DpbRecord {
    FarPtr at;
    uint8_t drive, unit;
    uint16_t bytes_per_sector;
    unsigned sectors_per_cluster, clusters, fat_sectors;
    uint8_t fat_count;
    uint16_t root_entries;
    uint8_t media;
    uint64_t kib() const { return uint64_t(bytes_per_sector) * sectors_per_cluster * clusters / 1024; }
};

struct CdsRecord {
    uint8_t drive;
    FarPtr at;
    std::string path;
    uint16_t flags;
    FarPtr dpb;
    uint16_t root_length;
};

// The text of an FCB-form name's 11 bytes (eight of name, three of
// extension, blank-padded) as NAME.EXT, as the reports print it.
std::string fcb_name_text(std::string_view bytes);

// One copy of a text that many records repeat (an owner's name): its
// number, kept for the life of the process; 0 is "".
uint32_t kept_text(std::string text);
const std::string& kept_text(uint32_t number);

// An entry in use. A table may hold 65,535 of them, so each is kept small:
// its name's bytes as they lie in the entry, its owner's texts by number.
struct SftRecord {
    enum Mark : uint8_t { none, orphan, owner_gone, resident };
    FarPtr at;
    uint32_t size;
    uint16_t sfn;
    uint16_t mode, flags, handles;
    std::optional<uint16_t> owner;   // DOS 3 on
    uint8_t attributes;
    Mark mark = none;
    std::array<char, FCB_NAME_LENGTH> name_bytes{};
    uint32_t owner_text = 0, program_text = 0;

    std::string name() const { return fcb_name_text({name_bytes.data(), name_bytes.size()}); }   // NAME.EXT
    // "shell", "DOS", "free", "not a PSP", a program's name
    const std::string& owner_is() const { return kept_text(owner_text); }
    const std::string& program() const { return kept_text(program_text); }   // resident: its name
};

struct SftBlockRecord {
    FarPtr at;
    uint16_t count;
    uint16_t first_sfn;
};

struct SubsegmentRecord {
    uint16_t seg;
    char type;
    const char* what;
    uint16_t paragraphs;
    std::string name;
};

struct McbRecord {
    uint16_t seg;
    char type;
    uint16_t owner, paragraphs;
    std::string name;     // 4.0 on
    BlockUse use;
    std::vector<SubsegmentRecord> subsegments;   // DOS's own block, 4.0 on
};

struct HandleRecord {
    uint16_t handle;
    uint8_t sfn;
    std::string name;     // the entry's, "beyond the table" past it
};

struct ProcessRecord {
    uint16_t psp, parent, environment, end_segment;
    bool shell;
    uint16_t handle_count;
    FarPtr handle_table;
    std::vector<HandleRecord> handles;   // the open ones
    std::optional<std::string> command_tail;
    std::vector<std::string> environment_strings;
    std::optional<std::string> program;  // the path after the strings, DOS 3 on
};

struct VectorRecord {
    uint8_t number;
    FarPtr address;
    std::string in;       // "block 0B1D of DOS", "BIOS", "DOS", "IO.SYS" or ""
};

struct MachineView {
    std::string dir;
    model::Config config;
    model::Layout layout;
    uint16_t bios_kib;
    unsigned floppies;
    uint8_t single_floppy;

    std::vector<LolField> lol;           // in the order of their offsets
    DeviceRecord nul{};
    std::vector<DeviceRecord> devices;
    ChainState device_chain;
    std::vector<DpbRecord> dpbs;
    ChainState dpb_chain;
    bool has_cds = false;
    FarPtr cds_array{0};
    uint8_t cds_count = 0;
    std::vector<CdsRecord> cds;
    uint16_t sft_entry_size = 0, sft_version_entry_size = 0, sft_boot_names_apart = 0;
    std::vector<SftBlockRecord> sft_blocks;
    std::vector<SftRecord> sft;
    ChainState sft_chain;
    uint16_t sft_past_count = 0;         // too_many: the count of the block not read
    unsigned sft_total = 0;
    uint16_t first_mcb = 0;
    std::vector<McbRecord> mcbs;
    ChainState mcb_chain;
    uint8_t mcb_broken_type = 0;         // the type byte where the chain breaks
    std::vector<ProcessRecord> processes;
    bool shell_psp_missing = false;      // no PSP at the shell's segment
    std::vector<VectorRecord> vectors;   // all 256
};

// More records than this come of tables that loop: the view is refused with
// a MachineError, as a text report past its bound is.
constexpr unsigned VIEW_RECORD_BOUND = 1u << 19;

MachineView view_machine(const model::Machine& machine);

// The tables in the order show, its JSON and diff give them: a report has a
// member for each, and befriends this walk to have them called in turn.
template <class Report>
void each_table(Report& report)
{
    report.list_of_lists();
    report.devices();
    report.dpbs();
    report.cds();
    report.sft();
    report.mcbs();
    report.processes();
    report.vectors();
}

// The words a CDS entry's flags make: "NETWORK PHYSICAL JOIN SUBST" in that order.
std::vector<const char*> cds_kinds(uint16_t flags);
// The roles a character device's attribute bits give: "stdin", "stdout", "nul", "clock".
std::vector<const char*> device_roles(uint16_t attributes);

}  // namespace dosmachine
