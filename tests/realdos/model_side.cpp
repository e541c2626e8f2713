/*
 * Builds the model's machine for a configuration by running dosmachine, then runs the
 * configuration's lines on it and collects what they print. make_model_machine comes first: it
 * creates the directory, writes the disk files into it and then applies the leave commands.
 * run_on_model works on two copies of that directory, so the original stays as it was made, and
 * the Linux program and the .COM file cannot see each other's changes. Within one copy the runs
 * follow each other, so a later run sees what an earlier one changed.
 */
#include "tests/realdos/model_side.h"

#include <stdexcept>

namespace realdos {

namespace {

// The program typed and the rest of the line, which reaches it as its
// command line: one argument of the Linux program and of dosmachine run.
std::pair<std::string, std::vector<std::string>> split_line(const std::string& line)
{
    size_t blank = line.find(' ');
    std::string program = line.substr(0, blank);
    std::vector<std::string> tail;
    // The tail stays one argument, inner blanks included: "PROG A B" gives PROG and "A B". A line
    // that ends at its first blank gives no argument at all.
    if (blank != std::string::npos && blank + 1 < line.size()) tail.push_back(line.substr(blank + 1));
    return {program, tail};
}

std::string lower(std::string s)
{
    // The cast matters: tolower is undefined for a negative char.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string com_file(const std::string& name)
{
    std::string dos = name.substr(0, 8);
    for (char& c : dos) c = char(std::toupper(static_cast<unsigned char>(c)));
    return dos + ".COM";
}

void make_model_machine(const Configuration& c, const fs::path& dir, const fs::path& bin)
{
    std::string dosmachine = (bin / "dosmachine").string();
    // Hard disks are listed only when the machine does not boot from A. Two floppies, boot C and
    // one hard disk give "A,B,C".
    std::string drives = std::string(c.floppies == 2 ? "A,B" : "A") + (c.boot == 'A' ? "" : c.hard_disks == 2 ? ",C,D" : ",C");
    std::vector<std::string> argv = {dosmachine, "new", dir.string(), "--dos", "4.00", "--files",
                                     std::to_string(c.files), "--lastdrive", std::string(1, c.lastdrive),
                                     "--drives", drives};
    argv.insert(argv.end(), c.model_new.begin(), c.model_new.end());
    must_run(argv);
    for (const DiskFile& f : c.disk_files) {
        fs::path host = dir / ("drive_" + lower(f.dos_path.substr(0, 1)));
        // Skips the drive letter, colon and backslash: C:\TOOLS\X.TXT is written to
        // drive_c/TOOLS/X.TXT. The path must have at least three characters, or substr throws.
        std::string rest = f.dos_path.substr(3);
        for (char& ch : rest)
            if (ch == '\\') ch = '/';
        fs::create_directories((host / rest).parent_path());
        write_file(host / rest, f.text);
    }
    // Run after the files are written, in the order given; must_run stops at the first one that
    // fails.
    for (const auto& leave : c.model_leave) {
        std::vector<std::string> l = {dosmachine, "leave", dir.string()};
        l.insert(l.end(), leave.begin(), leave.end());
        must_run(l);
    }
}

std::string shell_dos_path(const Configuration& c, const std::string& program)
{
    if (!c.through_path) return "";
    return std::string(1, c.home()) + ":\\" + (c.program_dir.empty() ? "" : c.program_dir + "\\") + com_file(program);
}

std::vector<ModelRun> run_on_model(const Configuration& c, const fs::path& machine, const fs::path& scratch,
                                   const fs::path& bin)
{
    const std::vector<Run>& runs = c.runs;
    fs::path host = scratch / "host", emulated = scratch / "emulated";
    fs::create_directories(scratch);
    for (const fs::path& copy : {host, emulated}) {
        // Removed first, so that nothing from an earlier use of scratch mixes with the new copy.
        fs::remove_all(copy);
        fs::copy(machine, copy, fs::copy_options::recursive);
    }
    std::vector<ModelRun> results;
    for (const Run& run : runs) {
        auto [program, tail] = split_line(run.line);
        if (run.real_only) {
            // An empty entry keeps results[i] matched to runs[i].
            results.push_back({});
            continue;
        }
        std::vector<std::string> h = {(bin / lower(program)).string()};
        h.insert(h.end(), tail.begin(), tail.end());
        std::vector<std::string> e = {(bin / "dosmachine").string(), "run", "--machine", emulated.string()};
        std::vector<std::string> environment = {"DOSINT_MACHINE=" + host.string()};
        // Both sides get the same path or neither does. For the .COM, --as has to stand before the
        // file name, since what follows that name is the program's command line.
        if (std::string as = shell_dos_path(c, program); !as.empty()) {
            e.insert(e.end(), {"--as", as});
            environment.push_back("DOSINT_AS=" + as);
        }
        e.push_back((bin / com_file(program)).string());
        e.insert(e.end(), tail.begin(), tail.end());
        // The braces fix the order: the Linux program runs first. A status other than 0 is
        // returned in the Outcome, not thrown.
        results.push_back({run_command(h, environment), run_command(e)});
    }
    return results;
}

}  // namespace realdos
