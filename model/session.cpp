#include "model/session.h"

#include <cstdio>

namespace model {

RunSession::RunSession(const fs::path& machine_dir)
    : machine_(Machine::open(machine_dir)), dos_(std::make_unique<Dos>(*machine_))
{
}

Process RunSession::start(std::string_view file_name, std::string_view dos_path, const std::vector<std::string>& args,
                          const fs::path& program_file, const std::vector<uint8_t>* com_image)
{
    std::string path = dos_path.empty() ? default_dos_path(machine_->config, file_name) : std::string(dos_path);
    process_ = dos_->exec(path, command_tail(args), program_file, com_image);
    return process_;
}

int RunSession::finish(uint8_t status)
{
    try {
        int code = dos_->terminate(status);
        machine_->save();
        std::fflush(stdout);
        return code;
    } catch (const std::exception& e) {
        return stop_run(e.what());
    }
}

int stop_run(std::string_view message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "dosint: %.*s\n", int(message.size()), message.data());
    return 2;
}

}  // namespace model
