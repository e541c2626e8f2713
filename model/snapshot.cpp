// Snapshots: the memory and facts that SNAPSHOT.COM writes on a real DOS,
// made into a machine at the prompt.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <toml++/toml.h>

#include "model/building.h"
#include "model/dos.h"
#include "model/dos_names.h"
#include "model/host_files.h"
#include "model/machine_files.h"
#include "model/messages.h"
#include "model/versions.h"

namespace model {

namespace {

constexpr const char* SNAPSHOT_MEMORY = "MEMORY.BIN";
constexpr const char* SNAPSHOT_FACTS = "MACHINE.TOM";
constexpr uint64_t FACTS_MAX_BYTES = 64 * 1024;

[[noreturn]] void refuse(const fs::path& where, const std::string& problem)
{
    throw MachineError(where.string() + ": " + problem);
}

// The file of the snapshot directory with this name in any case.
fs::path snapshot_file(const fs::path& dir, const std::string& name)
{
    fs::path found;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(dir, ec)) {
        if (upper(entry.path().filename().string()) != name) continue;
        if (!found.empty()) refuse(dir, "two files named " + name + " in different cases");
        found = entry.path();
    }
    if (ec) refuse(dir, "not a snapshot directory: " + ec.message());
    if (found.empty()) refuse(dir, "no " + name + ": not a snapshot (SNAPSHOT.COM writes " + SNAPSHOT_MEMORY +
                                      " and " + SNAPSHOT_FACTS + ")");
    return found;
}

// A regular file only (a FIFO of that name is refused, not waited on).
std::string read_all(const fs::path& file, uint64_t max_bytes)
{
    return read_regular_file(AT_FDCWD, file.string(), file, max_bytes);
}

// DOS 7 (Windows 9x's, and FreeDOS's unless CONFIG.SYS sets VERSION=) keeps
// DOS 6's tables: 59-byte file table entries, 58h-byte current directory
// entries, DOS 4's drive parameter blocks and the List of Lists of 4.0 on.
// The machine keeps the version it reported; its tables are read as those
// of the newest version laid out (6.22).
constexpr uint8_t NEWEST_MAJOR = 7;

std::string version_text(const Config& c)
{
    return "MS-DOS " + std::to_string(c.dos_major) + "." + (c.dos_minor < 10 ? "0" : "") + std::to_string(c.dos_minor);
}

bool begins_with_int20(const Memory& m, uint16_t segment)
{
    return m.peek(segment_record(segment), Psp::int20_opcode) == Psp::INT20;
}

// What the facts say must be in memory: DOS's NUL device in the List of
// Lists, a PSP at the shell's segment, and the snapshot's PSP, a child of
// the shell.
void check_facts_against_memory(const Memory& m, const Config& c, uint16_t snapshot_psp, const fs::path& facts)
{
    FarPtr nul = ptr_add(c.list_of_lists, ListOfLists::nul_device(c.dos_major, c.dos_minor));
    uint16_t attr = m.peek(nul, DeviceHeader::attributes);
    std::string name = m.peek(nul, DeviceHeader::device_name);
    bool nul_there = name == "NUL     " && (attr & DeviceHeader::ATTR_CHAR) && (attr & DeviceHeader::ATTR_NUL);
    if (!nul_there)
        refuse(facts, "no List of Lists at " + hex_far(c.list_of_lists) + ": the NUL device is not where " +
                          version_text(c) + " keeps it");
    if (!begins_with_int20(m, c.shell_psp)) refuse(facts, "no PSP at the shell's segment " + hex16(c.shell_psp));
    if (!begins_with_int20(m, snapshot_psp)) refuse(facts, "no PSP at the snapshot's segment " + hex16(snapshot_psp));
    if (m.peek(segment_record(snapshot_psp), Psp::parent_psp) != c.shell_psp)
        refuse(facts, "the snapshot's PSP " + hex16(snapshot_psp) + " is not a child of the shell " + hex16(c.shell_psp));
}

// The facts: the keys of machine.toml and the snapshot's own PSP; a file
// cut short lacks the key written last.
Config read_facts(const fs::path& facts_file, uint16_t* snapshot_psp)
{
    std::string facts = read_all(facts_file, FACTS_MAX_BYTES);
    Config config = read_config(facts, facts_file);
    toml::table table = toml::parse(facts);
    auto psp_text = table["snapshot_psp"].value<std::string>();
    if (!psp_text) refuse(facts_file, "no snapshot_psp: the snapshot was cut short");
    if (!read_hex16(*psp_text, snapshot_psp) || *snapshot_psp == 0)
        refuse(facts_file, "snapshot_psp \"" + *psp_text + "\" is not a hexadecimal segment from 0001 to FFFF");
    if (!config.drives.empty()) refuse(facts_file, "a snapshot names no drive directories");
    // Microsoft's number is what a machine without the key answers.
    if (config.dos_oem == OEM_MICROSOFT) config.dos_oem.reset();
    if (config.dos_major < 2 || config.dos_major > NEWEST_MAJOR)
        refuse(facts_file, version_text(config) + ": the model knows versions 2 to 7");
    return config;
}

void read_memory(const fs::path& memory_file, Memory* memory)
{
    std::string bytes = read_all(memory_file, MEMORY_IMAGE_BYTES);
    if (bytes.size() != MEMORY_IMAGE_BYTES)
        refuse(memory_file, "has " + std::to_string(bytes.size()) + " bytes, a snapshot has " +
                                std::to_string(MEMORY_IMAGE_BYTES) + ": it was cut short");
    std::copy(bytes.begin(), bytes.end(), memory->bytes.begin());
}

// The machine in the temporary directory tmp, its snapshot's process ended
// as DOS ends one.
void make_machine(const fs::path& tmp, const Memory& memory, const Config& config, uint16_t snapshot_psp,
                  const fs::path& snapshot_dir)
{
    std::string toml = config_to_toml(config);
    HostFd tmp_fd = open_directory(tmp);
    commit_files(tmp_fd.get(), tmp,
                 {{MEMORY_FILE, std::string_view(reinterpret_cast<const char*>(memory.bytes.data()), memory.bytes.size())},
                  {CONFIG_FILE, toml}});
    auto machine = Machine::open(tmp);
    Dos dos(*machine);
    dos.processes().resume(snapshot_psp);
    try {
        dos.processes().terminate(0);
    } catch (const MachineError& e) {
        refuse(snapshot_dir, std::string("the snapshot's process cannot be ended: ") + e.what());
    }
    machine->save();
}

}  // namespace

void import_snapshot(const fs::path& snapshot_dir, const fs::path& dir)
{
    std::error_code ec;
    if (!fs::is_directory(snapshot_dir, ec)) refuse(snapshot_dir, "no snapshot here (not a directory)");
    fs::path memory_file = snapshot_file(snapshot_dir, SNAPSHOT_MEMORY);
    fs::path facts_file = snapshot_file(snapshot_dir, SNAPSHOT_FACTS);
    uint16_t snapshot_psp = 0;
    Config config = read_facts(facts_file, &snapshot_psp);
    Memory memory;
    read_memory(memory_file, &memory);
    check_facts_against_memory(memory, config, snapshot_psp, facts_file);
    // Built beside the final place and renamed, so that a refusal during the
    // termination (a broken memory chain) leaves nothing behind.
    place_machine(dir, [&](const fs::path& tmp) { make_machine(tmp, memory, config, snapshot_psp, snapshot_dir); });
    const DosVersion& newest = newest_laid_out();
    if (config.dos_major > newest.major)
        say(facts_file.string() + ": " + version_text(config) + " keeps the tables of MS-DOS " +
            std::to_string(newest.major) + ": read with " + newest.name + "'s layouts");
}

}  // namespace model
