/*
 * Runs a DOS machine in QEMU and drives it from outside through QEMU's monitor socket, which
 * speaks QMP, one line of JSON per message. The constructor starts QEMU, connects and negotiates;
 * after that type() sends keys and screen() reads the text screen out of the machine's memory. The
 * wait functions poll screen() until a condition holds, and they are how a caller learns that DOS
 * is ready for more typing. Commands go out one at a time and share pending_, the bytes received
 * but not yet used. Failures are thrown as RealDosError.
 */
#include "tests/realdos/qemu.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

namespace realdos {

namespace {

using Clock = std::chrono::steady_clock;
// Bounds the opening of the monitor and the wait for each reply; the messages that say 10 s must
// change with it.
constexpr auto QMP_LIMIT = std::chrono::seconds(10);
// Physical address of the colour text screen. A cell takes two bytes, the character and then its
// attribute, so the screen is 25 * 80 * 2 = 4000 bytes.
constexpr uint32_t TEXT_SCREEN = 0xB8000, SCREEN_ROWS = 25, SCREEN_COLUMNS = 80;
constexpr uint32_t BIOS_CURSOR = 0x450;    // column, row of page 0
constexpr int KEY_HOLD_MS = 1;
// The most a machine may live, even when the test that started it is
// killed before it can end it.
constexpr const char* MACHINE_LIFETIME = "300";

// The keys of the US layout that type a character: its QEMU key code, and
// whether shift is held.
std::pair<std::string, bool> key_of(char c)
{
    // Letters and digits are worked out below. Enter is '\r'; '\n' has no entry, so typing it
    // throws.
    static const std::map<char, std::pair<std::string, bool>> keys = {
        {' ', {"spc", false}}, {'\r', {"ret", false}}, {'\t', {"tab", false}},
        {'\\', {"backslash", false}}, {'|', {"backslash", true}}, {'.', {"dot", false}}, {'>', {"dot", true}},
        {',', {"comma", false}}, {'<', {"comma", true}}, {'/', {"slash", false}}, {'?', {"slash", true}},
        {';', {"semicolon", false}}, {':', {"semicolon", true}}, {'\'', {"apostrophe", false}},
        {'"', {"apostrophe", true}}, {'-', {"minus", false}}, {'_', {"minus", true}}, {'=', {"equal", false}},
        {'+', {"equal", true}}, {'[', {"bracket_left", false}}, {'{', {"bracket_left", true}},
        {']', {"bracket_right", false}}, {'}', {"bracket_right", true}}, {'`', {"grave_accent", false}},
        {'~', {"grave_accent", true}}, {'!', {"1", true}}, {'@', {"2", true}}, {'#', {"3", true}},
        {'$', {"4", true}}, {'%', {"5", true}}, {'^', {"6", true}}, {'&', {"7", true}}, {'*', {"8", true}},
        {'(', {"9", true}}, {')', {"0", true}}};
    if (c >= 'a' && c <= 'z') return {std::string(1, c), false};
    if (c >= 'A' && c <= 'Z') return {std::string(1, char(c - 'A' + 'a')), true};
    if (c >= '0' && c <= '9') return {std::string(1, c), false};
    auto it = keys.find(c);
    // Shown as a number, because the character may not be printable.
    if (it == keys.end()) throw RealDosError(std::string("no key types the character ") + std::to_string(int(c)));
    return it->second;
}

// A JSON string with its quotes and escapes, for paths put into a command.
std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace

std::string Screen::text() const
{
    // Empty rows at the bottom are dropped; those between rows of text stay.
    size_t last = rows.size();
    while (last > 0 && rows[last - 1].empty()) --last;
    std::string t;
    for (size_t i = 0; i < last; ++i) t += rows[i] + "\n";
    return t;
}

bool is_prompt(const std::string& row)
{
    // The whole row must match: C:\>, C:\TOOLS> and A> are prompts, while C:\>DIR, with a command
    // typed after it, is not.
    static const std::regex prompt(R"([A-Z]:\\[^ >]*>|[A-Z]>)");
    return std::regex_match(row, prompt);
}

Qemu::Qemu(const fs::path& dir, const Disks& disks, const std::string& qemu, const std::string& cpu) : dir_(dir)
{
    fs::path monitor = dir / "qmp";
    // Removes a socket left by an earlier machine in this directory, so that a connection below
    // can only reach the new QEMU.
    fs::remove(monitor);
    // The child is timeout, which runs QEMU and kills it after MACHINE_LIFETIME seconds. wait=off
    // lets the machine start before anyone connects to the monitor, and -no-reboot makes a reset
    // end QEMU instead of starting DOS again.
    std::vector<std::string> argv = {"timeout", "-s", "KILL", MACHINE_LIFETIME, qemu, "-m", "4", "-display", "none", "-no-reboot", "-nic", "none",
                                     "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                                     "-qmp", "unix:" + monitor.string() + ",server=on,wait=off",
                                     "-drive", "file=" + disks.floppy.string() + ",format=raw,if=floppy"};
    if (!disks.second_floppy.empty())
        argv.insert(argv.end(), {"-drive", "file=" + disks.second_floppy.string() + ",format=raw,if=floppy,index=1"});
    // Without this option QEMU uses its default processor.
    if (!cpu.empty()) argv.insert(argv.end(), {"-cpu", cpu});
    // Hard disks with the geometry their partition tables are written for.
    for (size_t i = 0; i < disks.hard_disks.size(); ++i) {
        std::string id = "hd" + std::to_string(i);
        // A cylinder is 16 * 63 * 512 = 516096 bytes, so an image of 33030144 bytes has 64. A
        // remainder smaller than a cylinder is not counted.
        uintmax_t cylinders = fs::file_size(disks.hard_disks[i]) / (16 * 63 * 512);
        // Two disks to a bus: disk 0 is ide.0 unit 0, disk 1 is ide.0 unit 1, disk 2 is ide.1 unit
        // 0. if=none keeps QEMU from attaching the drive by itself, so that the -device entry can
        // give its geometry.
        argv.insert(argv.end(), {"-drive", "file=" + disks.hard_disks[i].string() + ",format=raw,if=none,id=" + id,
                                 "-device", "ide-hd,drive=" + id + ",bus=ide." + std::to_string(i / 2) + ",unit=" +
                                                std::to_string(i % 2) + ",cyls=" + std::to_string(cylinders) +
                                                ",heads=16,secs=63,bios-chs-trans=none"});
    }
    argv.insert(argv.end(), {"-boot", disks.boot_from_floppy ? "a" : "c"});
    qemu_ = std::make_unique<Child>(argv, dir / "qemu.log");

    auto deadline = Clock::now() + QMP_LIMIT;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy leaves its last byte alone, so the path stays
    // terminated.
    std::strncpy(address.sun_path, monitor.c_str(), sizeof address.sun_path - 1);
    for (;;) {
        // QEMU needs a moment to create the socket, so connecting is tried again, each time with a
        // new descriptor.
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        ::close(socket_);
        socket_ = -1;
        // Wrong options or an unreadable image make QEMU exit; its own message is then reported at
        // once instead of a timeout.
        if (!qemu_->running())
            throw RealDosError("QEMU ended at once: " + read_file(dir / "qemu.log.err").substr(0, 200));
        if (Clock::now() > deadline) throw RealDosError("QEMU's monitor did not open within 10 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The greeting is no answer to a command and has no "return", so command() could not read it.
    // QMP then accepts nothing else until qmp_capabilities has been sent.
    read_reply(deadline);   // the greeting
    command(R"({"execute":"qmp_capabilities"})");
}

Qemu::~Qemu()
{
    // Only the socket is closed here; the process is ended by the destructor of the Child that
    // qemu_ owns.
    if (socket_ >= 0) ::close(socket_);
}

std::string Qemu::read_reply(Clock::time_point deadline)
{
    for (;;) {
        // One read may bring part of a line or several lines, so whole lines are taken from
        // pending_ and the rest waits for the next call.
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // QEMU sends events whenever they happen, also between a command and its reply.
            // Returning one would pair each later command with the wrong reply.
            if (line.find("\"event\"") == std::string::npos) return line;
            continue;
        }
        // Worked out anew on each pass, so events and partial lines do not extend the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw RealDosError("QEMU's monitor did not answer within 10 s");
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::read(socket_, buffer, sizeof buffer);
        if (n <= 0) throw RealDosError("QEMU's monitor closed (the machine has ended)");
        pending_.append(buffer, size_t(n));
    }
}

std::string Qemu::command(const std::string& json)
{
    std::string line = json + "\n";
    // MSG_NOSIGNAL turns a closed monitor into an error return; otherwise SIGPIPE would end the
    // test process.
    if (::send(socket_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
        throw RealDosError("QEMU's monitor closed (the machine has ended)");
    std::string reply = read_reply(Clock::now() + QMP_LIMIT);
    // A refused command is answered with "error" in place of "return".
    if (reply.find("\"return\"") == std::string::npos) throw RealDosError("QEMU refused " + json + ": " + reply);
    return reply;
}

Screen Qemu::screen()
{
    fs::path text = dir_ / "screen.bin", cursor = dir_ / "cursor.bin";
    command(R"({"execute":"pmemsave","arguments":{"val":)" + std::to_string(TEXT_SCREEN) +
            R"(,"size":)" + std::to_string(SCREEN_ROWS * SCREEN_COLUMNS * 2) + R"(,"filename":)" + quoted(text) + "}}");
    command(R"({"execute":"pmemsave","arguments":{"val":)" + std::to_string(BIOS_CURSOR) +
            R"(,"size":2,"filename":)" + quoted(cursor) + "}}");
    std::string cells = read_file(text), position = read_file(cursor);
    // read_file gives an empty string for a missing file, so the sizes also show whether QEMU
    // wrote both files.
    if (cells.size() != SCREEN_ROWS * SCREEN_COLUMNS * 2 || position.size() != 2)
        throw RealDosError("the screen could not be read from the machine");
    Screen s;
    for (uint32_t r = 0; r < SCREEN_ROWS; ++r) {
        std::string row;
        // Takes the character and skips the attribute: row 1, column 2 is byte (80 + 2) * 2 = 164.
        for (uint32_t c = 0; c < SCREEN_COLUMNS; ++c) row += cells[(r * SCREEN_COLUMNS + c) * 2];
        // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the row becomes empty.
        // The wait functions rely on that.
        row.erase(row.find_last_not_of(' ') + 1);
        s.rows.push_back(row);
    }
    s.cursor_column = uint8_t(position[0]);
    // Callers use the row as an index into rows, so it is held to 24 at most.
    s.cursor_row = std::min(int(uint8_t(position[1])), int(SCREEN_ROWS) - 1);
    return s;
}

// 3 for a character typed without shift, such as 'a', and 6 for one with it, such as 'A' or ':'.
// Throws, as type() does, for a character no key types.
unsigned Qemu::scan_code_bytes(char c) { return key_of(c).second ? 6 : 3; }

void Qemu::type(const std::string& text)
{
    for (char c : text) {
        auto [key, shift] = key_of(c);
        std::string keys = std::string(shift ? R"({"type":"qcode","data":"shift"},)" : "") +
                           R"({"type":"qcode","data":")" + key + R"("})";
        // One send-key for each character, with shift in the same chord: ':' sends shift and
        // semicolon together. The reply means that QEMU took the keys, not that DOS has read them.
        command(R"({"execute":"send-key","arguments":{"keys":[)" + keys + R"(],"hold-time":)" +
                std::to_string(KEY_HOLD_MS) + "}}");
    }
}

namespace {

// The cursor stands right after a prompt on its row.
bool at_prompt(const Screen& s)
{
    if (s.cursor_row < 0 || s.cursor_row >= int(s.rows.size())) return false;
    const std::string& row = s.rows[size_t(s.cursor_row)];
    // For the row C:\> the cursor must be in column 4; anywhere else DOS is still writing or the
    // prompt is an old one.
    return is_prompt(row) && s.cursor_column == int(row.size());
}

}  // namespace

template <typename Ready>
Screen Qemu::wait_for_screen(Ready ready, std::chrono::milliseconds limit)
{
    auto deadline = Clock::now() + limit;
    for (;;) {
        Screen s = screen();
        // Tested before the checks for a dead machine and a passed deadline, so a screen that is
        // ready on the last pass still counts.
        if (ready(s)) return s;
        if (!qemu_->running()) throw RealDosError("the machine ended while a prompt was awaited");
        if (Clock::now() > deadline) {
            std::string last;
            for (const std::string& row : s.rows)
                if (!row.empty()) last = row;
            // The message has room for one row only, so the full screen is kept in a file.
            write_file(dir_ / "screen.txt", s.text());
            throw RealDosError("no DOS prompt within " + std::to_string(limit.count() / 1000) +
                               " s; the screen's last line: \"" + last + "\" (all of it in " +
                               (dir_ / "screen.txt").string() + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Screen Qemu::wait_for_prompt(const std::string& after, std::chrono::milliseconds limit, const std::string& request)
{
    // Lives outside the lambda because it must last from one poll to the next: it counts the
    // requests already answered with Enter.
    unsigned answered = 0;
    return wait_for_screen([&](const Screen& s) {
        bool shown = after.empty();
        int r = 0;
        // Looks only above the cursor's row and leaves r just past the row found, so the count
        // below covers only what came after the typed line.
        for (; r < s.cursor_row && !shown; ++r) shown = s.rows[size_t(r)] == after;
        if (shown && !request.empty()) {
            unsigned asked = 0;
            for (; r <= s.cursor_row; ++r) asked += s.rows[size_t(r)].find(request) != std::string::npos;
            // The first request makes asked 1 against 0, and Enter is sent once. Later polls see 1
            // against 1 and send nothing until a second request appears. The screen in hand is out
            // of date after the key, hence the false.
            if (asked > answered) {
                type("\r");
                ++answered;
                return false;
            }
        }
        // The line typed has scrolled away under what it wrote.
        if (!shown && at_prompt(s)) throw RealDosError("\"" + after + "\" wrote more than the screen holds");
        return shown && at_prompt(s);
    }, limit);
}

Screen Qemu::wait_for_boot(const std::string& last_row, std::chrono::milliseconds limit)
{
    return wait_for_screen([&](const Screen& s) {
        bool shown = false;
        // A prompt alone is not enough: last_row must stand above it, so a prompt that appears
        // earlier in the boot is passed over. Unlike wait_for_prompt, a prompt without that row
        // just means waiting on.
        for (int r = 0; r < s.cursor_row && !shown; ++r) shown = s.rows[size_t(r)] == last_row;
        return shown && at_prompt(s);
    }, limit);
}

Screen Qemu::wait_for_clear_screen(std::chrono::milliseconds limit)
{
    return wait_for_screen([&](const Screen& s) {
        bool clear = true;
        // The cursor's row is exempt, because it holds the prompt itself.
        for (size_t r = 0; r < s.rows.size() && clear; ++r) clear = s.rows[r].empty() || int(r) == s.cursor_row;
        return clear && at_prompt(s);
    }, limit);
}

int Qemu::wait_for_exit(std::chrono::milliseconds limit)
{
    int status = qemu_->wait_for(limit);
    if (status < 0) {
        // Killed before throwing, so a machine that hangs does not run on while the error is
        // handled. A status that did arrive is returned as it is, for the caller to judge.
        qemu_->kill_now();
        throw RealDosError("the machine did not power off within " + std::to_string(limit.count() / 1000) + " s");
    }
    return status;
}

}  // namespace realdos
