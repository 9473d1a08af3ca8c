// Reads panel.cfg as the simulator does: [WindowNN] sections and their
// gaugeNN lines, with every other section and key passed over, and each
// fault reported with its line.
#include "host/panel/panel_config.h"

#include <cctype>
#include <charconv>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/panel/lines.h"

namespace gh::panel {
namespace {

using base::excerpt;
using base::lower;

// Everything from the first "//" or ";" on is a comment.
std::string_view strip_comment(std::string_view line) {
    // With neither mark present both positions are npos, so the whole line is kept. With both, the
    // earlier one cuts: "a=1 ; b // c" keeps "a=1 ".
    const size_t slashes = line.find("//");
    const size_t semicolon = line.find(';');
    return line.substr(0, std::min(slashes, semicolon));
}

// Leading zeros do not count, so window0012 is number 12 and passes.
constexpr int kMaxNumber = 9999;

// The name is the prefix followed by nothing but digits ("window07", "gauge12").
bool is_numbered(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    // Checked by hand because from_chars would take a minus sign: "window-1" must remain an
    // unknown section, not a window.
    for (char c : name.substr(prefix.size()))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The number after `prefix` in a numbered name, when it is at most kMaxNumber.
std::optional<int> numbered(std::string_view name, std::string_view prefix) {
    // Nothing comes back both for a name of another kind and for a number that is too large.
    // Callers that must tell these apart ask is_numbered as well.
    if (!is_numbered(name, prefix)) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size() || value > kMaxNumber) return std::nullopt;
    return value;
}

// Returns the message for a bad field, or nothing once `out` is set; `out` is untouched on
// failure. The bounds low and high are both allowed, and `what` names the field in the message.
std::optional<std::string> read_int(std::string_view field, const char* what, int low, int high, int& out) {
    field = trim(field);
    // from_chars takes no leading plus sign, so it is stepped over here.
    const char* first = field.data() + (!field.empty() && field.front() == '+' ? 1 : 0);
    const char* last = field.data() + field.size();
    long long value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // A number too long for long long still ends at `last`, so it passes this test and gets the
    // range message below, while "12px" stops early and is refused here.
    if (field.empty() || ec == std::errc::invalid_argument || end != last)
        return std::string(what) + " \"" + excerpt(field) + "\" is not a whole number";
    if (ec == std::errc::result_out_of_range || value < low || value > high)
        return std::string(what) + " " + excerpt(field) + " is out of range (" + std::to_string(low) + " to " +
               std::to_string(high) + ")";
    out = static_cast<int>(value);
    return std::nullopt;
}

// Gives one field more than there are commas, so even empty text yields one empty field. The
// fields are views into `s` and last only as long as its text.
std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = s.find(',');
        fields.push_back(trim(s.substr(0, comma)));
        if (comma == std::string_view::npos) return fields;
        s.remove_prefix(comma + 1);
    }
}

}  // namespace

// Splits the value at its commas, then reads the name and the numbers from left to right. `out` is
// filled along the way, so after an error it may be partly written and should be dropped.
std::optional<std::string> parse_gauge_value(std::string_view value, bool with_position, GaugePlacement& out) {
    const char* usage = with_position ? "expected Module!Gauge, x, y[, width[, height]]"
                                      : "expected Module!Gauge[, width[, height]]";
    const auto fields = split_commas(value);
    const size_t numbers = fields.size() - 1;
    const size_t least = with_position ? 2 : 0;
    // With a position two to four numbers may follow the name, without one none to two. The
    // subtraction above cannot wrap, as there is at least one field.
    if (numbers < least || numbers > least + 2) return std::string(usage);

    const std::string_view name = fields[0];
    // The first "!" divides the name, so in "A!B!C" the module is A and the gauge is B!C.
    const size_t bang = name.find('!');
    if (bang == std::string_view::npos) return std::string(usage);
    const std::string_view module = trim(name.substr(0, bang));
    const std::string_view gauge = trim(name.substr(bang + 1));
    if (module.empty() || gauge.empty()) return std::string(usage);
    if (module.find_first_of("/\\") != std::string_view::npos)
        return "module name \"" + excerpt(module) + "\" must be a plain file name";
    out.module = module;
    out.gauge = gauge;

    size_t next = 1;
    if (with_position) {
        if (auto e = read_int(fields[next++], "x", 0, kMaxPanelCoordinate, out.x)) return e;
        if (auto e = read_int(fields[next++], "y", 0, kMaxPanelCoordinate, out.y)) return e;
    }
    // A size the line leaves out must read as not given, even when the caller passes in a
    // placement that was used before.
    out.width.reset();
    out.height.reset();
    int size = 0;
    if (next < fields.size()) {
        if (auto e = read_int(fields[next++], "width", 1, kMaxGaugeSize, size)) return e;
        out.width = size;
    }
    if (next < fields.size()) {
        if (auto e = read_int(fields[next++], "height", 1, kMaxGaugeSize, size)) return e;
        out.height = size;
    }
    return std::nullopt;
}

// Stops at the first fault, with `out` holding what was read up to there. Section lines move
// `window`, and the key lines after them go to the window it points at.
bool parse_panel_config(std::string_view text, std::string_view file, PanelConfig& out, std::string& error) {
    out = PanelConfig{};
    out.file = file;
    // A mark left in place would stick to the first line and hide its "[".
    text = without_byte_order_mark(text);
    PanelWindow* window = nullptr;  // the window section being read
    bool in_section = false;
    int line_number = 0;
    auto fail = [&](const std::string& message) {
        error = std::string(file) + ":" + std::to_string(line_number) + ": " + message;
        return false;
    };

    while (!text.empty()) {
        // Counted before blank lines are skipped, so that messages match the line an editor shows.
        ++line_number;
        const std::string_view line = trim(strip_comment(take_line(text)));
        if (line.empty()) continue;

        if (line.front() == '[') {
            // A lone "[" is refused here too, which keeps size() - 2 below from wrapping.
            if (line.back() != ']') return fail("expected [section], got \"" + excerpt(line) + "\"");
            const std::string name = lower(trim(line.substr(1, line.size() - 2)));
            in_section = true;
            window = nullptr;
            // A window with too large a number is an error; passing it over like an unknown
            // section would lose its gauges silently.
            if (is_numbered(name, "window") && !numbered(name, "window"))
                return fail("[" + excerpt(trim(line.substr(1, line.size() - 2))) + "]: window number out of range (0 to " +
                            std::to_string(kMaxNumber) + ")");
            if (const auto number = numbered(name, "window")) {
                // Numbers are compared, not text, so [Window1] and [window01] clash.
                for (const auto& w : out.windows)
                    if (w.number == *number)
                        return fail("duplicate [" + excerpt(trim(line.substr(1, line.size() - 2))) +
                                    "] (first on line " + std::to_string(w.line) + ")");
                out.windows.push_back(PanelWindow{.number = *number, .line = line_number});
                // Growing the vector can move its elements, but `window` is set anew after each
                // push_back, so it does not dangle.
                window = &out.windows.back();
            }
            continue;
        }

        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail("expected key=value or [section], got \"" + excerpt(line) + "\"");
        const std::string_view key_text = trim(line.substr(0, eq));
        const std::string key = lower(key_text);
        if (key.empty()) return fail("missing key before \"=\"");
        const auto number = numbered(key, "gauge");
        if (!number && is_numbered(key, "gauge"))
            return fail(excerpt(key_text) + ": gauge number out of range (0 to " + std::to_string(kMaxNumber) + ")");
        if (!number && window != nullptr && (key == "file" || key == "size_mm")) {
            std::string& value = key == "file" ? window->background : window->size_mm;
            int& at = key == "file" ? window->background_line : window->size_mm_line;
            // Line numbers start at 1, so 0 means not seen yet. An empty first "file=" therefore
            // still counts and shuts out later ones.
            if (at == 0) value = trim(line.substr(eq + 1)), at = line_number;
            continue;
        }
        if (!number) continue;  // position=, visible= and the like are the simulator's
        if (!in_section) return fail(excerpt(key_text) + " stands before any [WindowNN] section");
        // The value is not parsed here, though a gauge number out of range has already been
        // refused above, whatever the section.
        if (window == nullptr) continue;  // gauge lines of sections this host does not draw

        // Tested before adding, so the 257th gauge line is the one that fails.
        if (window->gauges.size() == kMaxWindowGauges)
            return fail(window_name(window->number) + " has more than " + std::to_string(kMaxWindowGauges) + " gauges");
        GaugePlacement placement;
        placement.number = *number;
        placement.line = line_number;
        if (auto e = parse_gauge_value(line.substr(eq + 1), true, placement))
            return fail(excerpt(key_text) + ": " + *e);
        for (const auto& g : window->gauges)
            if (g.number == placement.number)
                return fail("duplicate " + excerpt(key_text) + " in " + window_name(window->number) +
                            " (first on line " + std::to_string(g.line) + ")");
        window->gauges.push_back(std::move(placement));
    }
    return true;
}

bool read_text_file(const std::string& path, std::string& text, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!base::read_input_file(path, kMaxTextFileSize, "a text file", bytes, error)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// The path doubles as the file name in parse messages.
bool read_panel_config(const std::string& path, PanelConfig& out, std::string& error) {
    std::string text;
    return read_text_file(path, text, error) && parse_panel_config(text, path, out, error);
}

std::string window_name(int number) {
    return std::string("[Window") + (number < 10 ? "0" : "") + std::to_string(number) + "]";
}

// The pointer leads into config.windows and holds only while that vector is left unchanged.
const PanelWindow* find_window(const PanelConfig& config, int number) {
    for (const auto& w : config.windows)
        if (w.number == number) return &w;
    return nullptr;
}

}  // namespace gh::panel
