// The files gaugehost writes: each target checked before a run, and each
// written whole through a temporary file beside it (host/base/files.h).
#include <vector>

#include "host/base/files.h"
#include "host/cli/commands.h"
#include "host/render/png.h"

namespace gh::cli {

std::string output_path_problem(const std::string& path) { return base::output_target_problem(path); }

std::string same_output_problem(const std::string& picture, const std::string& sound) {
    if (picture.empty() || sound.empty() || !base::same_output_file(picture, sound)) return {};
    return "-o " + picture + " and --wav " + sound + " name the same file";
}

bool write_png_file(const render::Canvas& canvas, const std::string& path, std::string& error) {
    std::vector<uint8_t> png;
    return render::encode_png(canvas, png, error) && base::write_output_file(path, png, error);
}

}  // namespace gh::cli
