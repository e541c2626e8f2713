/*
 * Runs one program in an opened machine and decides at its end how much is written back. The
 * constructor records which memory is free and which drive parameter blocks are unbuilt, start()
 * settles the DOS path and calls EXEC, and finish() terminates the process and has
 * memory_changes() compare memory with the saved image. The records must predate start(), because
 * the comparison excuses only differences they cover. An exception inside finish() becomes a
 * message and status 2 through stop_run().
 */
#include "model/session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "model/messages.h"

namespace model {

namespace {

// The ranges must be sorted by begin and not overlap: only the last one beginning at or before the
// address is tested. The end is exclusive, so with 10h-20h and 40h-50h, 20h picks the first range
// and is outside.
bool inside(const std::vector<LinearRange>& ranges, uint32_t at)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), at,
                                  [](uint32_t a, LinearRange r) { return a < r.begin; });
    return after != ranges.begin() && at < std::prev(after)->end;
}

}  // namespace

// Members are initialised in the order the class declares them: dos_ needs machine_, and both
// records need dos_.
RunSession::RunSession(const fs::path& machine_dir)
    : machine_(Machine::open(machine_dir)),
      dos_(std::make_unique<Dos>(*machine_)),
      free_before_(dos_->arena().free_memory()),
      unbuilt_before_(dos_->drives().unbuilt_dpbs())
{
    machine_->refuse_read_only_memory();
}

Process RunSession::start(std::string_view file_name, std::string_view dos_path, const std::vector<std::string>& args,
                          const fs::path& program_file, const std::vector<uint8_t>* com_image)
{
    // An empty path skips the check, which would refuse it, because here it asks for the default.
    if (!dos_path.empty())
        if (std::string why = dos_path_refusal(dos_path); !why.empty()) throw MachineError(why);
    std::string path = dos_path.empty() ? default_dos_path(*dos_, file_name) : std::string(dos_path);
    process_ = dos_->processes().exec(path, command_tail(args), program_file, com_image);
    return process_;
}

RunSession::Changes RunSession::memory_changes()
{
    Changes changes;
    std::vector<LinearRange> free_after = dos_->arena().free_memory();
    const uint8_t* after = machine_->memory.bytes.data();
    // Read back 64 KiB at a time and compared a page at a time, byte by byte
    // only where a page differs; what the file cannot give back counts as
    // changed.
    constexpr uint32_t PAGE = 4096, CHUNK = 16 * PAGE;
    std::vector<uint8_t> saved(CHUNK);
    for (uint32_t chunk = 0; chunk < MEMORY_IMAGE_BYTES; chunk += CHUNK) {
        if (!machine_->read_saved_memory(chunk, saved.data(), CHUNK)) {
            changes.memory = changes.beyond_rebuilt = true;
            return changes;
        }
        const uint8_t* before = saved.data();
        for (uint32_t page = chunk; page < chunk + CHUNK; page += PAGE) {
            if (std::memcmp(before + (page - chunk), after + page, PAGE) == 0) continue;
            // A difference is ignored only where the byte is free both before and after; one in a
            // block the run allocated and kept, or freed, counts.
            for (uint32_t at = page; at < page + PAGE; ++at)
                if (before[at - chunk] != after[at] && (!inside(free_before_, at) || !inside(free_after, at))) {
                    changes.memory = true;
                    // A change inside an unbuilt block does not end the search, since a later byte
                    // may lie outside them all; once one does, both flags are set and nothing more
                    // can be learnt.
                    if (!inside(unbuilt_before_, at)) {
                        changes.beyond_rebuilt = true;
                        return changes;
                    }
                }
        }
    }
    return changes;
}

int RunSession::finish(uint8_t status)
{
    try {
        int code = dos_->processes().terminate(status);
        // The program's whole output, then what the write-back has to say.
        dos_->release_output();
        // Compared after terminate(), so that the free memory is what termination leaves.
        Changes changes = memory_changes();
        bool config = machine_->config_changed();
        if (changes.memory || config) {
            try {
                // When both changed, save() alone runs, so it must cover the configuration too.
                if (changes.memory) machine_->save();
                else machine_->save_config();
            } catch (const MachineError& e) {
                // Only blocks DOS rebuilds the same: nothing is lost unwritten.
                if (changes.beyond_rebuilt || config)
                    throw MachineError(std::string("the run changed the machine, which cannot be written back: ") + e.what());
            }
        }
        std::fflush(stdout);
        return code;
    } catch (const std::exception& e) {
        return stop_run(e.what());
    }
}

std::string command_tail(const std::vector<std::string>& args)
{
    std::string tail;
    for (auto& a : args) tail += " " + a;
    return tail;
}

std::string default_dos_path(const Dos& dos, std::string_view file_name)
{
    std::string name(file_name);
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    std::string base = name, ext;
    // A dot in first place starts no extension: .PROFILE stays whole as the base.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    const char drive = dos.machine().config.current_drive;
    // Drives count from 0 here, so C gives 2; the configured letter must be upper case.
    std::string directory = dos.drives().current_directory(uint8_t(drive - 'A'));
    std::string path = std::string(1, drive) + ":\\" + (directory.empty() ? "" : directory + "\\") + base;
    if (!ext.empty()) path += "." + ext;
    for (char& c : path) c = char(std::toupper(static_cast<unsigned char>(c)));
    return path;
}

std::string dos_path_refusal(std::string_view dos_path)
{
    // What the start-up reads back as argv[0] holds 127 bytes and its NUL.
    constexpr size_t LONGEST = 127;
    std::string quoted = "\"" + printable(dos_path.substr(0, 40)) + (dos_path.size() > 40 ? "..." : "") + "\"";
    if (dos_path.empty()) return "the program's DOS path is empty";
    if (dos_path.size() > LONGEST)
        return quoted + ": a DOS path of " + std::to_string(dos_path.size()) + " bytes; EXEC takes at most " +
               std::to_string(LONGEST);
    for (char c : dos_path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return quoted + ": a control byte in a DOS path";
    size_t last = dos_path.find_last_of("\\/:");
    if (last != std::string_view::npos && last + 1 == dos_path.size())
        return quoted + ": names no file (the path ends in \"" + std::string(1, dos_path.back()) + "\")";
    return "";
}

int stop_run(std::string_view message)
{
    std::fflush(stdout);
    say(message);
    return 2;
}

}  // namespace model
