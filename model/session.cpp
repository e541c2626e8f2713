#include "model/session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "model/messages.h"

namespace model {

namespace {

bool inside(const std::vector<LinearRange>& ranges, uint32_t at)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), at,
                                  [](uint32_t a, LinearRange r) { return a < r.begin; });
    return after != ranges.begin() && at < std::prev(after)->end;
}

}  // namespace

RunSession::RunSession(const fs::path& machine_dir)
    : machine_(Machine::open(machine_dir)),
      dos_(std::make_unique<Dos>(*machine_)),
      free_before_(dos_->free_memory())
{
}

Process RunSession::start(std::string_view file_name, std::string_view dos_path, const std::vector<std::string>& args,
                          const fs::path& program_file, const std::vector<uint8_t>* com_image)
{
    std::string path = dos_path.empty() ? default_dos_path(machine_->config, file_name) : std::string(dos_path);
    process_ = dos_->exec(path, command_tail(args), program_file, com_image);
    return process_;
}

bool RunSession::memory_changed()
{
    std::vector<LinearRange> free_after = dos_->free_memory();
    const uint8_t* before = reinterpret_cast<const uint8_t*>(machine_->saved_memory().data());
    const uint8_t* after = machine_->memory.bytes.data();
    // Compared a page at a time, byte by byte only where a page differs.
    constexpr uint32_t PAGE = 4096;
    for (uint32_t page = 0; page < MEMORY_SIZE; page += PAGE) {
        if (std::memcmp(before + page, after + page, PAGE) == 0) continue;
        for (uint32_t at = page; at < page + PAGE; ++at)
            if (before[at] != after[at] && (!inside(free_before_, at) || !inside(free_after, at))) return true;
    }
    return false;
}

int RunSession::finish(uint8_t status)
{
    try {
        int code = dos_->terminate(status);
        bool memory = memory_changed();
        if (memory || machine_->config_changed()) {
            try {
                if (memory) machine_->save();
                else machine_->save_config();
            } catch (const MachineError& e) {
                throw MachineError(std::string("the run changed the machine, which cannot be written back: ") + e.what());
            }
        }
        std::fflush(stdout);
        return code;
    } catch (const std::exception& e) {
        return stop_run(e.what());
    }
}

int stop_run(std::string_view message)
{
    std::fflush(stdout);
    say(message);
    return 2;
}

}  // namespace model
