// The files gaugehost writes: each target checked before a run, and each
// written whole through a temporary file beside it (host/pe/output_file.h).
#include <vector>

#include "host/cli/commands.h"
#include "host/pe/output_file.h"
#include "host/render/png.h"

namespace gh::cli {

std::string output_path_problem(const std::string& path) { return pe::output_target_problem(path); }

std::string same_output_problem(const std::string& picture, const std::string& sound) {
    if (picture.empty() || sound.empty() || !pe::same_output_file(picture, sound)) return {};
    return "-o " + picture + " and --wav " + sound + " name the same file";
}

bool write_png_file(const Canvas& canvas, const std::string& path, std::string& error) {
    std::vector<uint8_t> png;
    return encode_png(canvas, png, error) && pe::write_output_file(path, png, error);
}

}  // namespace gh::cli
