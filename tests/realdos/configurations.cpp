#include "tests/realdos/configurations.h"

namespace realdos {

namespace {

Run file(const std::string& id, const std::string& line) { return {id, line, Channel::file}; }
Run screen(const std::string& id, const std::string& line) { return {id, line, Channel::screen}; }
Run real_only(const std::string& id, const std::string& line, Channel channel = Channel::screen)
{
    return {id, line, channel, true};
}

// The reports that read DOS's tables and change nothing.
std::vector<Run> reports(const std::string& prefix)
{
    return {file(prefix + "fc", "filecount"), screen(prefix + "ol", "openlist"), screen(prefix + "st", "systab"),
            file(prefix + "cd", "curdirs"), file(prefix + "dg", "diskgeom"), screen(prefix + "hm", "handlemax 30")};
}

std::vector<Run> operator+(std::vector<Run> a, const std::vector<Run>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// DOS's function 60h on names of every kind, typed as a person types them.
std::vector<Run> qualify_names()
{
    return {file("qrel", "qualify foo.txt"),     file("qsub", "qualify sub\\file.dat"),
            file("qdrv", "qualify c:foo"),        file("qdot", "qualify .\\foo"),
            file("qup", "qualify ..\\x"),         file("qupup", "qualify c:\\dos\\..\\readme.text"),
            file("qdots", "qualify c:\\a\\.\\b\\..\\c"), file("qroot", "qualify .."),
            file("qcon", "qualify con"),          file("qcontx", "qualify con.txt"),
            file("qdev", "qualify c:\\dev\\prn"), file("qlpt", "qualify lpt1"),
            file("qnul", "qualify nul"),          file("qdirdev", "qualify c:\\dos\\aux"),
            file("qclock", "qualify clock$"),     file("qstar", "qualify a*.b*"),
            file("qlong", "qualify c:\\longname.extension"), file("qempty", "qualify \"\""),
            file("qbare", "qualify c:"),          file("qnodrv", "qualify q:foo"),
            file("qwild", "qualify c:\\*\\x"),    file("qtwo", "qualify a.b.c"),
            file("qplus", "qualify foo+bar"),     file("qspace", "qualify \"my file.txt\""),
            file("quse", "qualify")};
}

std::vector<Configuration> all()
{
    std::vector<Configuration> c;
    // Booted from C: with the defaults a user sets; drive A: is never read
    // before diskgeom asks DOS for it.
    c.push_back({.name = "files30_lastdrive_e",
                 .runs = std::vector<Run>{file("dgfirst", "diskgeom")} + reports("") +
                         std::vector<Run>{file("hmnone", "handlemax"), file("hm20", "handlemax 20"),
                                          screen("hm21", "handlemax 21"), screen("hm31", "handlemax 31"),
                                          file("ufc", "unitflag c"), file("ufuse", "unitflag"),
                                          file("ukuse", "unitkill")} +
                         qualify_names()});
    // The largest tables: 255 files and 26 drive letters; a drive switched
    // off and on again.
    c.push_back({.name = "files255_lastdrive_z", .files = 255, .lastdrive = 'Z',
                 .runs = reports("") +
                         std::vector<Run>{screen("hm100", "handlemax 100"), screen("hm255", "handlemax 255"),
                                          screen("hm256", "handlemax 256"), file("ufa", "unitflag a"),
                                          file("uka", "unitkill a"), file("ufkilled", "unitflag a"),
                                          file("cdkilled", "curdirs"), file("qkilled", "qualify a:foo"),
                                          file("dgkilled", "diskgeom"), file("ufphys", "unitflag a phys"),
                                          file("qback", "qualify a:foo"), file("ufz", "unitflag z"),
                                          file("ufnum", "unitflag 25"), file("ufover", "unitflag 26")}});
    // Booted from the floppy, with no hard disk.
    c.push_back({.name = "floppy_boot", .boot = 'A', .hard_disks = 0,
                 .runs = reports("") + std::vector<Run>{file("qa", "qualify foo.txt"), file("ufa", "unitflag a"),
                                                        file("ufb", "unitflag b")}});
    // Two floppy drives, each with a disk never read: B: is a drive of its
    // own, in both of diskgeom's listings.
    c.push_back({.name = "two_floppies", .floppies = 2,
                 .runs = std::vector<Run>{file("dgfirst", "diskgeom")} + reports("") +
                         std::vector<Run>{file("ufb", "unitflag b"), file("qb", "qualify b:foo")}});
    // A SUBST drive made by DOS's own SUBST.
    c.push_back({.name = "subst", .directories = {"C:\\WORK"}, .setup = {"subst e: c:\\work"}, .model_new = {"--subst", "E=C:\\WORK"},
                 .runs = reports("") + std::vector<Run>{file("ufe", "unitflag e"), file("qe", "qualify e:notes.txt"),
                                                        file("qeroot", "qualify e:\\x\\..\\y"),
                                                        file("qeup", "qualify e:.."), file("qwork", "qualify c:\\work\\z")}});
    // A second hard disk joined to a directory of C: by DOS's own JOIN.
    c.push_back({.name = "join", .hard_disks = 2, .setup = {"join d: c:\\ddrive"}, .model_new = {"--join", "D=C:\\DDRIVE"},
                 .runs = reports("") + std::vector<Run>{file("ufd", "unitflag d"), file("qin", "qualify c:\\ddrive\\x"),
                                                        file("qd", "qualify d:x"), file("qdd", "qualify c:\\ddrive")}});
    // The programs in a directory of their own, found through PATH from the
    // root: the shell writes C:\TOOLS\DOSINT\NAME.COM after the
    // environment, a paragraph more than C:\NAME.COM, and the PSP lands
    // higher.
    c.push_back({.name = "found_through_path", .path = "\\TOOLS\\DOSINT", .program_dir = "TOOLS\\DOSINT",
                 .through_path = true,
                 .runs = reports("") + std::vector<Run>{file("ufc", "unitflag c"), file("qrel", "qualify foo.txt")}});
    // The same directory made current, where the shell finds them first.
    c.push_back({.name = "found_in_current_directory", .path = "\\TOOLS\\DOSINT;C:\\",
                 .program_dir = "TOOLS\\DOSINT", .setup = {"cd \\tools\\dosint"},
                 .model_new = {"--cd", "C=\\TOOLS\\DOSINT"},
                 .runs = reports("") + std::vector<Run>{file("qrel", "qualify foo.txt")}});
    // A current directory below the root, the programs found through PATH
    // in the root.
    c.push_back({.name = "current_directory", .through_path = true, .directories = {"C:\\WORK"}, .setup = {"cd \\work"}, .model_new = {"--cd", "C=\\WORK"},
                 .runs = reports("") + std::vector<Run>{file("qrel", "qualify foo"), file("qup", "qualify ..\\foo"),
                                                        file("qroot", "qualify \\foo"), file("qc", "qualify c:foo"),
                                                        file("qdot", "qualify ."), file("qupup", "qualify ..\\..")}});
    // A file left open by a resident program whose memory another program
    // freed: its entry keeps the gone PSP as owner; systab releases it.
    std::string keepopen = std::string("\\") + KEEPOPEN_DIR + "\\keepopen";
    c.push_back({.name = "leaked_file", .disk_files = {{"C:\\LEAKED.TMP", "Left open by a resident program.\r\n"}},
                 .setup = {keepopen + " c:\\leaked.tmp", keepopen + " /f"}, .model_leave = {{"leaked", "C:\\LEAKED.TMP"}},
                 .runs = std::vector<Run>{screen("st", "systab"), screen("stagain", "systab")} + reports("l")});
    // A machine as people have them: a RAM drive (D:), a second letter for
    // the floppy drive (E:), ANSI.SYS, SHARE loaded by INSTALL= (its parent
    // SYSINIT), and a resident program started from AUTOEXEC.BAT with its
    // output redirected: the shell owns that file's entry, whose one count
    // is the program's handle 1. systab keeps the entry, and a file opened
    // afterwards takes another one.
    c.push_back({.name = "drivers_and_resident_output",
                 .disk_files = {{"C:\\DATA.TMP", ""},
                                {"C:\\OTHER.TMP", "Opened after systab.\r\n"}},
                 .model_new = {"--device", "ramdrive:64", "--device", "driver:A", "--device", "ansi", "--install",
                               "C:\\SHARE.EXE", "--resident", "keepopen c:\\data.tmp >c:\\tsr.log"},
                 .config_lines = {"DEVICE=C:\\RAMDRIVE.SYS 64", "DEVICE=C:\\DRIVER.SYS /D:0", "DEVICE=C:\\ANSI.SYS",
                                  "INSTALL=C:\\SHARE.EXE"},
                 .dos_files = {"RAMDRIVE.SYS", "DRIVER.SYS", "ANSI.SYS", "SHARE.EXE"},
                 .autoexec_lines = {"keepopen c:\\data.tmp >c:\\tsr.log"}, .keepopen_in_root = true,
                 // diskgeom first, on the tables as the snapshot has them: turning
                 // to E:, DOS asks for the diskette, which the harness answers;
                 // DOS then builds E:'s never accessed block from the disk (a
                 // 1.44 MB floppy) before function 32h answers.
                 .runs = std::vector<Run>{file("rdg", "diskgeom"), screen("st", "systab"), screen("stagain", "systab"),
                                          file("rfc", "filecount"),
                                          screen("rol", "openlist"), screen("rst", "systab"), file("rcd", "curdirs"),
                                          screen("rhm", "handlemax 30"), file("qd", "qualify d:x"),
                                          file("qe", "qualify e:x"), file("ufd", "unitflag d"), file("ufe", "unitflag e"),
                                          real_only("ko", keepopen + " c:\\other.tmp"), real_only("stother", "systab")}});
    // What a resident program took, as a user sees it: a snapshot typed at
    // the prompt, KEEPOPEN left resident with a file open, a snapshot.
    c.push_back({.name = "resident_between_snapshots",
                 .disk_files = {{"C:\\RES.DAT", "Kept open by a resident program.\r\n"}},
                 .directories = {"C:\\RESBEF", "C:\\RESAFT"},
                 .model_made = false,
                 .runs = {real_only("sbef", "snapshot c:\\resbef"), real_only("ko", keepopen + " c:\\res.dat"),
                          real_only("saft", "snapshot c:\\resaft")}});
    // A resident program started from AUTOEXEC.BAT holding a file of its
    // own, its output thrown away: NUL's entry is the shell's, one count,
    // the program's handle 1.
    c.push_back({.name = "resident_output_to_nul", .disk_files = {{"C:\\DATA.TMP", ""}},
                 .model_new = {"--resident", "keepopen c:\\data.tmp >nul"},
                 .autoexec_lines = {"keepopen c:\\data.tmp >nul"}, .keepopen_in_root = true,
                 .runs = std::vector<Run>{screen("st", "systab"), screen("stagain", "systab")} + reports("n")});
    // COMMAND typed twice at the prompt, the programs typed in the third
    // shell, which is its own parent: every report reads the tables from it.
    c.push_back({.name = "nested_shells", .shells = 2, .model_new = {"--nested-shells", "2"},
                 .runs = reports("") + std::vector<Run>{file("qrel", "qualify foo.txt"), file("ufc", "unitflag c")}});
    return c;
}

}  // namespace

const std::vector<Configuration>& configurations()
{
    static const std::vector<Configuration> c = all();
    return c;
}

void PrintTo(const Configuration& c, std::ostream* os) { *os << c.name; }

const std::vector<Configuration>& freedos_configurations()
{
    // Booted from its floppy, the programs and the snapshot on C:, current
    // at the prompt; every program typed, a drive letter switched off and
    // on, and names of every kind qualified.
    auto freedos = [](const std::string& name, const std::string& version) {
        return Configuration{
            .name = name, .dos = Dos::freedos, .version = version, .boot = 'A',
            .runs = reports("") +
                    std::vector<Run>{file("hmnone", "handlemax"), screen("hm255", "handlemax 255"),
                                     file("ufc", "unitflag c"), file("ufa", "unitflag a"), file("ufuse", "unitflag"),
                                     file("ukd", "unitkill d"), file("ufkilled", "unitflag d"),
                                     file("cdkilled", "curdirs"), file("ufphys", "unitflag d phys"),
                                     file("qrel", "qualify foo.txt"), file("qupup", "qualify c:\\dos\\..\\readme.text"),
                                     file("qa", "qualify a:foo"), file("qcon", "qualify con"),
                                     file("qnodrv", "qualify q:foo"), file("quse", "qualify")}};
    };
    static const std::vector<Configuration> c = {freedos("freedos_7_10", ""), freedos("freedos_6_22", "6.22")};
    return c;
}

const std::vector<Configuration>& compared_configurations()
{
    auto compared = [](const std::string& name, unsigned files, char lastdrive, char boot, unsigned hard_disks) {
        std::string drive(1, boot);
        return Configuration{.name = name, .files = files, .lastdrive = lastdrive, .boot = boot,
                             .hard_disks = hard_disks, .prompt = "", .path = "\\DOS", .snapshot_dir = "",
                             .directories = {drive + ":\\DOS"}};
    };
    // A RAM drive, a second letter for the floppy drive, ANSI.SYS and SHARE
    // loaded by INSTALL=, as dosmachine new's --device and --install make them.
    auto drivers = [&] {
        Configuration c = compared("DRIVERS_AND_INSTALL", 30, 'E', 'C', 1);
        c.config_lines = {"DEVICE=C:\\RAMDRIVE.SYS 64", "DEVICE=C:\\DRIVER.SYS /D:0", "DEVICE=C:\\ANSI.SYS",
                          "INSTALL=C:\\SHARE.EXE"};
        c.dos_files = {"RAMDRIVE.SYS", "DRIVER.SYS", "ANSI.SYS", "SHARE.EXE"};
        c.model_new = {"--device", "ramdrive:64", "--device", "driver:A", "--device", "ansi", "--install", "C:\\SHARE.EXE"};
        return c;
    };
    auto devices_only = [&] {
        Configuration c = compared("DEVICES_ONLY", 30, 'E', 'C', 1);
        c.config_lines = {"DEVICE=C:\\RAMDRIVE.SYS 64", "DEVICE=C:\\DRIVER.SYS /D:0", "DEVICE=C:\\ANSI.SYS"};
        c.dos_files = {"RAMDRIVE.SYS", "DRIVER.SYS", "ANSI.SYS"};
        c.model_new = {"--device", "ramdrive:64", "--device", "driver:A", "--device", "ansi"};
        return c;
    };
    // A resident program started from AUTOEXEC.BAT that holds a file of its
    // own open (its handle 5, its entry) and its output redirected to a file
    // or to NUL (its handle 1, the shell's entry), as --resident makes it.
    auto resident = [&](const std::string& name, const std::string& line) {
        Configuration c = compared(name, 30, 'E', 'C', 1);
        c.disk_files = {{"C:\\DATA.TMP", ""}};
        c.autoexec_lines = {line};
        c.keepopen_in_root = true;
        c.model_new = {"--resident", line};
        return c;
    };
    // COMMAND typed twice at the prompt: the snapshot is taken in the third
    // shell.
    auto nested = [&] {
        Configuration c = compared("NESTED_SHELLS", 30, 'E', 'C', 1);
        c.shells = 2;
        c.model_new = {"--nested-shells", "2"};
        return c;
    };
    // The machine as people have it: the drivers, SHARE and the resident
    // program with its own file and its output in another.
    auto drivers_and_resident = [&] {
        Configuration c = drivers();
        c.name = "DRIVERS_AND_RESIDENT_OUTPUT";
        Configuration r = resident("", "KEEPOPEN C:\\DATA.TMP >C:\\TSR.LOG");
        c.disk_files = r.disk_files;
        c.autoexec_lines = r.autoexec_lines;
        c.keepopen_in_root = true;
        c.model_new.insert(c.model_new.end(), r.model_new.begin(), r.model_new.end());
        return c;
    };
    // Booted from C:, the floppy in A: never read; from that floppy with no
    // hard disk; and from C: with a second hard disk D: that nothing reads.
    static const std::vector<Configuration> c = {compared("FILES_30_LASTDRIVE_E", 30, 'E', 'C', 1),
                                                 compared("FILES_255_LASTDRIVE_Z", 255, 'Z', 'C', 1),
                                                 compared("FILES_30_LASTDRIVE_E_FROM_A", 30, 'E', 'A', 0),
                                                 compared("FILES_30_LASTDRIVE_E_TWO_DISKS", 30, 'E', 'C', 2),
                                                 drivers(), devices_only(),
                                                 resident("RESIDENT_OUTPUT_TO_FILE", "KEEPOPEN C:\\DATA.TMP >C:\\TSR.LOG"),
                                                 resident("RESIDENT_OUTPUT_TO_NUL", "KEEPOPEN C:\\DATA.TMP >NUL"),
                                                 nested(), drivers_and_resident()};
    return c;
}

}  // namespace realdos
