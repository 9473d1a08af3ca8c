// Each module's art recipe, defined in its folder (gauges/<folder>/art.cpp)
// and named by its module.cmake (RECIPE): writes the module's artwork into
// `dir` (its own folder) under the file names its resource script names.
// The example panel's background has a recipe of the same kind
// (examples/panel/art.cpp). Each throws a one-line error.
#pragma once

#include <filesystem>
#include <span>

namespace artgen {

using Recipe = void(const std::filesystem::path& dir);

struct ModuleArt {
    const char* folder;  // gauges/<folder>/ (or examples/panel), and the output's subfolder
    Recipe*     draw;
};

// Every module's recipe, in folder order, then the example panel's; the
// build makes the table from gauges/*/module.cmake.
std::span<const ModuleArt> module_art();

}  // namespace artgen
