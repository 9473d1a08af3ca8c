// `gaugehost repaint`: the art of a folder put back into a copy of the
// module, converted and checked; the copy is written whole or not at all,
// never over the module itself.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/art/art.h"
#include "host/cli/commands.h"
#include "host/base/files.h"

namespace gh::cli {

void declare_repaint_options(CLI::App& command, RepaintOptions& o) {
    command.add_option("module", o.module_path, "Gauge module (.gau) to repaint; it is never written")
        ->required()
        ->check(existing_file());
    command.add_option("dir", o.dir, "Folder of art, named as extract names it; a missing file keeps its resource")
        ->required()
        ->check(existing_folder());
    command.add_option("-o,--output", o.output, "The repainted module to write")->required()->check(output_path_problem);
}

int run_repaint(const RepaintOptions& o) {
    if (base::same_output_file(o.module_path, o.output))
        return report("-o " + o.output + " names the module itself; a repaint is written to a new file"), kExitBadInput;
    art::Repainted repainted;
    std::string error;
    if (!art::repaint(o.module_path, o.dir, repainted, error)) return report(error), kExitBadInput;
    for (const std::string& warning : repainted.warnings) report("warning: " + warning);
    if (!base::write_output_file(o.output, repainted.module, error)) return report(error), kExitRunFailed;
    std::string changed;
    for (const std::string& c : repainted.changed) changed += (changed.empty() ? "" : ", ") + c;
    std::printf("%s: %s\n", o.output.c_str(), changed.empty() ? "no resource changed" : (changed + " changed").c_str());
    return kExitOk;
}

}  // namespace gh::cli
