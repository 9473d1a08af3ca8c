// Each module's art recipe, defined in gauges/<module>/art.cpp: writes the
// module's artwork into `dir` (its own folder) under the file names its
// resource script names. Each throws a one-line error.
#pragma once

#include <filesystem>

namespace artgen {

void draw_corvane(const std::filesystem::path& dir);
void draw_halvex(const std::filesystem::path& dir);
void draw_tessaly(const std::filesystem::path& dir);
void draw_mirrow(const std::filesystem::path& dir);
void draw_zendor(const std::filesystem::path& dir);

}  // namespace artgen
