// One headless QEMU PC and its QMP monitor: the harness types at the DOS
// prompt (send-key, as a person types), reads the text screen and the BIOS
// cursor (pmemsave of guest memory) and waits for the power-off device.
// Every wait has a deadline; a machine that misses one is killed and the
// wait fails with one line (RealDosError).
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/realdos/process.h"

namespace realdos {

struct RealDosError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// QEMU's status when POWEROFF.COM wrote its byte (10h) to isa-debug-exit.
constexpr int POWERED_OFF = (0x10 << 1) | 1;

struct Screen {
    std::vector<std::string> rows;   // 25 rows of text, trailing blanks removed
    int cursor_row = 0, cursor_column = 0;
    std::string text() const;        // the rows up to the last non-empty one, each with '\n'
};

struct Disks {
    fs::path floppy;                 // A:, always there
    fs::path second_floppy;          // B:, when the PC has two floppy drives
    std::vector<fs::path> hard_disks;   // C:, D: (BIOS 80h, 81h)
    bool boot_from_floppy = false;
};

class Qemu {
public:
    // Starts the PC in dir (its monitor socket and logs live there).
    // qemu is the program: qemu-system-i386 or qemu-system-x86_64.
    Qemu(const fs::path& dir, const Disks& disks, const std::string& qemu, const std::string& cpu);
    ~Qemu();

    Screen screen();
    // Types text with the keyboard; '\r' is the Enter key.
    void type(const std::string& text);
    // What a character costs in QEMU's keyboard queue at most: the scan
    // codes of its key and of shift, pressed and released.
    static unsigned scan_code_bytes(char c);
    // Waits for a DOS prompt ("C:\WORK>" and the cursor right after it) on a
    // row below the one where `after` (a whole row) is shown; `after` empty:
    // any prompt. Returns the screen then.
    // Each new row below `after` that holds `request` (a request of DOS's
    // own for a key, such as "press any key when ready") is answered with
    // Enter while it waits.
    Screen wait_for_prompt(const std::string& after, std::chrono::milliseconds limit, const std::string& request = "");
    // Waits for the end of the boot: a prompt on a row below `last_row`,
    // AUTOEXEC.BAT's last line as the shell echoed it; the prompts shown
    // while the batch runs do not count.
    Screen wait_for_boot(const std::string& last_row, std::chrono::milliseconds limit);
    // Waits for a screen that holds the prompt alone (after CLS).
    Screen wait_for_clear_screen(std::chrono::milliseconds limit);
    const fs::path& dir() const { return dir_; }
    // Waits for QEMU to end; its exit status.
    int wait_for_exit(std::chrono::milliseconds limit);

private:
    std::string command(const std::string& json);
    std::string read_reply(std::chrono::steady_clock::time_point deadline);
    template <typename Ready>
    Screen wait_for_screen(Ready ready, std::chrono::milliseconds limit);

    fs::path dir_;
    std::unique_ptr<Child> qemu_;
    int socket_ = -1;
    std::string pending_;
};

// The prompt COMMAND.COM shows with PROMPT $P$G ("C:\" and a path, then
// ">") or without a PROMPT ("C>").
bool is_prompt(const std::string& row);

}  // namespace realdos
