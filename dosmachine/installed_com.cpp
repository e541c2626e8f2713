/*
 * Turns a bare program name into the path of a .COM file installed with the running executable,
 * trying several spellings in two directories. Whatever cannot be resolved comes back unchanged,
 * so the caller still has to handle a file that does not exist.
 */
#include "dosmachine/installed_com.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace dosmachine {

std::string installed_com(const std::string& name)
{
    std::error_code ec;
    // A file in the current directory wins over an installed one of the same name.
    if (name.empty() || name.find('/') != std::string::npos || fs::exists(name, ec)) return name;
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    std::vector<std::string> names = {name, upper};
    // For filecoun the order tried is filecoun, FILECOUN, FILECOUN.COM; a name with a dot gets no
    // extension.
    if (upper.find('.') == std::string::npos) names.push_back(upper + ".COM");
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return name;
    // For an executable in /usr/bin these are /usr/bin and /usr/share/dosint.
    for (const fs::path& dir : {self.parent_path(), self.parent_path().parent_path() / "share" / "dosint"})
        for (const std::string& n : names)
            if (fs::is_regular_file(dir / n, ec)) return (dir / n).string();
    return name;
}

}  // namespace dosmachine
