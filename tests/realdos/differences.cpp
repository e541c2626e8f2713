#include "tests/realdos/differences.h"

namespace realdos {

namespace {

std::string geometry(const char* sectors_per_cluster, const char* bytes_per_cluster, const char* clusters,
                     const char* total)
{
    return std::string("Drive A: 512 bytes/sector * ") + sectors_per_cluster + " sectors/cluster = \n         " +
           bytes_per_cluster + " bytes/cluster * " + clusters + " clusters = " + total + " bytes\n";
}

std::vector<KnownDifference> all()
{
    // MS-DOS 4.00 booted from C: has not built A:'s drive parameter block:
    // it holds placeholders (512 bytes per sector, highest sector FEh, 64
    // root entries, first data sector 9, highest cluster 160h, media 00,
    // access flag FFh) until function 32h or a disk access builds it. The
    // model's 4.00 machine has built it from its 1.44 MB floppy, so the chain
    // listing, read before any run asked for A:, differs in A:'s two lines.
    const std::string built = geometry("1", "512", "2847", "1457664");
    const std::string placeholder = geometry("255", "130560", "351", "45826560");
    const char* why = "the model's 4.00 builds A:'s drive parameter block at boot; MS-DOS 4.00 leaves it unbuilt";
    std::vector<KnownDifference> d;
    for (auto [configuration, run] : {std::pair{"files30_lastdrive_e", "dgfirst"}, std::pair{"files255_lastdrive_z", "dg"},
                                      std::pair{"subst", "dg"}, std::pair{"join", "dg"},
                                      std::pair{"current_directory", "dg"}, std::pair{"leaked_file", "ldg"}})
        d.push_back({configuration, run, built, placeholder, why});
    return d;
}

}  // namespace

const std::vector<KnownDifference>& known_differences()
{
    static const std::vector<KnownDifference> d = all();
    return d;
}

const KnownDifference* known_difference(const std::string& configuration, const std::string& run)
{
    for (const KnownDifference& d : known_differences())
        if (d.configuration == configuration && d.run == run) return &d;
    return nullptr;
}

std::string as_real_dos_reports(const KnownDifference& d, const std::string& model_report)
{
    size_t at = model_report.find(d.model_text);
    if (at == std::string::npos) return "";
    return model_report.substr(0, at) + d.real_text + model_report.substr(at + d.model_text.size());
}

}  // namespace realdos
