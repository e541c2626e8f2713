// The inputs of the fuzzing of files: machines whose drive holds what a
// host directory can hold, the names operations give, fileops's operations
// and .COM files of calls with registers at random. The same seed and run
// make the same inputs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fuzz_files {

namespace fs = std::filesystem;
using Random = std::mt19937_64;

// Past what DOS's 32 bits address.
constexpr uint64_t BIG_SIZE = (uint64_t(5) << 30) + 3;

uint64_t pick(Random& r, uint64_t n);
std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes);

// What a machine's drive holds besides what the run makes, chosen per run.
struct Recipe {
    uint8_t major, minor;
    uint16_t files;
    bool hard, link_out, fifo, read_only, big, up, names_in_any_case;
    int back;   // 1: drive_c a link to the machine directory, 2: D: through drive_c/UP
    uint64_t key_damage = 0;   // not 0: machine.toml given a key that is not ASCII, from this seed
};

Recipe recipe(Random& r);
std::string describe(const Recipe& k);

// The machine in root/m and the directory beside it, root/outside, laid out
// the same way every time for one recipe; com is the program's own file,
// put on C: as FILEOPS.COM.
void lay_out(const fs::path& root, const Recipe& k, const fs::path& com);

// fileops's arguments: operations at random until the command line is nearly
// full.
std::vector<std::string> operations(Random& r);

// A .COM of calls of 3Ch, 3Dh, 3Eh and 40h with registers at random, then
// 4Ch with status 0; *calls says how many.
std::string raw_program(Random& r, unsigned* calls);

}  // namespace fuzz_files
