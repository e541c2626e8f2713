#include "tests/realdos/session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "model/versions.h"
#include "tests/realdos/disks.h"
#include "tests/realdos/qemu.h"

namespace realdos {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto BOOT_LIMIT = 30s, PROMPT_LIMIT = 30s, POWER_OFF_LIMIT = 30s;
// FreeDOS's kernel sometimes stays a long while in its search for disks at
// boot (InitDisk) on a loaded host: boots of 80 s were seen, where others
// take 15.
constexpr auto FREEDOS_BOOT_LIMIT = 150s;
const std::string STATUS_LINE = "if errorlevel 1 echo 1";

FileSystem file_system(const model::Geometry& g)
{
    return {g.total_sectors, g.sectors_per_cluster, g.root_entries, g.fat_sectors};
}

fs::path image(const fs::path& dir, char drive) { return dir / (std::string(1, drive) + ".img"); }

std::string dos_name(const Configuration& c) { return c.dos == Dos::freedos ? "FreeDOS" : "MS-DOS 4.00"; }

// FreeDOS's shell is named, as its kernel looks for none: FreeCom, kept
// resident (/P) with an environment of 512 bytes.
std::string config_sys(const Configuration& c)
{
    std::string sys = "FILES=" + std::to_string(c.files) + "\r\nLASTDRIVE=" + std::string(1, c.lastdrive) + "\r\n";
    for (const std::string& line : c.config_lines) sys += line + "\r\n";
    if (c.dos == Dos::freedos) sys += "SHELL=A:\\COMMAND.COM A:\\ /E:512 /P\r\n";
    if (!c.version.empty()) sys += "VERSION=" + c.version + "\r\n";
    return sys;
}

std::string path_line(const Configuration& c) { return "PATH " + std::string(1, c.home()) + ":" + c.path; }

// AUTOEXEC.BAT's lines after PROMPT: PATH, then the configuration's own
// lines, which the shell runs with the environment complete (as the model's
// --resident programs are started), and the home drive made current when
// it is not the boot drive. The boot is over once the last has run.
std::vector<std::string> batch_lines(const Configuration& c)
{
    std::vector<std::string> lines = {path_line(c)};
    lines.insert(lines.end(), c.autoexec_lines.begin(), c.autoexec_lines.end());
    if (c.home() != c.boot) lines.push_back(std::string(1, c.home()) + ":");
    return lines;
}

std::string last_batch_line(const Configuration& c) { return batch_lines(c).back(); }

std::string autoexec_bat(const Configuration& c)
{
    std::string bat = c.prompt.empty() ? "" : "PROMPT " + c.prompt + "\r\n";
    for (const std::string& line : batch_lines(c)) bat += line + "\r\n";
    return bat;
}

// The row of AUTOEXEC.BAT's last line as the shell echoes it, behind the
// prompt of the boot drive's root: a prompt seen before it (DOS's own "C>"
// while the batch runs) is not yet the end of the boot.
std::string last_batch_row(const Configuration& c)
{
    std::string drive(1, c.boot);
    if (c.prompt.empty()) return drive + ">" + last_batch_line(c);
    if (c.prompt == "$P$G") return drive + ":\\>" + last_batch_line(c);
    throw RealDosError("the harness reads no prompt but DOS's own and $P$G, not " + c.prompt);
}

// The volumes of the configuration's drives, made and filled.
std::vector<Volume> make_disks(const Configuration& c, const fs::path& dir, const RealDosSetup& s)
{
    DosFiles dos{s.msdos4};
    const bool freedos = c.dos == Dos::freedos;
    // The model's 4.00 has these disks: the same file systems here.
    const model::Plan plan = *model::laid_out_version(4, 0)->plan;
    std::vector<Volume> volumes = {freedos ? copy_floppy(s.freedos, image(dir, 'A'))
                                           : make_floppy(image(dir, 'A'), c.boot == 'A' ? &dos : nullptr)};
    for (unsigned i = 0; i < c.hard_disks; ++i)
        volumes.push_back(make_hard_disk(image(dir, char('C' + i)), file_system(i == 0 ? plan.first_disk : plan.other_disk),
                                         i == 0 && c.boot == 'C' ? &dos : nullptr));
    const Volume& boot = volumes[c.boot == 'A' ? 0 : 1];
    copy_in_text(boot, config_sys(c), "CONFIG.SYS", dir);
    copy_in_text(boot, autoexec_bat(c), "AUTOEXEC.BAT", dir);
    if (c.floppies == 2) make_floppy(image(dir, 'B'), nullptr);
    const Volume& home = volumes[c.home() == 'A' ? 0 : 1];
    // Each directory of a path on the home drive, those not there yet.
    auto make_directories = [&](const std::string& path) {
        std::string deep;
        for (char ch : path + "\\") {
            if (ch == '\\' && !exists(home, deep)) make_directory(home, deep);
            deep += ch;
        }
        return deep;
    };
    std::string programs = c.program_dir.empty() ? "" : make_directories(c.program_dir);
    for (const auto& entry : fs::directory_iterator(s.programs))
        if (entry.path().extension() == ".COM") copy_in(home, entry.path(), programs + entry.path().filename().string());
    copy_in(home, s.tools / "POWEROFF.COM", "POWEROFF.COM");
    if (!freedos)
        for (const char* tool : {"SUBST.EXE", "JOIN.EXE"}) copy_in(home, s.msdos4 / tool, tool);
    for (const std::string& file : c.dos_files) {
        if (!fs::is_regular_file(s.msdos4 / file)) throw RealDosError(c.name + " needs " + file + ", which " + s.msdos4.string() + " does not hold");
        copy_in(boot, s.msdos4 / file, file);
    }
    copy_in(home, s.tools / "KEEPOPEN.COM", make_directories(KEEPOPEN_DIR) + "KEEPOPEN.COM");
    if (c.keepopen_in_root) copy_in(home, s.tools / "KEEPOPEN.COM", "KEEPOPEN.COM");
    if (!c.snapshot_dir.empty()) make_directory(home, c.snapshot_dir);
    auto volume_of = [&](const std::string& dos_path) -> const Volume& {
        return volumes.at(dos_path[0] == 'A' ? 0 : size_t(dos_path[0] - 'C' + 1));
    };
    for (const std::string& d : c.directories) make_directory(volume_of(d), d.substr(3));
    for (const DiskFile& f : c.disk_files) copy_in_text(volume_of(f.dos_path), f.text, f.dos_path.substr(3), dir);
    return volumes;
}

// The rows between the line typed and the blank row COMMAND.COM writes
// before its next prompt.
std::string rows_written(const Screen& s, const std::string& typed)
{
    int first = 0;
    while (first < s.cursor_row && s.rows[size_t(first)] != typed) ++first;
    int last = s.cursor_row;
    if (last > first + 1 && s.rows[size_t(last - 1)].empty()) --last;
    // DOS's request for a diskette is a row of its own between blank ones.
    std::vector<bool> dos_own(s.rows.size(), false);
    for (int r = first + 1; r < last; ++r)
        if (s.rows[size_t(r)].find(DISKETTE_REQUEST) != std::string::npos) {
            dos_own[size_t(r)] = true;
            for (int side : {r - 1, r + 1})
                if (side > first && side < last && s.rows[size_t(side)].empty()) dos_own[size_t(side)] = true;
        }
    std::string text;
    for (int r = first + 1; r < last; ++r)
        if (!dos_own[size_t(r)]) text += s.rows[size_t(r)] + "\n";
    return text;
}

// Types as a person does: a few keys at a time, each group only once the
// shell has echoed the last, so that neither QEMU's keyboard queue (16 bytes
// of scan codes) nor the BIOS's buffer (15 keys) overflows while DOS is busy.
class Typist {
public:
    Typist(Qemu& q, const Screen& booted) : q_(q), prompt_(booted.rows[size_t(booted.cursor_row)]) {}

    // Types a line at a cleared screen and waits for the prompt after it.
    Screen line(const std::string& text)
    {
        echoed("cls");
        q_.type("\r");
        Screen cleared = q_.wait_for_clear_screen(PROMPT_LIMIT);
        prompt_ = cleared.rows[size_t(cleared.cursor_row)];
        return more(text);
    }
    // Types a line below what is on the screen.
    Screen more(const std::string& text)
    {
        echoed(text);
        q_.type("\r");
        Screen s = q_.wait_for_prompt(prompt_ + text, PROMPT_LIMIT, DISKETTE_REQUEST);
        typed_after_ = prompt_ + text;
        prompt_ = s.rows[size_t(s.cursor_row)];   // CD changes it
        return s;
    }
    // Types text after the prompt, without Enter.
    void echoed(const std::string& text)
    {
        for (size_t done = 0; done < text.size();) {
            size_t n = 0;
            for (unsigned bytes = 0; done + n < text.size(); ++n) {
                bytes += Qemu::scan_code_bytes(text[done + n]);
                if (bytes > KEYBOARD_QUEUE) break;
            }
            q_.type(text.substr(done, n));
            done += n;
            wait_for_echo(prompt_ + text.substr(0, done));
        }
    }
    // The row of the line typed last, prompt included.
    const std::string& typed() const { return typed_after_; }

private:
    // The keyboard controller's queue holds 16 bytes and drops what comes
    // when it is full; a guest slowed by a loaded host may not have emptied
    // it when the next keys come, so half of it is typed before each echo.
    static constexpr unsigned KEYBOARD_QUEUE = 8;

    void wait_for_echo(const std::string& row)
    {
        auto deadline = Clock::now() + PROMPT_LIMIT;
        for (;;) {
            Screen s = q_.screen();
            // The screen keeps no trailing blanks; the cursor stands after them.
            std::string shown = row.substr(0, row.find_last_not_of(' ') + 1);
            if (s.rows[size_t(s.cursor_row)] == shown && s.cursor_column == int(row.size())) return;
            if (Clock::now() > deadline) {
                write_file(q_.dir() / "screen.txt", s.text());
                throw RealDosError("the shell did not echo \"" + row + "\" within 30 s (the screen is in " +
                                   (q_.dir() / "screen.txt").string() + ")");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Qemu& q_;
    std::string prompt_, typed_after_;
};

std::string environment_or(const char* name, const std::string& otherwise)
{
    const char* v = std::getenv(name);
    return v && *v ? v : otherwise;
}

bool on_path(const std::string& program)
{
    std::string path = environment_or("PATH", "");
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        if (end > start && access((path.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

FoundSetup find_real_dos(const fs::path& programs)
{
    FoundSetup found;
    fs::path msdos4 = environment_or("DOSINT_MSDOS4", REALDOS_MSDOS4_DIR);
    std::string missing = DosFiles::missing(msdos4);
    if (!missing.empty()) {
        found.skipped = "MS-DOS 4.00 is not in " + msdos4.string() + " (no " + missing + "): real-DOS tier skipped";
        return found;
    }
    std::string qemu;
    for (const char* program : {"qemu-system-i386", "qemu-system-x86_64"})
        if (qemu.empty() && on_path(program)) qemu = program;
    if (qemu.empty())
        found.failure = "neither qemu-system-i386 nor qemu-system-x86_64 is installed (scripts/setup.sh installs "
                        "qemu-system-x86)";
    fs::path freedos = fs::path(environment_or("DOSINT_FREEDOS", REALDOS_FREEDOS_DIR)) / "FREEDOS.IMG";
    if (!fs::is_regular_file(freedos)) {
        found.freedos_skipped = "FreeDOS is not in " + freedos.parent_path().string() + " (no FREEDOS.IMG): its configurations skipped";
        freedos.clear();
    }
    found.setup = {msdos4, programs, REALDOS_TOOLS_DIR, freedos, qemu, environment_or("REALDOS_CPU", "")};
    return found;
}

fs::path make_scratch_directory()
{
    char templ[] = "/tmp/dosint-realdos-XXXXXX";
    if (!mkdtemp(templ)) throw RealDosError("cannot make a temporary directory");
    return templ;
}

Volume home_volume(const Configuration& c, const fs::path& dir)
{
    return c.home() == 'A' ? Volume{image(dir, 'A'), 0} : Volume{image(dir, 'C'), 63 * 512};
}

RealSession run_on_real_dos(const Configuration& c, const fs::path& dir, const RealDosSetup& s)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<Volume> volumes = make_disks(c, dir, s);
    Disks disks{.floppy = image(dir, 'A'), .boot_from_floppy = c.boot == 'A'};
    for (unsigned i = 0; i < c.hard_disks; ++i) disks.hard_disks.push_back(image(dir, char('C' + i)));
    if (c.floppies == 2) disks.second_floppy = image(dir, 'B');

    RealSession session;
    auto start = Clock::now();
    {
        Qemu q(dir, disks, s.qemu, s.cpu);
        Screen booted;
        try {
            booted = q.wait_for_boot(last_batch_row(c), c.dos == Dos::freedos ? FREEDOS_BOOT_LIMIT : BOOT_LIMIT);
        } catch (const RealDosError& e) {
            throw RealDosError(dos_name(c) + " did not boot from " + c.boot + ": " + e.what());
        }
        Typist typist(q, booted);
        for (const std::string& line : c.setup) {
            Screen after = typist.line(line);
            std::string written = rows_written(after, typist.typed());
            if (!written.empty()) throw RealDosError("\"" + line + "\" answered: " + written.substr(0, written.find('\n')));
        }
        // A shell started from the shell says whose it is before its prompt.
        for (unsigned i = 0; i < c.shells; ++i) {
            Screen after = typist.line("command");
            std::string written = rows_written(after, typist.typed());
            if (written.find("MS-DOS") == std::string::npos)
                throw RealDosError("\"command\" did not start a shell: " + written.substr(0, written.find('\n')));
        }
        std::string drive(1, c.home());
        typist.line(c.snapshot_dir.empty() ? "snapshot" : "snapshot " + drive + ":\\" + c.snapshot_dir);
        for (const Run& run : c.runs) {
            std::string line = run.line;
            if (run.channel == Channel::file) line += " > " + drive + ":\\" + run.id + ".OUT";
            RealRun r;
            Screen after = typist.line(line);
            r.screen = rows_written(after, typist.typed());
            Screen status = typist.more(STATUS_LINE);
            std::string answer = rows_written(status, typist.typed());
            r.status = answer == "1\n" ? 1 : answer.empty() ? 0 : -1;
            session.runs.push_back(r);
        }
        typist.echoed("poweroff");
        q.type("\r");
        int status = q.wait_for_exit(POWER_OFF_LIMIT);
        if (status != POWERED_OFF)
            throw RealDosError("QEMU ended with status " + std::to_string(status) + " instead of POWEROFF.COM's " +
                               std::to_string(POWERED_OFF));
    }
    session.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Volume boot = home_volume(c, dir);
    // Kept beside the disks for whoever looks into a difference.
    fs::create_directories(dir / "real");
    for (size_t i = 0; i < c.runs.size(); ++i) {
        if (c.runs[i].channel == Channel::file) session.runs[i].out = copy_out(boot, c.runs[i].id + ".OUT");
        write_file(dir / "real" / (c.runs[i].id + ".txt"),
                   c.runs[i].line + "\n--- standard output\n" + session.runs[i].out + "--- screen\n" +
                       session.runs[i].screen + "--- status " + std::to_string(session.runs[i].status) + "\n");
    }
    session.snapshot = dir / "snapshot";
    fs::create_directories(session.snapshot);
    for (const char* name : {"MEMORY.BIN", "MACHINE.TOM"})
        copy_out_to(boot, (c.snapshot_dir.empty() ? "" : c.snapshot_dir + "/") + name, session.snapshot / name);
    return session;
}

}  // namespace realdos
