// `gaugehost extract`: a module's art out into a folder; and --art, which
// shows a folder's art in place of a module's own.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/art/art.h"
#include "host/cli/commands.h"

namespace gh::cli {

int run_extract(const std::string& module_path, const std::string& dir) {
    std::vector<std::string> written;
    std::string error;
    if (!art::extract(module_path, dir, written, error)) {
        report(error);
        // A file already written means the folder was accepted: the write itself failed.
        return written.empty() ? kExitBadInput : kExitRunFailed;
    }
    for (const std::string& name : written) std::printf("%s/%s\n", dir.c_str(), name.c_str());
    return kExitOk;
}

void declare_art_option(CLI::App& command, std::vector<std::string>& specs) {
    command
        .add_option("--art", specs,
                    "MODULE=DIR: draw and play the module with the art of DIR, converted as repaint converts it "
                    "(repeatable)")
        ->check([](const std::string& spec) {
            art::ArtOverlay overlay;
            std::string error;
            return overlay.add(spec, error) ? std::string() : error;
        });
}

}  // namespace gh::cli
