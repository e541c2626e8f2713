// snapshot: the running DOS machine as a machine directory for Linux. Writes
// into DIR (default: the current directory) MEMORY.BIN, every byte from
// 0000:0000 to FFFF:FFFF as the CPU reads it followed by zeros up to 110000h
// bytes, and then MACHINE.TOM, the facts that are not in memory. The facts
// file is emptied first and written last, so a pair cut short by a full disk
// never looks whole.
#include "records/dos_errors.h"
#include "dosint/dos_services.h"
#include "records/psp.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t CPU_BYTES = 0x10FFF0;       // one past FFFF:FFFF
constexpr uint32_t LOW_MEGABYTE = 0x100000;
constexpr uint16_t CHUNK_BYTES = 0x4000;
constexpr uint16_t DIR_LIMIT = 64;

char chunk[CHUNK_BYTES];
char memory_path[DIR_LIMIT + 16];
char facts_path[DIR_LIMIT + 16];
char facts[256];
uint16_t facts_length;

const char* error_text(uint16_t error)
{
    switch (error) {
    case DOS_FILE_NOT_FOUND: return "file not found";
    case DOS_PATH_NOT_FOUND: return "no such directory";
    case DOS_TOO_MANY_OPEN_FILES: return "too many open files";
    case DOS_ACCESS_DENIED: return "access denied";
    default: return "DOS refused it";
    }
}

// DIR, a separator unless it ends in one, and the file name.
void make_path(char* out, const char* dir, const char* name)
{
    uint16_t n = 0;
    for (; dir[n]; ++n) out[n] = dir[n];
    if (n > 0 && out[n - 1] != '\\' && out[n - 1] != '/' && out[n - 1] != ':') out[n++] = '\\';
    for (const char* p = name; *p; ++p) out[n++] = *p;
    out[n] = 0;
}

// The byte at a linear address, as a program addresses it: below 1 MiB any
// segment reaches it; above, only FFFF:0010 to FFFF:FFFF, which wraps to
// 0000:0000 when the A20 line is off.
FarPtr far_of(uint32_t linear)
{
    if (linear < LOW_MEGABYTE) return far_ptr(uint16_t(linear >> 4), uint16_t(linear & 15));
    return far_ptr(0xFFFF, uint16_t(linear - 0xFFFF0));
}

int failed(const char* doing, const char* path, uint16_t error)
{
    rt_printf("Cannot %s %s: %s\n", doing, path, error_text(error));
    return 1;
}

// All the bytes, or a message: a short count is a full disk.
int write_all(uint16_t handle, const char* bytes, uint16_t length, const char* path)
{
    uint16_t written = 0;
    uint16_t error = write_file(handle, bytes, length, &written);
    if (error) {
        close_file(handle);
        return failed("write", path, error);
    }
    if (written != length) {
        close_file(handle);
        rt_printf("Disk full writing %s\n", path);
        return 1;
    }
    return 0;
}

int write_memory()
{
    uint16_t handle = 0;
    uint16_t error = create_file(memory_path, 0, &handle);
    if (error) return failed("create", memory_path, error);
    for (uint32_t linear = 0; linear < MEMORY_IMAGE_BYTES;) {
        uint16_t length = CHUNK_BYTES;
        if (linear < CPU_BYTES && CPU_BYTES - linear < length) length = uint16_t(CPU_BYTES - linear);
        if (linear >= CPU_BYTES) length = uint16_t(MEMORY_IMAGE_BYTES - linear);
        if (linear < CPU_BYTES) peek_bytes(far_of(linear), chunk, length);
        else for (uint16_t i = 0; i < length; ++i) chunk[i] = 0;
        if (write_all(handle, chunk, length, memory_path)) return 1;
        linear += length;
    }
    error = close_file(handle);
    return error ? failed("close", memory_path, error) : 0;
}

// The keys of machine.toml, and the snapshot's own PSP, which the import
// ends as DOS would; lines end in CR LF, as DOS writes them.
void make_facts()
{
    FarPtr lol = get_list_of_lists();
    uint8_t drive = get_current_drive();
    uint16_t shell_psp = peek(segment_record(_psp), Psp::parent_psp);
    uint8_t letters = select_disk(drive);
    facts_length = rt_sprintf(facts, sizeof facts,
                              "dos_major = %u\ndos_minor = %u\ndos_oem = %u\nlist_of_lists = \"%04X:%04X\"\n"
                              "shell_psp = \"%04X\"\ncurrent_drive = \"%c\"\ndrive_letters = %u\n"
                              "snapshot_psp = \"%04X\"\n",
                              _osmajor, _osminor, dos_oem(), ptr_seg(lol), ptr_off(lol), shell_psp, 'A' + drive, letters, _psp);
}

}  // namespace

const char program_help[] =
    "usage: SNAPSHOT [DIR]\n"
    "Writes the memory of the DOS it runs under and the facts beside it into\n"
    "DIR (by default the current directory) as MEMORY.BIN and MACHINE.TOM: a\n"
    "machine for dosmachine import on Linux.\n"
    "Reads all memory up to FFFF:FFFF. Changes no memory; writes those files.\n";

int program_main(int argc, char** argv)
{
    if (argc > 2) {
        rt_printf("usage: SNAPSHOT [DIR]\n");
        return 1;
    }
    const char* dir = argc > 1 ? argv[1] : "";
    if (rt_strlen(dir) > DIR_LIMIT) {
        rt_printf("Directory name too long: %s\n", dir);
        return 1;
    }
    make_path(memory_path, dir, "MEMORY.BIN");
    make_path(facts_path, dir, "MACHINE.TOM");

    uint16_t handle = 0;
    uint16_t error = create_file(facts_path, 0, &handle);
    if (error) return failed("create", facts_path, error);
    close_file(handle);
    if (write_memory()) return 1;

    make_facts();
    error = create_file(facts_path, 0, &handle);
    if (error) return failed("create", facts_path, error);
    if (write_all(handle, facts, facts_length, facts_path)) return 1;
    error = close_file(handle);
    if (error) return failed("close", facts_path, error);
    rt_printf("Wrote %s (%lu bytes) and %s\n", memory_path, MEMORY_IMAGE_BYTES, facts_path);
    return 0;
}
