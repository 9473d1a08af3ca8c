// Where a panel's gauges are loaded from when the user names no folder:
// where the simulator would load them from, else where gaugehost's own
// modules were installed with it.
#pragma once

#include <string>

namespace gh::panel {

struct GaugeFolder {
    std::string path;    // empty: none was found
    std::string source;  // which place it is, as a message says it
};

// The first of these that exists, for the panel.cfg at `panel` (or, for a
// scenario without one, the scenario file), folder names matched without
// regard to case as the simulator's file system matches them:
//   1. <sim>/Gauges, when the file lies in <sim>/Aircraft/<aircraft>/Panel/;
//   2. a Gauges folder beside the file;
//   3. the modules installed with the program at `program`: ../gauges from
//      dist/bin/gaugehost, ../modules from the build tree's host/gaugehost,
//      or the program's own folder when it holds .gau files, as in the
//      release archive.
GaugeFolder default_gauge_folder(const std::string& panel, const std::string& program);

}  // namespace gh::panel
