// A window's background read as the simulator reads it: file= found in the
// panel's folder without regard to case, decoded as an 8-bit or 24-bit BMP,
// and scaled to size_mm= with its pure black made see-through.
#include "host/panel/background.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/render/bitmap.h"
#include "host/render/scale.h"

namespace gh::panel {
namespace {

using base::excerpt;

constexpr const char* kFormats = "only 8-bit and 24-bit uncompressed BMPs are read";

// size_mm=W: a whole number of panel units.
bool read_width(std::string_view text, int& width) {
    const char* first = text.data() + (!text.empty() && text.front() == '+' ? 1 : 0);
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, width);
    return !text.empty() && ec == std::errc{} && end == last && width >= 1 && width <= kMaxWindowSide;
}

}  // namespace

bool read_background(const PanelConfig& config, const PanelWindow& window, render::Canvas& out, std::string& error) {
    out = render::Canvas{};
    if (window.background.empty()) return true;  // an empty file= names none, as no file= line
    const std::string where = config.file + ":" + std::to_string(window.background_line) + ": " +
                              window_name(window.number) + " file=" + excerpt(window.background) + ": ";
    auto fail = [&](const std::string& what) {
        error = where + what;
        return false;
    };
    if (window.background.find_first_of("/\\") != std::string::npos)
        return fail("must be a plain file name in the panel's folder");

    const std::string folder = base::folder_of(config.file);
    const std::string path = base::find_file(folder, window.background);
    if (path.empty()) return fail("no such file in " + folder);
    std::vector<uint8_t> bytes;
    std::string why;
    if (!base::read_input_file(path, kMaxBackgroundBytes, "a background bitmap", bytes, why)) return fail(why);
    render::Bitmap bitmap;
    if (!render::decode_bmp_file(bytes, bitmap, why, render::BitmapDepths::EightOrTwentyFour)) return fail(why + " (" + kFormats + ")");

    int width = bitmap.width;
    if (window.size_mm_line != 0 && !read_width(window.size_mm, width)) {
        error = config.file + ":" + std::to_string(window.size_mm_line) + ": " + window_name(window.number) +
                " size_mm=" + excerpt(window.size_mm) + ": the window's width must be a whole number from 1 to " +
                std::to_string(kMaxWindowSide);
        return false;
    }
    const double height = std::round(static_cast<double>(width) * bitmap.height / bitmap.width);
    if (width > kMaxWindowSide || height > kMaxWindowSide)
        return fail("a window of " + std::to_string(width) + " x " + std::to_string(static_cast<long long>(height)) +
                    " is too large (at most " + std::to_string(kMaxWindowSide) + " each way)");
    out = render::scale_with_alpha(bitmap, width, std::max(1, static_cast<int>(height)));
    return true;
}

}  // namespace gh::panel
