/*
 * Builds FAT disk images by running mtools as child processes and patching the few sectors mtools
 * does not write. A Volume, an image path with a byte offset, is made by one of the three makers
 * and then handed to the copy functions, which address the file system through it. Formatting
 * comes first, since the boot record is merged into the parameter block that mformat leaves
 * behind. A failing tool throws with its command line, except in the existence test, where failure
 * is the answer.
 */
#include "tests/realdos/disks.h"

#include <fstream>
#include <stdexcept>

#include "tests/realdos/process.h"

namespace realdos {

namespace {

constexpr uint32_t SECTOR = 512, HEADS = 16, SECTORS_PER_TRACK = 63;
constexpr uint32_t PARTITION_START = SECTORS_PER_TRACK;   // head 1 of cylinder 0
// Bytes 0x0B to 0x3D of the boot record stay as mformat wrote them; those before and after come
// from DOS's boot sector. The drive number at 0x24 lies inside the kept range, so it is set
// separately.
constexpr uint16_t BOOT_CODE_END = 0x0B, BOOT_CODE_START = 0x3E, BPB_DRIVE = 0x24;
constexpr uint32_t PARTITION_TABLE = 0x1BE;
constexpr uint8_t PARTITION_FAT16_SMALL = 0x04, PARTITION_FAT16_LARGE = 0x06;
const char* const SYSTEM_FILES[] = {"IO.SYS", "MSDOS.SYS"};
const char* const NEEDED_FILES[] = {"IO.SYS", "MSDOS.SYS", "COMMAND.COM", "BOOTSECT.BIN", "SUBST.EXE", "JOIN.EXE"};

// mtools without questions, long names or geometry checks of its own.
std::string mtools(const std::vector<std::string>& argv)
{
    // The exit status decides success, so text on standard error with status 0 is ignored. On
    // failure the first line of that text becomes the reason, or the status number when there is
    // none.
    Outcome o = run_command(argv, {"MTOOLS_NO_VFAT=1", "MTOOLS_SKIP_CHECK=1"});
    if (o.status != 0) {
        std::string line = argv[0];
        for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
        std::string why = o.err.substr(0, o.err.find('\n'));
        throw std::runtime_error(line + ": " + (why.empty() ? "status " + std::to_string(o.status) : why));
    }
    return o.out;
}

// Gives exactly n bytes or throws; a file that cannot be opened also ends in the "too short"
// error, because nothing was read.
std::string read_bytes(const fs::path& p, uint64_t at, size_t n)
{
    std::ifstream in(p, std::ios::binary);
    in.seekg(std::streamoff(at));
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    if (size_t(in.gcount()) != n) throw std::runtime_error(p.string() + ": too short");
    return s;
}

void write_bytes(const fs::path& p, uint64_t at, const std::string& bytes)
{
    // Opening for both input and output keeps the existing contents, so only the bytes at the
    // offset change. The file must exist already: this mode does not create one.
    std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(at));
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Low byte first, as on-disk FAT and partition fields are stored. The string must already reach
// past at + 1, since indexing does not grow it.
void put16(std::string& s, size_t at, uint32_t v)
{
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}

void put32(std::string& s, size_t at, uint32_t v)
{
    put16(s, at, v & 0xFFFF);
    put16(s, at + 2, v >> 16);
}

// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is signed.
uint32_t get16(const std::string& s, size_t at) { return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8; }

// The three bytes of a cylinder, head, sector address.
std::string chs(uint32_t lba)
{
    // Sectors count from 1, heads and cylinders from 0: sector 63 of the disk gives cylinder 0,
    // head 1, sector 1. Cylinder bits 8 and 9 share the sector's byte: cylinder 300 puts 0x40
    // there and 0x2C in the last byte. Ten bits hold cylinders up to 1023.
    uint32_t cylinder = lba / (HEADS * SECTORS_PER_TRACK), rest = lba % (HEADS * SECTORS_PER_TRACK);
    uint32_t head = rest / SECTORS_PER_TRACK, sector = rest % SECTORS_PER_TRACK + 1;
    return {char(head), char(((cylinder >> 2) & 0xC0) | sector), char(cylinder & 0xFF)};
}

// DOS's boot code around the BIOS parameter block mformat wrote, then the
// system files first in the root, so that the boot record finds them.
void make_bootable(const Volume& v, const DosFiles& dos, uint8_t drive)
{
    // The volume must be formatted and still empty. Both replacements swap equal lengths, so the
    // record stays one sector long.
    std::string record = read_bytes(v.image, v.offset, SECTOR);
    std::string code = read_file(dos.dir / "BOOTSECT.BIN");
    if (code.size() != SECTOR) throw std::runtime_error("BOOTSECT.BIN is not one sector");
    record.replace(0, BOOT_CODE_END, code, 0, BOOT_CODE_END);
    record.replace(BOOT_CODE_START, SECTOR - BOOT_CODE_START, code, BOOT_CODE_START, SECTOR - BOOT_CODE_START);
    record[BPB_DRIVE] = char(drive);
    write_bytes(v.image, v.offset, record);
    for (const char* name : SYSTEM_FILES) copy_in(v, dos.dir / name, name);
    mtools({"mattrib", "-i", v.mtools(), "+s", "+h", "+r", "::IO.SYS", "::MSDOS.SYS"});
    // Copied after the system files, so that it cannot take one of the first two root entries.
    copy_in(v, dos.dir / "COMMAND.COM", "COMMAND.COM");
}

// A DOS path as mtools names it: "::" and slashes.
std::string on_disk(const std::string& dos_path)
{
    // SNAP\A.TXT becomes ::SNAP/A.TXT. A drive letter is not stripped, so paths are given without
    // one; the Volume already says which disk is meant.
    std::string p = "::" + dos_path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

}  // namespace

// The partition at sector 63 starts at byte 63 * 512, giving "image@@32256"; a floppy has offset 0
// and needs only the path.
std::string Volume::mtools() const { return offset ? image.string() + "@@" + std::to_string(offset) : image.string(); }

std::string DosFiles::missing(const fs::path& dir)
{
    for (const char* name : NEEDED_FILES)
        if (!fs::is_regular_file(dir / name)) return name;
    return "";
}

Volume make_floppy(const fs::path& image, const DosFiles* dos)
{
    // An image left from an earlier run is dropped, so mformat -C creates the file anew.
    fs::remove(image);
    Volume v{image, 0};
    mtools({"mformat", "-C", "-i", v.mtools(), "-f", "1440", "::"});
    if (dos) make_bootable(v, *dos, 0x00);
    return v;
}

Volume copy_floppy(const fs::path& from, const fs::path& image)
{
    // copy_file refuses an existing target by default, hence the removal. It also carries over the
    // source's permissions, so a read-only original would otherwise give a copy that cannot be
    // written.
    fs::remove(image);
    fs::copy_file(from, image);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    return {image, 0};
}

Volume make_hard_disk(const fs::path& image, const FileSystem& f, const DosFiles* dos)
{
    // Rounded up to whole cylinders of 16 * 63 = 1008 sectors: a 40000-sector partition ends after
    // sector 40062, which needs 40 cylinders, or 40320 sectors.
    uint32_t per_cylinder = HEADS * SECTORS_PER_TRACK;
    uint32_t cylinders = (PARTITION_START + f.total_sectors + per_cylinder - 1) / per_cylinder;
    fs::remove(image);
    // resize_file works only on an existing file, so an empty one is made first. The size is
    // computed in 64 bits because the byte count can pass 4 GB.
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, uint64_t(cylinders) * per_cylinder * SECTOR);

    std::string mbr(SECTOR, '\0');
    std::string code = read_file(fs::path(REALDOS_MBR));
    // The code may fill at most the 446 bytes before the partition table; anything longer would be
    // overwritten by the entry.
    if (code.empty() || code.size() > PARTITION_TABLE) throw std::runtime_error("no master boot record code at " REALDOS_MBR);
    mbr.replace(0, code.size(), code);
    std::string entry(16, '\0');
    entry[0] = char(dos ? 0x80 : 0x00);
    entry.replace(1, 3, chs(PARTITION_START));
    // A 16-bit sector count reaches 65535; larger partitions take the other type.
    entry[4] = char(f.total_sectors > 0xFFFF ? PARTITION_FAT16_LARGE : PARTITION_FAT16_SMALL);
    // The end address is inclusive, hence the minus one.
    entry.replace(5, 3, chs(PARTITION_START + f.total_sectors - 1));
    put32(entry, 8, PARTITION_START);
    put32(entry, 12, f.total_sectors);
    mbr.replace(PARTITION_TABLE, 16, entry);
    // Stored low byte first, this puts 55 then AA in the last two bytes, the signature a BIOS
    // looks for.
    put16(mbr, SECTOR - 2, 0xAA55);
    write_bytes(image, 0, mbr);

    Volume v{image, uint64_t(PARTITION_START) * SECTOR};
    // The root directory is given in sectors, not entries: 512 entries of 32 bytes make 32
    // sectors. A count that is not a multiple of 16 is cut down here and then rejected by the
    // comparison below.
    mtools({"mformat", "-i", v.mtools(), "-T", std::to_string(f.total_sectors), "-h", std::to_string(HEADS), "-s",
            std::to_string(SECTORS_PER_TRACK), "-H", std::to_string(PARTITION_START), "-c",
            std::to_string(f.sectors_per_cluster), "-r", std::to_string(f.root_entries * 32 / SECTOR), "-L",
            std::to_string(f.fat_sectors), "::"});
    // mformat may round what it is asked for: the disk must be what the
    // model's machine holds.
    std::string bpb = read_bytes(image, v.offset, SECTOR);
    if (uint8_t(bpb[0x0D]) != f.sectors_per_cluster || get16(bpb, 0x11) != f.root_entries ||
        get16(bpb, 0x16) != f.fat_sectors)
        throw std::runtime_error(image.string() + ": mformat made another file system than the one asked for");
    if (dos) make_bootable(v, *dos, 0x80);
    return v;
}

void copy_in(const Volume& v, const fs::path& file, const std::string& dos_name)
{
    mtools({"mcopy", "-o", "-i", v.mtools(), file.string(), on_disk(dos_name)});
}

// The text passes through a fixed file name in scratch, so two calls sharing that directory must
// not overlap.
void copy_in_text(const Volume& v, const std::string& text, const std::string& dos_name, const fs::path& scratch)
{
    fs::path file = scratch / "text.tmp";
    write_file(file, text);
    copy_in(v, file, dos_name);
    fs::remove(file);
}

void make_directory(const Volume& v, const std::string& dos_path) { mtools({"mmd", "-i", v.mtools(), on_disk(dos_path)}); }

std::string copy_out(const Volume& v, const std::string& dos_path)
{
    return mtools({"mtype", "-i", v.mtools(), on_disk(dos_path)});
}

void copy_out_to(const Volume& v, const std::string& dos_path, const fs::path& file)
{
    mtools({"mcopy", "-o", "-i", v.mtools(), on_disk(dos_path), file.string()});
}

bool exists(const Volume& v, const std::string& dos_path)
{
    // Runs mdir directly because the mtools helper would throw for a missing file. Any failure
    // counts as absent, an unreadable image included.
    return run_command({"mdir", "-b", "-i", v.mtools(), on_disk(dos_path)}, {"MTOOLS_NO_VFAT=1", "MTOOLS_SKIP_CHECK=1"})
               .status == 0;
}

}  // namespace realdos
