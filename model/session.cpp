/*
 * Runs one program against an opened machine and decides what is written back. The constructor
 * records the free and rebuildable ranges, so it must come before anything the program changes;
 * start then launches the program. finish ends the process first, then compares memory with the
 * saved image, and turns any standard exception into a message and status 2.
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

// The ranges must be sorted by begin and must not overlap: only the last one beginning at or
// before the address can hold it. With [10h, 20h) and [40h, 50h), 20h selects the first and is
// outside, as end is exclusive.
bool inside(const std::vector<LinearRange>& ranges, uint32_t at)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), at,
                                  [](uint32_t a, LinearRange r) { return a < r.begin; });
    return after != ranges.begin() && at < std::prev(after)->end;
}

}  // namespace

// Members are initialised in the order the class declares them: dos_ needs machine_, and both
// range lists need dos_.
RunSession::RunSession(const fs::path& machine_dir)
    : machine_(Machine::open(machine_dir)),
      dos_(std::make_unique<Dos>(*machine_)),
      free_before_(dos_->free_memory()),
      unbuilt_before_(dos_->unbuilt_dpbs())
{
}

Process RunSession::start(std::string_view file_name, std::string_view dos_path, const std::vector<std::string>& args,
                          const fs::path& program_file, const std::vector<uint8_t>* com_image)
{
    std::string path = dos_path.empty() ? default_dos_path(machine_->config, file_name) : std::string(dos_path);
    process_ = dos_->exec(path, command_tail(args), program_file, com_image);
    return process_;
}

RunSession::Changes RunSession::memory_changes()
{
    Changes changes;
    std::vector<LinearRange> free_after = dos_->free_memory();
    const uint8_t* before = reinterpret_cast<const uint8_t*>(machine_->saved_memory().data());
    const uint8_t* after = machine_->memory.bytes.data();
    // Compared a page at a time, byte by byte only where a page differs.
    constexpr uint32_t PAGE = 4096;
    for (uint32_t page = 0; page < MEMORY_IMAGE_BYTES; page += PAGE) {
        // Whole pages are read, so the image size must be a multiple of PAGE.
        if (std::memcmp(before + page, after + page, PAGE) == 0) continue;
        // A byte free on only one side still counts, so a block the run allocated or released is
        // seen as a change.
        for (uint32_t at = page; at < page + PAGE; ++at)
            if (before[at] != after[at] && (!inside(free_before_, at) || !inside(free_after, at))) {
                changes.memory = true;
                if (!inside(unbuilt_before_, at)) {
                    // Both flags are now set, so further bytes cannot alter the answer.
                    changes.beyond_rebuilt = true;
                    return changes;
                }
            }
    }
    return changes;
}

int RunSession::finish(uint8_t status)
{
    try {
        int code = dos_->terminate(status);
        // The program's whole output, then what the write-back has to say.
        dos_->release_output();
        Changes changes = memory_changes();
        bool config = machine_->config_changed();
        if (changes.memory || config) {
            try {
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

std::string default_dos_path(const Config& config, std::string_view file_name)
{
    std::string name(file_name);
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    std::string base = name, ext;
    // A leading dot starts no extension: ".rc" stays whole as the base. With current drive C,
    // "bin/longfilename.text" becomes C:\LONGFILE.TEX.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        base = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    std::string path = std::string(1, config.current_drive) + ":\\" + base;
    if (!ext.empty()) path += "." + ext;
    for (char& c : path) c = char(std::toupper(static_cast<unsigned char>(c)));
    return path;
}

int stop_run(std::string_view message)
{
    // Flushed first, so that output still buffered comes before the message.
    std::fflush(stdout);
    say(message);
    return 2;
}

}  // namespace model
