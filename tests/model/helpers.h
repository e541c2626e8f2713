// Scratch directories and readers of DOS records for the model's tests.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/building.h"
#include "model/dos.h"
#include "model/layout.h"
#include "model/versions.h"

namespace testing_model {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "dosint-model-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path_ = t;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& s) const { return path_ / s; }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string bytes_at(const model::Memory& m, FarPtr p, uint16_t n)
{
    std::string s;
    for (uint16_t i = 0; i < n; ++i) s += char(m.peek8(ptr_add(p, i)));
    return s;
}

inline FarPtr lol(const model::Machine& m, uint16_t off) { return ptr_add(m.config.list_of_lists, off); }

// The SFT entry with the given number, walking the blocks; null past the end.
inline FarPtr sft_entry(const model::Machine& m, uint16_t sfn, uint16_t entry_size)
{
    FarPtr block = m.memory.peek_far(lol(m, 0x04));
    while (ptr_off(block) != 0xFFFF) {
        uint16_t count = m.memory.peek16(ptr_add(block, 4));
        if (sfn < count) return ptr_add(block, uint16_t(6 + sfn * entry_size));
        sfn = uint16_t(sfn - count);
        block = m.memory.peek_far(block);
    }
    return FarPtr{0};
}

struct Version {
    uint8_t major, minor;
    std::string name() const { return std::to_string(major) + "_" + (minor < 10 ? "0" : "") + std::to_string(minor); }
};

// How a test names its version when it fails: "DOS 5.00".
inline void PrintTo(const Version& v, std::ostream* os)
{
    *os << "DOS " << int(v.major) << (v.minor < 10 ? ".0" : ".") << int(v.minor);
}

// The versions the builder lays out, in order; those from `since` on.
inline std::vector<Version> versions_from(Version since)
{
    std::vector<Version> laid_out;
    for (const model::DosVersion& v : model::VERSIONS)
        if (v.plan && (v.major > since.major || (v.major == since.major && v.minor >= since.minor)))
            laid_out.push_back({v.major, v.minor});
    return laid_out;
}
inline const std::vector<Version> ALL_VERSIONS = versions_from({0, 0});

inline fs::path build(const TempDir& t, Version v, model::BuildOptions o = {})
{
    o.dos_major = v.major;
    o.dos_minor = v.minor;
    fs::path dir = t / "machine";
    model::build_machine(dir, o);
    return dir;
}

// A DOS 7 (Windows 9x's, or FreeDOS as it comes), which keeps the tables of
// DOS 6: the builder's 6.22 answering version 7.10, as its shell's PSP
// also says (the PSP's version word, 5.00 on).
inline fs::path build_dos7(const TempDir& t)
{
    fs::path dir = build(t, {6, 22});
    auto m = model::Machine::open(dir);
    m->config.dos_major = 7;
    m->config.dos_minor = 10;
    m->memory.poke(segment_record(m->config.shell_psp), Psp::dos_version, uint16_t(7 | 10 << 8));
    m->save();
    return dir;
}

// The builder's MS-DOS 5.00 with a change planted in its memory, saved:
// List of Lists 0116:0026, the first SFT block 0116:00CC (5 entries) and
// the second 0B1F:0000, the shell at 0DEE, the current directory structures
// at 0D82:0000 of 88 bytes each. Cases name these addresses.
template <class Plant>   // void plant(model::Machine&)
inline fs::path build_planted(const TempDir& t, Plant plant)
{
    fs::path dir = build(t, {5, 0});
    auto m = model::Machine::open(dir);
    if (m->config.list_of_lists.raw != far_ptr(0x0116, 0x0026).raw)
        throw std::runtime_error("the builder's 5.00 is not laid out as the planted cases are written for");
    plant(*m);
    m->save();
    return dir;
}

// A command's exit status and output.
struct Result {
    int status;
    std::string out, err;
};

// A shell command line, its output caught in files of t.
inline Result sh(const TempDir& t, const std::string& command)
{
    std::string line = command + " >" + (t / "out").string() + " 2>" + (t / "err").string();
    int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(t / "out"), read_file(t / "err")};
}

// A file of the build's bin/.
inline std::string bin(const std::string& name) { return (fs::path(DOSINT_BIN_DIR) / name).string(); }

inline Result dosmachine(const TempDir& t, const std::string& args)
{
    if (!fs::exists(bin("dosmachine"))) throw std::runtime_error("build the dosmachine target first: " + bin("dosmachine"));
    return sh(t, bin("dosmachine") + " " + args);
}

// A .COM that creates (3Ch, attributes in CX) or opens (3Dh, mode in AL)
// name, writes the name's first byte at the start of the file and closes it.
// It ends with status 0, or with the DOS error code of the call refused.
inline std::string file_program(uint8_t function, uint8_t mode_or_attributes, const std::string& name)
{
    constexpr uint16_t NAME = 0x126;
    const unsigned char code[] = {
        0xB4, function,                                   // mov ah, function
        0xB0, mode_or_attributes,                         // mov al, mode
        0xB9, mode_or_attributes, 0x00,                   // mov cx, attributes
        0xBA, NAME & 0xFF, NAME >> 8, 0xCD, 0x21,         // mov dx, name / int 21h
        0x72, 0x14,                                       // jc fail
        0x89, 0xC3, 0xB4, 0x40, 0xB9, 0x01, 0x00,         // mov bx, ax / mov ah, 40h / mov cx, 1
        0xBA, NAME & 0xFF, NAME >> 8, 0xCD, 0x21,         // mov dx, name / int 21h
        0x72, 0x06,                                       // jc fail
        0xB4, 0x3E, 0xCD, 0x21, 0x31, 0xC0,               // mov ah, 3Eh / int 21h / xor ax, ax
        0xB4, 0x4C, 0xCD, 0x21,                           // fail: mov ah, 4Ch / int 21h
    };
    static_assert(sizeof code == NAME - 0x100);
    return std::string(reinterpret_cast<const char*>(code), sizeof code) + name + std::string(1, '\0');
}

// The .COM of the given bytes run by `dosmachine run` on the machine.
inline Result run_com(const TempDir& t, const fs::path& machine, const std::string& bytes,
                      const std::string& options = "")
{
    write_file(t / "RUN.COM", bytes);
    return dosmachine(t, "run " + options + " --machine '" + machine.string() + "' " + (t / "RUN.COM").string());
}

}  // namespace testing_model
