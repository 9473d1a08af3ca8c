// The folder a panel's modules load from when none is given: the
// simulator's Gauges above the panel, a Gauges folder beside it, or the
// modules installed with gaugehost.
#include "host/panel/gauge_folder.h"

#include "host/base/files.h"
#include "host/base/text.h"

namespace gh::panel {
namespace {

// Looks only at the folder's own entries, not below them; a subfolder that happens to be named
// x.gau does not count.
bool holds_modules(const std::string& folder) {
    for (const base::FolderEntry& entry : base::list_folder(folder))
        if (entry.regular_file && base::ends_with_ignoring_case(entry.name, ".gau")) return true;
    return false;
}

}  // namespace

GaugeFolder default_gauge_folder(const std::string& panel, const std::string& program) {
    const std::string file = base::absolute_path(panel);
    const std::string here = base::folder_of(file);
    const std::string aircraft = base::folder_of(here);
    const std::string all_aircraft = base::folder_of(aircraft);
    // For /sim/Aircraft/c172/Panel/panel.cfg, `here` is the Panel folder, `all_aircraft` is
    // /sim/Aircraft and the simulator is /sim. The aircraft's own folder may have any name. With
    // no Gauges folder there, the search goes on to the next place.
    if (base::lower(base::file_name(here)) == "panel" && base::lower(base::file_name(all_aircraft)) == "aircraft") {
        const std::string simulator = base::folder_of(all_aircraft);
        if (std::string gauges = base::find_folder(simulator, "Gauges"); !gauges.empty())
            return {gauges, "the simulator's Gauges folder"};
    }
    if (std::string gauges = base::find_folder(here, "Gauges"); !gauges.empty())
        return {gauges, "the Gauges folder beside " + base::file_name(file)};
    if (!program.empty()) {
        // For dist/bin/gaugehost, `above` is dist, and dist/gauges is tried before dist/modules.
        const std::string own = base::folder_of(program);
        const std::string above = base::folder_of(own);
        for (const char* name : {"gauges", "modules"})
            if (const std::string installed = base::join_path(above, name); base::is_folder(installed))
                return {installed, "the modules installed with gaugehost"};
        // The program's folder exists in any case, so it counts only when it holds a module.
        if (holds_modules(own)) return {own, "the modules beside gaugehost"};
    }
    return {};
}

}  // namespace gh::panel
