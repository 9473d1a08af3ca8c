// artgen OUTDIR: draws every bitmap and sound of the gauge modules into
// OUTDIR/<module folder>/, byte for byte the same on every run.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "tools/artgen/artwork.h"

namespace {

constexpr const char* usage = "usage: artgen OUTDIR\n"
                              "Draws the gauge modules' bitmaps and sounds into OUTDIR/<module>/.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // The count is tested first, so argv[1] is read only when it exists. Usage errors exit with 2,
    // failures while drawing with 1.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(stderr, "artgen: %s\n%s", argc == 2 ? "unknown option" : "expected one output folder", usage);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    try {
        for (const artgen::ModuleArt& m : artgen::module_art()) {
            const std::filesystem::path dir = root / m.folder;
            std::error_code error;
            // An existing folder is not an error, so a second run draws into the same tree. The
            // folder must exist before the recipe runs, because write_file does not create one.
            std::filesystem::create_directories(dir, error);
            if (error) {
                std::fprintf(stderr, "artgen: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
                return 1;
            }
            // The first recipe that throws ends the run; files written by earlier modules stay in
            // place.
            m.draw(dir);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "artgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
