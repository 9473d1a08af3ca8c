// `gaugehost size`: where a module's bytes go. The resources (bitmaps, the
// sound, the version record) are the instrument's substance; everything else
// in the file (headers, code, data, relocations, exports, imports, alignment
// padding) is overhead.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/cli/commands.h"
#include "host/base/text.h"
#include "host/pe/module.h"

namespace gh::cli {
namespace {

// Measures module files and prints a table row for each one that could be read. run_size calls
// measure once per path, which parses the file and fills a SizeReport; the rows wait in a vector
// until all paths are done, so errors come before the table. Resources are summed from the data
// itself, overhead from the section's raw size, so the two need not add up to the file: the gap is
// the section's directory and padding.
struct SizeReport {
    std::string name;
    uint64_t    file = 0;
    uint64_t    bitmaps = 0, sounds = 0, version = 0, other = 0;  // resource data by kind
    uint64_t    rsrc_section = 0;                                  // raw bytes of .rsrc in the file
    uint64_t resources() const { return bitmaps + sounds + version + other; }
    uint64_t overhead() const { return file - rsrc_section; }
};

bool measure(const std::string& path, SizeReport& out, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!pe::read_module_file(path, bytes, error)) return false;
    pe::ImageInfo info;
    // The parser's error gets the path put in front here; the one from read_module_file is passed
    // on as it came.
    if (!pe::parse_image(bytes, info, error)) return error = path + ": " + error, false;
    out.name = base::excerpt(base::file_name(path));
    out.file = bytes.size();
    for (const pe::Resource& r : info.resources) {
        // A numeric id counts only when the type has no name. Sound is matched by name in any
        // case, so "wav" counts too. The rest goes to other, which has no column: bitmaps 6000,
        // sound 3000, version 500 and resources 9700 mean 200 bytes of other.
        if (r.type.name.empty() && r.type.id == pe::kResourceTypeBitmap) out.bitmaps += r.size;
        else if (r.type.name.empty() && r.type.id == pe::kResourceTypeVersion) out.version += r.size;
        else if (base::same_text_ignoring_case(r.type.name, "WAV")) out.sounds += r.size;
        else out.other += r.size;
    }
    // A module without this section keeps 0 here, and its whole file counts as overhead.
    for (const pe::Section& s : info.sections)
        if (s.name == ".rsrc") out.rsrc_section += s.raw_size;
    // overhead() subtracts unsigned numbers: a 4096-byte section in a 4000-byte file would wrap to
    // a huge value instead of -96.
    if (out.rsrc_section > out.file) return error = path + ": .rsrc section runs past the end of the file", false;
    return true;
}

}  // namespace

void declare_size_options(CLI::App& command, std::vector<std::string>& paths) {
    command.add_option("modules", paths, "Gauge modules (.gau)")->required()->check(existing_file());
}

int run_size(const std::vector<std::string>& paths) {
    std::vector<SizeReport> reports;
    int status = kExitOk;
    for (const auto& path : paths) {
        SizeReport r;
        std::string error;
        // A file that fails costs its own row and sets the exit code, but the remaining paths are
        // still measured.
        if (measure(path, r, error)) reports.push_back(r);
        else report(error), status = kExitBadInput;
    }
    // With no row to show, not even the heading is printed.
    if (reports.empty()) return status;
    std::printf("%-14s %9s | %9s %9s %9s %9s | %9s | %9s %9s\n", "module", "file", "bitmaps", "sound", "version",
                "resources", ".rsrc", "overhead", "of file");
    // A file of 20000 bytes with a 15000-byte section shows an overhead of 5000 and 25.0%. The
    // test on the file size avoids a division by zero.
    for (const SizeReport& r : reports)
        std::printf("%-14s %9llu | %9llu %9llu %9llu %9llu | %9llu | %9llu %8.1f%%\n", r.name.c_str(),
                    static_cast<unsigned long long>(r.file), static_cast<unsigned long long>(r.bitmaps),
                    static_cast<unsigned long long>(r.sounds), static_cast<unsigned long long>(r.version),
                    static_cast<unsigned long long>(r.resources()), static_cast<unsigned long long>(r.rsrc_section),
                    static_cast<unsigned long long>(r.overhead()),
                    r.file ? 100.0 * static_cast<double>(r.overhead()) / static_cast<double>(r.file) : 0.0);
    std::printf("\nbytes; resources: the resource data itself; .rsrc: the section that holds it with its\n"
                "directory and padding; overhead: the file less its .rsrc section.\n");
    return status;
}

}  // namespace gh::cli
