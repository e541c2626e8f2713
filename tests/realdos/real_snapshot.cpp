#include "tests/realdos/real_snapshot.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace realdos {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The disk: 16 heads, 63 sectors a track, one partition from sector 63 with
// the file system of the model's 4.00 C: (83,623 sectors, 4 per cluster,
// 512 root entries, FATs of 82 sectors).
constexpr uint32_t SECTOR = 512, HEADS = 16, TRACK = 63, START = 63, TOTAL = 83623;

// A master boot record: moves itself to 0:0600, reads the partition's first
// sector (CHS from the first entry) to 0:7C00 and jumps there, DL as the BIOS
// gave it; INT 18h when the read fails.
const unsigned char MBR_CODE[] = {
    0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8E, 0xD8, 0x8E, 0xC0,   // cli; ss = ds = es = 0; sp = 7C00
    0xFB, 0xFC, 0xBE, 0x00, 0x7C, 0xBF, 0x00, 0x06, 0xB9, 0x00, 0x01,         // sti; cld; si = 7C00; di = 0600; cx = 256
    0xF3, 0xA5, 0xEA, 0x1E, 0x06, 0x00, 0x00,                                 // rep movsw; jmp 0:061E
    0xBE, 0xBE, 0x07, 0x8A, 0x74, 0x01, 0x8B, 0x4C, 0x02,                     // si = 07BE; dh = head; cx = cyl/sector
    0xBB, 0x00, 0x7C, 0xB8, 0x01, 0x02, 0xCD, 0x13,                           // bx = 7C00; ax = 0201; int 13h
    0x72, 0x05, 0xEA, 0x00, 0x7C, 0x00, 0x00, 0xCD, 0x18};                    // jc fail; jmp 0:7C00; fail: int 18h

// mov al, 10h; out F4h, al (QEMU's isa-debug-exit); int 20h.
const char POWEROFF_COM[] = "\xB0\x10\xE6\xF4\xCD\x20";
constexpr int POWERED_OFF = (0x10 << 1) | 1;

[[noreturn]] void fail(const std::string& why) { throw SnapshotError(why); }

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) fail("cannot write " + p.string());
}

void patch(const fs::path& p, uint64_t at, const std::string& bytes)
{
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(at));
    f.write(bytes.data(), std::streamsize(bytes.size()));
    if (!f) fail("cannot write " + p.string());
}

pid_t start(const std::vector<std::string>& argv, const fs::path& log)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        FILE* out = std::fopen(log.c_str(), "w");
        if (out) {
            ::dup2(fileno(out), 1);
            ::dup2(fileno(out), 2);
        }
        ::setenv("MTOOLS_NO_VFAT", "1", 1);
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) fail("cannot start " + argv[0]);
    return pid;
}

// Waits for the process; its exit status, or -1 when it is still running at the deadline (then killed).
int finish(pid_t pid, Clock::time_point deadline)
{
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void run(const std::vector<std::string>& argv, const fs::path& dir)
{
    fs::path log = dir / "command.log";
    if (finish(start(argv, log), Clock::now() + 30s) != 0) {
        std::string why = read_file(log);
        fail(argv[0] + " failed: " + why.substr(0, why.find('\n')));
    }
}

std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string chs(uint32_t lba)
{
    uint32_t cyl = lba / (HEADS * TRACK), head = lba / TRACK % HEADS, sector = lba % TRACK + 1;
    return {char(head), char(((cyl >> 2) & 0xC0) | sector), char(cyl)};
}

// C: with DOS's boot record and its files, and the configuration's CONFIG.SYS.
std::string make_disk(const fs::path& msdos4, const fs::path& snapshot_com, const RealConfiguration& c, const fs::path& dir)
{
    fs::path image = dir / "C.img";
    uint32_t cylinders = (START + TOTAL + HEADS * TRACK - 1) / (HEADS * TRACK);
    write_file(image, "");
    fs::resize_file(image, uint64_t(cylinders) * HEADS * TRACK * SECTOR);
    std::string mbr(SECTOR, '\0');
    mbr.replace(0, sizeof MBR_CODE, reinterpret_cast<const char*>(MBR_CODE), sizeof MBR_CODE);
    // Active, FAT16 of more than 65,535 sectors (06h).
    std::string entry = std::string(1, '\x80') + chs(START) + '\x06' + chs(START + TOTAL - 1) + le32(START) + le32(TOTAL);
    mbr.replace(0x1BE, 16, entry);
    mbr.replace(0x1FE, 2, "\x55\xAA");
    patch(image, 0, mbr);
    std::string volume = image.string() + "@@" + std::to_string(START * SECTOR);
    run({"mformat", "-i", volume, "-T", std::to_string(TOTAL), "-h", std::to_string(HEADS), "-s", std::to_string(TRACK),
         "-H", std::to_string(START), "-c", "4", "-r", "32", "-L", "82", "::"},
        dir);
    // DOS's boot code around the BPB mformat wrote; BIOS drive 80h.
    std::string code = read_file(msdos4 / "BOOTSECT.BIN");
    if (code.size() != SECTOR) fail("BOOTSECT.BIN is not one sector");
    patch(image, START * SECTOR, code.substr(0, 0x0B));
    patch(image, START * SECTOR + 0x24, "\x80");
    patch(image, START * SECTOR + 0x3E, code.substr(0x3E));
    // IO.SYS and MSDOS.SYS first in the root, as the boot record wants them.
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"})
        run({"mcopy", "-i", volume, (msdos4 / name).string(), std::string("::") + name}, dir);
    run({"mattrib", "-i", volume, "+s", "+h", "+r", "::IO.SYS", "::MSDOS.SYS"}, dir);
    write_file(dir / "CONFIG.SYS", "FILES=" + std::to_string(c.files) + "\r\nLASTDRIVE=" + c.lastdrive + "\r\n");
    // A batch of its own, so that DOS asks for no date and time.
    write_file(dir / "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
    write_file(dir / "P.COM", std::string(POWEROFF_COM, sizeof POWEROFF_COM - 1));
    for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT", "P.COM"})
        run({"mcopy", "-i", volume, (dir / name).string(), std::string("::") + name}, dir);
    run({"mcopy", "-i", volume, snapshot_com.string(), "::SNAPSHOT.COM"}, dir);
    run({"mmd", "-i", volume, "::DOS"}, dir);
    // A floppy in A:, never read.
    run({"mformat", "-C", "-i", (dir / "A.img").string(), "-f", "1440", "::"}, dir);
    return volume;
}

class Monitor {
public:
    Monitor(const fs::path& socket_path, Clock::time_point deadline)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
        while (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (Clock::now() > deadline) fail("QEMU's monitor did not answer");
            std::this_thread::sleep_for(20ms);
        }
    }
    ~Monitor() { ::close(fd_); }
    void command(const std::string& line)
    {
        std::string s = line + "\n";
        if (::write(fd_, s.data(), s.size()) != ssize_t(s.size())) fail("QEMU's monitor went away");
        // The monitor echoes and answers; take what is there.
        char buf[4096];
        std::this_thread::sleep_for(5ms);
        while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int fd_ = -1;
};

std::vector<std::string> screen(Monitor& monitor, const fs::path& dir)
{
    fs::path file = dir / "screen.bin";
    fs::remove(file);
    monitor.command("pmemsave 0xb8000 4000 \"" + file.string() + "\"");
    std::string cells;
    for (int i = 0; i < 50 && cells.size() < 4000; ++i) {
        std::this_thread::sleep_for(10ms);
        cells = read_file(file);
    }
    std::vector<std::string> rows;
    for (size_t r = 0; r < 25 && cells.size() >= 4000; ++r) {
        std::string row;
        for (size_t col = 0; col < 80; ++col) row += cells[(r * 80 + col) * 2];
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

// Waits for the n-th "C>" prompt, the last line on the screen.
void wait_for_prompt(Monitor& monitor, const fs::path& dir, unsigned n, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        std::vector<std::string> rows = screen(monitor, dir);
        unsigned prompts = 0;
        std::string last;
        for (const std::string& r : rows) {
            if (r.rfind("C>", 0) == 0) ++prompts;
            if (!r.empty()) last = r;
        }
        if (prompts >= n && last == "C>") return;
        std::this_thread::sleep_for(100ms);
    }
    fail("MS-DOS 4.00 in QEMU did not come to its prompt");
}

void type(Monitor& monitor, const std::string& text)
{
    for (char ch : text) {
        std::string key = ch == '\r' ? "ret" : std::string(1, char(std::tolower(static_cast<unsigned char>(ch))));
        monitor.command("sendkey " + key);
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

std::string missing_for_snapshot(const fs::path& msdos4)
{
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM", "BOOTSECT.BIN"})
        if (!fs::is_regular_file(msdos4 / name)) return (msdos4 / name).string() + " is not there";
    for (const char* tool : {"qemu-system-i386", "mformat", "mcopy"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            return std::string(tool) + " is not installed";
    return "";
}

fs::path take_real_snapshot(const fs::path& msdos4, const fs::path& snapshot_com, const RealConfiguration& c,
                            const fs::path& dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string volume = make_disk(msdos4, snapshot_com, c, dir);
    fs::path socket_path = dir / "monitor.sock";
    auto deadline = Clock::now() + 60s;
    pid_t qemu = start({"qemu-system-i386", "-m", "4", "-display", "none", "-no-reboot", "-nic", "none", "-drive",
                        "file=" + (dir / "A.img").string() + ",if=floppy,format=raw", "-drive",
                        "file=" + (dir / "C.img").string() + ",if=ide,format=raw", "-boot", "c", "-device",
                        "isa-debug-exit,iobase=0xf4,iosize=0x04", "-monitor",
                        "unix:" + socket_path.string() + ",server,nowait"},
                       dir / "qemu.log");
    try {
        Monitor monitor(socket_path, deadline);
        wait_for_prompt(monitor, dir, 1, deadline);
        type(monitor, "SNAPSHOT\r");
        wait_for_prompt(monitor, dir, 2, deadline);
        type(monitor, "P\r");
    } catch (...) {
        ::kill(qemu, SIGKILL);
        ::waitpid(qemu, nullptr, 0);
        throw;
    }
    if (finish(qemu, Clock::now() + 20s) != POWERED_OFF) fail("MS-DOS 4.00 in QEMU did not power off");
    fs::path out = dir / "snapshot";
    fs::create_directories(out);
    run({"mcopy", "-i", volume, "::MEMORY.BIN", "::MACHINE.TOM", out.string()}, dir);
    return out;
}

}  // namespace realdos
