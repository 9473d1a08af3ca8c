// Rewrites only the gaugeNN lines whose placement moved, keeping every other
// byte of panel.cfg, and refuses to save over a file changed since it was
// read.
#include "host/panel/layout_save.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "host/base/files.h"
#include "host/panel/lines.h"

namespace gh::panel {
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
                           std::span<const GaugePlacement> now, std::span<const AddedGauge> added,
                           std::vector<GaugePlacement>* placed) {
    // The sections and gauge lines as the file holds them, for where new
    // lines go and which numbers are free; the loaded text always parses.
    PanelConfig config;
    std::string ignored;
    parse_panel_config(text, "", config, ignored);
    std::vector<int> deleted;  // lines of gauges taken off
    for (const GaugePlacement& p : loaded)
        if (same_gauge(now, p) == nullptr) deleted.push_back(p.line);
    const auto is_deleted = [&](int line) { return std::find(deleted.begin(), deleted.end(), line) != deleted.end(); };
    // Each added gauge's line: after which line of the text it goes, and its number.
    struct NewLine {
        int         after = 0;
        std::string text;
    };
    std::vector<NewLine> lines;
    std::vector<GaugePlacement> numbered(added.size());
    for (size_t i = 0; i < added.size(); ++i) {
        GaugePlacement p = added[i].placement;
        const PanelWindow* w = find_window(config, added[i].window);
        int after = w ? w->line : 0, highest = -1;
        if (w)
            for (const GaugePlacement& g : w->gauges) {
                after = std::max(after, g.line);
                if (!is_deleted(g.line)) highest = std::max(highest, g.number);
            }
        for (size_t j = 0; j < i; ++j)
            if (added[j].window == added[i].window) highest = std::max(highest, numbered[j].number);
        p.number = highest + 1;
        char key[32];
        std::snprintf(key, sizeof key, "gauge%02d=", p.number);
        std::string line = key + p.module + "!" + p.gauge + ", " + std::to_string(p.x) + ", " + std::to_string(p.y);
        if (p.width) line += ", " + std::to_string(*p.width);
        if (p.width && p.height) line += ", " + std::to_string(*p.height);
        numbered[i] = p;
        lines.push_back({after, std::move(line)});
    }
    const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    std::string out;
    out.reserve(text.size() + 64 + 48 * added.size());
    // The mark stays where it was, outside the first line as the parser saw it.
    const std::string_view body = without_byte_order_mark(text);
    out += text.substr(0, text.size() - body.size());
    text = body;
    int number = 0, written = 0;
    std::vector<int> new_line;  // by the text's line number, where it stands now
    new_line.push_back(0);
    // A window the text lacks puts its lines first, before any section,
    // where save_layout's reading back refuses them.
    const auto insert_after = [&](int line) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].after != line) continue;
            if (!out.empty() && out.back() != '\n') out += eol;
            out += lines[i].text;
            out += eol;
            numbered[i].line = ++written;
        }
    };
    insert_after(0);
    while (!text.empty()) {
        const std::string_view with_end = take_line(text);
        ++number;
        new_line.push_back(is_deleted(number) ? 0 : ++written);
        if (is_deleted(number)) {
            insert_after(number);
            continue;
        }
        const GaugePlacement* before = nullptr;
        for (const GaugePlacement& p : loaded)
            if (p.line == number) before = &p;
        const GaugePlacement* after = before ? same_gauge(now, *before) : nullptr;
        if (after == nullptr || same_place(*before, *after)) {
            out += with_end;
        } else {
            const bool has_newline = !with_end.empty() && with_end.back() == '\n';
            out += rewrite_line(with_end.substr(0, with_end.size() - (has_newline ? 1 : 0)), *after);
            if (has_newline) out += '\n';
        }
        insert_after(number);
    }
    if (placed) {
        placed->clear();
        for (const GaugePlacement& p : now) {
            GaugePlacement q = p;
            if (p.line > 0 && static_cast<size_t>(p.line) < new_line.size()) q.line = new_line[p.line];
            placed->push_back(q);
        }
        placed->insert(placed->end(), numbered.begin(), numbered.end());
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

bool save_layout(LayoutFile& file, std::span<const GaugePlacement> now, std::string& message,
                 std::span<const AddedGauge> added, std::vector<GaugePlacement>* placed) {
    std::string on_disk, error;
    if (!read_text_file(file.path, on_disk, error)) return message = error, false;
    if (on_disk != file.text) {
        message = file.path + " has changed on disk since it was loaded; not saved, so that edit is kept";
        return false;
    }
    int changed = 0, removed = 0;
    for (const GaugePlacement& p : now)
        if (const GaugePlacement* before = same_gauge(file.placements, p); before && !same_place(*before, p))
            ++changed;
    for (const GaugePlacement& p : file.placements)
        if (same_gauge(now, p) == nullptr) ++removed;
    std::vector<GaugePlacement> lines;
    const std::string text = rewrite_layout(file.text, file.placements, now, added, &lines);
    // What is written must read back as a panel.cfg, with the same windows.
    PanelConfig check;
    if (!parse_panel_config(text, file.path, check, error)) {
        message = "the new layout would not read back (" + error + "); not saved";
        return false;
    }
    if (!file.backed_up) {
        const std::vector<uint8_t> loaded(file.text.begin(), file.text.end());
        if (!file.folder.write(base::file_name(file.path) + ".bak", loaded, base::Folder::Existing::Replace, error))
            return message = error, false;
        file.backed_up = true;
    }
    if (!write_text(file.path, text, error)) return message = error, false;
    file.text = text;
    file.placements.clear();
    for (int number : file.windows)
        if (const PanelWindow* w = find_window(check, number))
            file.placements.insert(file.placements.end(), w->gauges.begin(), w->gauges.end());
    if (placed) *placed = std::move(lines);
    message = file.path + ": saved, " + std::to_string(changed) + (changed == 1 ? " line" : " lines") + " changed";
    if (!added.empty()) message += ", " + std::to_string(added.size()) + " added";
    if (removed > 0) message += ", " + std::to_string(removed) + " removed";
    return true;
}

}  // namespace gh::panel
