// Disk images for the real-DOS runs, made with Debian's mtools from the files
// of MS-DOS 4.00 read where they lie (the msdos4 directory): a 1.44 MB boot
// floppy and FAT16 hard disks behind a master boot record of our own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace realdos {

namespace fs = std::filesystem;

// The FAT file system of a disk, as its BIOS parameter block gives it.
struct FileSystem {
    uint32_t total_sectors;
    uint8_t sectors_per_cluster;
    uint16_t root_entries;
    uint16_t fat_sectors;
};

// A FAT file system in an image file, at a byte offset (a partition).
struct Volume {
    fs::path image;
    uint64_t offset = 0;
    std::string mtools() const;   // the -i argument of mtools
};

// The files of MS-DOS 4.00 a boot needs, and SUBST.EXE and JOIN.EXE.
struct DosFiles {
    fs::path dir;
    // The directory given, or "" with the name of the first file missing.
    static std::string missing(const fs::path& dir);
};

// A 1.44 MB floppy; with dos, DOS's boot record and system files on it.
Volume make_floppy(const fs::path& image, const DosFiles* dos);
// A copy of a 1.44 MB boot floppy, to be written on.
Volume copy_floppy(const fs::path& from, const fs::path& image);
// A hard disk of 16 heads and 63 sectors per track holding one primary
// partition from sector 63 with the file system given, active and with
// DOS's boot record and system files when dos is given.
Volume make_hard_disk(const fs::path& image, const FileSystem& fs, const DosFiles* dos);

void copy_in(const Volume& v, const fs::path& file, const std::string& dos_name);
void copy_in_text(const Volume& v, const std::string& text, const std::string& dos_name, const fs::path& scratch);
void make_directory(const Volume& v, const std::string& dos_path);
// A file's bytes; throws when it is not there.
std::string copy_out(const Volume& v, const std::string& dos_path);
void copy_out_to(const Volume& v, const std::string& dos_path, const fs::path& file);
bool exists(const Volume& v, const std::string& dos_path);

}  // namespace realdos
