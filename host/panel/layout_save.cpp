// Rewrites only the gaugeNN lines whose placement moved, keeping every other
// byte of panel.cfg, and refuses to save over a file changed since it was
// read.
#include "host/panel/layout_save.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "host/base/files.h"
#include "host/panel/lines.h"

namespace gh {
namespace {

bool same_place(const GaugePlacement& a, const GaugePlacement& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The placement of `list` that is `p`'s gauge: the same number on the same line.
const GaugePlacement* same_gauge(std::span<const GaugePlacement> list, const GaugePlacement& p) {
    for (const GaugePlacement& q : list)
        if (q.number == p.number && q.line == p.line) return &q;
    return nullptr;
}

// The file whole or not at all, through the checked output writer.
bool write_text(const std::string& path, std::string_view text, std::string& error) {
    return base::write_output_file(path, std::vector<uint8_t>(text.begin(), text.end()), error);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One comma-separated field of a gauge line's value: spacing, text, spacing.
struct Field {
    std::string_view lead, body, trail;
};

Field split_field(std::string_view raw) {
    size_t begin = 0, end = raw.size();
    while (begin < end && is_blank(raw[begin])) ++begin;
    while (end > begin && is_blank(raw[end - 1])) --end;
    return {raw.substr(0, begin), raw.substr(begin, end - begin), raw.substr(end)};
}

// The spacing before a number that replaces one `old_size` characters long.
std::string respace(std::string_view lead, size_t old_size, size_t new_size) {
    std::string out(lead);
    if (new_size > old_size) {
        size_t drop = std::min(new_size - old_size, out.size() > 0 ? out.size() - 1 : 0);
        while (drop > 0 && !out.empty() && out.front() == ' ') out.erase(0, 1), --drop;
    } else if (new_size < old_size && out.size() > 1) {
        out.insert(0, old_size - new_size, ' ');  // a padded column: keep the right edge
    }
    return out;
}

// The gauge line `line` with its value's numbers replaced by those of `p`.
std::string rewrite_line(std::string_view line, const GaugePlacement& p) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::string(line);
    // The value ends where a comment or the line's CR starts.
    size_t end = line.size();
    if (end > eq && line[end - 1] == '\r') --end;
    end = std::min({end, line.find("//", eq), line.find(';', eq)});
    const std::string_view value = line.substr(eq + 1, end - eq - 1);

    std::vector<Field> fields;
    for (std::string_view rest = value;;) {
        const size_t comma = rest.find(',');
        fields.push_back(split_field(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::vector<std::string> numbers = {std::to_string(p.x), std::to_string(p.y)};
    if (p.width) numbers.push_back(std::to_string(*p.width));
    if (p.width && p.height) numbers.push_back(std::to_string(*p.height));  // a height only follows a width

    std::string out(line.substr(0, eq + 1));
    out += fields[0].lead;
    out += fields[0].body;
    const std::string_view tail = fields.back().trail;  // spacing before a comment stays at the end
    if (fields.size() > 1) out += fields[0].trail;
    for (size_t i = 0; i < numbers.size(); ++i) {
        const size_t f = i + 1;
        out += ',';
        if (f < fields.size()) {
            out += respace(fields[f].lead, fields[f].body.size(), numbers[i].size());
            out += numbers[i];
            if (i + 1 < numbers.size() && f + 1 < fields.size()) out += fields[f].trail;
        } else {
            const std::string_view before = fields[std::min(f, fields.size()) - 1].lead;
            out += before.empty() ? "" : " ";
            out += numbers[i];
        }
    }
    out += tail;
    out += line.substr(end);
    return out;
}

}  // namespace

std::string rewrite_layout(std::string_view text, std::span<const GaugePlacement> loaded,
                           std::span<const GaugePlacement> now) {
    std::string out;
    out.reserve(text.size() + 64);
    // The mark stays where it was, outside the first line as the parser saw it.
    const std::string_view body = without_byte_order_mark(text);
    out += text.substr(0, text.size() - body.size());
    text = body;
    int number = 0;
    while (!text.empty()) {
        const std::string_view with_end = take_line(text);
        ++number;
        const GaugePlacement* before = nullptr;
        for (const GaugePlacement& p : loaded)
            if (p.line == number) before = &p;
        const GaugePlacement* after = before ? same_gauge(now, *before) : nullptr;
        if (after == nullptr || same_place(*before, *after)) {
            out += with_end;
            continue;
        }
        const bool has_newline = !with_end.empty() && with_end.back() == '\n';
        out += rewrite_line(with_end.substr(0, with_end.size() - (has_newline ? 1 : 0)), *after);
        if (has_newline) out += '\n';
    }
    return out;
}

bool load_layout_file(const std::string& path, int window, LayoutFile& out, PanelConfig& config, std::string& error) {
    std::string text;
    if (!read_text_file(path, text, error) || !parse_panel_config(text, path, config, error)) return false;
    const PanelWindow* w = window < 0 ? (config.windows.empty() ? nullptr : &config.windows.front())
                                      : find_window(config, window);
    if (w == nullptr) {
        error = path + ": no " + (window < 0 ? std::string("[WindowNN]") : window_name(window)) + " section";
        return false;
    }
    if (!out.folder.open(base::folder_of(base::absolute_path(path)), error)) return false;
    out.path = path;
    out.text = std::move(text);
    out.windows.clear();
    out.placements.clear();
    if (window < 0)
        for (const PanelWindow& each : config.windows)
            if (!each.gauges.empty()) out.windows.push_back(each.number);
    if (out.windows.empty()) out.windows.push_back(w->number);
    for (int number : out.windows)
        for (const GaugePlacement& p : find_window(config, number)->gauges) out.placements.push_back(p);
    out.backed_up = false;
    return true;
}

bool save_layout(LayoutFile& file, std::span<const GaugePlacement> now, std::string& message) {
    std::string on_disk, error;
    if (!read_text_file(file.path, on_disk, error)) return message = error, false;
    if (on_disk != file.text) {
        message = file.path + " has changed on disk since it was loaded; not saved, so that edit is kept";
        return false;
    }
    int changed = 0;
    for (const GaugePlacement& p : now)
        if (const GaugePlacement* before = same_gauge(file.placements, p); before && !same_place(*before, p))
            ++changed;
    const std::string text = rewrite_layout(file.text, file.placements, now);
    if (!file.backed_up) {
        const std::vector<uint8_t> loaded(file.text.begin(), file.text.end());
        if (!file.folder.write(base::file_name(file.path) + ".bak", loaded, base::Folder::Existing::Replace, error))
            return message = error, false;
        file.backed_up = true;
    }
    if (!write_text(file.path, text, error)) return message = error, false;
    file.text = text;
    for (GaugePlacement& p : file.placements)
        if (const GaugePlacement* after = same_gauge(now, p)) {
            p.x = after->x;
            p.y = after->y;
            p.width = after->width;
            p.height = after->height;
        }
    message = file.path + ": saved, " + std::to_string(changed) + (changed == 1 ? " line" : " lines") + " changed";
    return true;
}

}  // namespace gh
