// One panel window: finds and loads each gauge's module, draws a gauge that
// failed as a placeholder, runs the cycle for all of them, and keeps the
// panel picture by redrawing only the rectangles that changed.
#include "host/panel/panel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/render/scale.h"
#include "host/render/text.h"

namespace gh::panel {
namespace {

using base::excerpt;
using base::lower;

// <dir>/<module>.gau, matched without regard to case as the simulator's
// file system would; empty when there is none.
std::string find_module_file(const std::string& dir, const std::string& module) {
    return base::find_file(dir, module + ".gau");
}

// Shortens each name through excerpt() before quoting it, so two names A and B come out as "A",
// "B"; an empty list gives an empty string, which open() tests for beforehand.
std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "\"" : ", \"") + excerpt(n) + "\"";
    return out;
}

// "Module!Gauge" as messages show it.
std::string placed_name(const GaugePlacement& p) { return excerpt(p.module + "!" + p.gauge); }

// Paints a filled box with a two-pixel outline inside `clip`. The loops run only over the part of
// the box inside both the clip and the canvas, so a box that hangs over an edge writes no pixel
// outside the picture.
void outline_box(render::Canvas& canvas, int x0, int y0, int width, int height, render::Rgb outline, render::Rgb fill, render::Rect clip) {
    const render::Rect area = render::intersect(render::intersect(clip, render::whole(canvas)), {x0, y0, x0 + width, y0 + height});
    for (int y = area.y0; y < area.y1; ++y)
        for (int x = area.x0; x < area.x1; ++x) {
            // The edge is judged against the whole box and not the clipped area; otherwise
            // redrawing a small rectangle in the middle of a placeholder would leave an outline
            // around that rectangle.
            const bool edge = x < x0 + 2 || y < y0 + 2 || x >= x0 + width - 2 || y >= y0 + height - 2;
            const size_t at = static_cast<size_t>(y) * canvas.width + x;
            canvas.pixels[at] = edge ? outline : fill;
            // A canvas with an alpha plane gets the box opaque, so a placeholder stays visible
            // over a see-through background.
            if (!canvas.alpha.empty()) canvas.alpha[at] = 255;
        }
}

// The background's pixels, and their alpha, inside `clip` of `picture`.
void copy_background(const render::Canvas& background, render::Canvas& picture, render::Rect clip) {
    // One row offset serves both canvases, so background and picture must have the same width, and
    // `clip` must lie inside both. compose() meets the first condition because a window with a
    // background takes its size from it.
    for (int y = clip.y0; y < clip.y1; ++y) {
        const size_t row = static_cast<size_t>(y) * picture.width;
        std::copy_n(background.pixels.begin() + static_cast<ptrdiff_t>(row + clip.x0), clip.width(),
                    picture.pixels.begin() + static_cast<ptrdiff_t>(row + clip.x0));
        std::copy_n(background.alpha.begin() + static_cast<ptrdiff_t>(row + clip.x0), clip.width(),
                    picture.alpha.begin() + static_cast<ptrdiff_t>(row + clip.x0));
    }
}

// What a gauge may draw on the panel: its area, and a placeholder's name,
// which may reach below a short box (with a few pixels to spare).
render::Rect reach(const PanelGauge& g) {
    // A working gauge stays inside its area. A placeholder may not: its name starts 4 pixels down
    // and can be taller than the box, so a redraw of the area alone would leave part of the text
    // behind.
    if (g.gauge != nullptr) return g.area();
    const std::string name = g.placement.module + "!" + g.placement.gauge;
    // The same test decides in render() and draw() whether the name is drawn at all. A name of 95
    // pixels needs 103, so on a box 100 wide it is left out and the area is enough. The three
    // tests must stay alike.
    if (render::text_width(name, 1) + 8 > g.width) return g.area();
    const int x = g.placement.x + 4, y = g.placement.y + 4;
    return render::unite(g.area(), {x, y, x + render::text_width(name, 1) + 4, y + render::text_height(1) + 4});  // room for descenders
}

// The panel pixels a needle of the gauge may draw, within the gauge's area.
render::Rect needle_reach(const PanelGauge& g, const services::DrawnLook& look) {
    // A look that is not shown gives an empty rectangle, and its image is not touched.
    if (!look.shown) return {};
    return render::intersect(render::needle_bounds(*look.image, look.at, look.pivot, look.direction, g.mapping()), g.area());
}

// Whether the gauge changed pixels or looks since the panel last took them:
// most cycles most gauges changed nothing.
inline bool has_changes(const PanelGauge& g) {
    // An unset looks_seen compares unequal to any version, so resetting it, as place() does,
    // forces the gauge through take_changes() at the next compose even if its canvas has no
    // damage.
    return g.gauge != nullptr && (!g.gauge->damage.empty() || g.looks_seen != g.gauge->looks_version);
}

// After the gauge moved or was resized: where its needles reach now.
void reach_needles(PanelGauge& g) {
    // The cached rectangles are in panel pixels and depend on both position and scale, so they go
    // stale on a move even when the needles themselves stand still.
    for (size_t k = 0; k < g.needles.size(); ++k) g.needle_reach[k] = needle_reach(g, g.needles[k]);
}

}  // namespace

// Nothing reads a panel's service calls unless it asks, so none are kept: a
// long run would grow the log by every call of every gauge.
Panel::Panel(std::string gauge_dir, ModuleSource source) : gauge_dir_(std::move(gauge_dir)), source_(std::move(source)) {
    host_.set_call_log(false);
}

// windows_ starts with one empty entry that the first call fills; only later calls append. That
// keeps window 0 valid for size() and render() before anything is loaded.
void Panel::load(const PanelConfig& config, const PanelWindow& window, render::Canvas background) {
    file_ = config.file;
    if (loaded_windows_ == windows_.size()) windows_.emplace_back();
    const size_t index = loaded_windows_++;
    // This reference is taken after the possible emplace_back, which may move the windows. In the
    // same way `g` below stays valid only because open() adds nothing to gauges_.
    Window& w = windows_[index];
    w.number = window.number;
    w.background = std::move(background);
    w.composed = false;
    for (const GaugePlacement& placement : window.gauges) {
        PanelGauge& g = gauges_.emplace_back();
        g.placement = placement;
        g.window = index;
        open(g);
    }
    layout_changed();
}

// Loads the gauge's module once and opens the gauge, or makes it a placeholder.
void Panel::open(PanelGauge& g) {
    {
        const GaugePlacement& placement = g.placement;
        const std::string where = file_ + ":" + std::to_string(placement.line) + ": ";

        const std::string key = lower(placement.module);
        // The reference points into a std::map, whose entries stay where they are when others are
        // added, so it can be held while more modules are loaded.
        const LoadedModule& known = module_named(placement.module);
        if (known.module == nullptr) {
            to_placeholder(g, where + known.error);
            return;
        }
        // Every placement of a gauge would share the module's one set of records.
        const auto earlier = std::find_if(gauges_.begin(), gauges_.end(), [&](const PanelGauge& other) {
            return &other != &g && other.gauge && lower(other.placement.module) == key &&
                   other.placement.gauge == placement.gauge;
        });
        if (earlier != gauges_.end()) {
            to_placeholder(g, where + placed_name(placement) + " is already on this panel (line " +
                                  std::to_string(earlier->placement.line) +
                                  "); its records are the module's own, so it is drawn once");
            return;
        }
        pe::Module& module = *known.module;
        std::vector<std::string> names;
        // The name is checked against the module's own list before the host is asked to open it,
        // so the message for a misspelt gauge can show which names the module has.
        for (const services::ListedGauge& listed : services::list_gauges(module).gauges) names.push_back(listed.name);
        if (std::find(names.begin(), names.end(), placement.gauge) == names.end()) {
            to_placeholder(g, where + "unknown gauge \"" + excerpt(placement.gauge) + "\" in module " + placement.module +
                                  (names.empty() ? "" : " (it has " + quoted_list(names) + ")"));
            return;
        }
        std::string error;
        g.gauge = host_.open_gauge(module, placement.gauge, error);
        if (g.gauge == nullptr) to_placeholder(g, where + placed_name(placement) + ": " + error);
        // Its needles on top are drawn on the panel's picture, at its scale there.
        else g.gauge->needles_apart = true;
    }
}

// Looks the module up by lower-case name and loads it at the first request: find the file, let
// source_ replace the path if one was given, then load it in the host. The first step that fails
// supplies the error and skips the rest.
const Panel::LoadedModule& Panel::module_named(const std::string& name) {
    const std::string key = lower(name);
    auto known = modules_.find(key);
    if (known == modules_.end()) {
        std::string path = find_module_file(gauge_dir_, name);
        pe::Module* module = nullptr;
        std::string error;
        if (path.empty())
            error = "unknown module \"" + excerpt(name) + "\" (no " + excerpt(name) + ".gau in " + gauge_dir_ + ")";
        else if (source_ && (path = source_(path, error)).empty())
            error = "module " + name + ": " + error;
        else if ((module = host_.load(path, error)) == nullptr)
            error = "module " + name + ": " + error;
        // A failure is stored too, with a null module. Ten placements of a missing module search
        // for its file once, and each still reports the error under its own line number.
        known = modules_.emplace(key, LoadedModule{module, error}).first;
    }
    return known->second;
}

// Goes through module_named(), so modules loaded here stay loaded, and a gauge added later from
// one of them reuses it. A module that fails is still listed, with its error as the problem.
std::vector<Panel::FoundModule> Panel::modules_found() {
    std::vector<FoundModule> out;
    for (const base::FolderEntry& e : base::list_folder(gauge_dir_)) {
        constexpr std::string_view kSuffix = ".gau";
        // A name must be longer than the suffix, so a file called just ".gau" is passed over,
        // while "Tessaly.GAU" is taken and listed as Tessaly.
        if (!e.regular_file || e.name.size() <= kSuffix.size() ||
            lower(e.name.substr(e.name.size() - kSuffix.size())) != kSuffix)
            continue;
        FoundModule found{.module = e.name.substr(0, e.name.size() - kSuffix.size())};
        const LoadedModule& loaded = module_named(found.module);
        if (loaded.module == nullptr) found.problem = loaded.error;
        else
            for (const services::ListedGauge& listed : services::list_gauges(*loaded.module).gauges) found.gauges.push_back(listed.name);
        out.push_back(std::move(found));
    }
    // Sorted without regard to case, so that capitals in a file name do not move a module away
    // from its alphabetical neighbours.
    std::sort(out.begin(), out.end(), [](const FoundModule& a, const FoundModule& b) { return lower(a.module) < lower(b.module); });
    return out;
}

// Only the stored placement changes, so nothing has to be drawn again. An index past the end
// throws std::out_of_range.
void Panel::renumber(size_t index, int number, int line) {
    gauges_.at(index).placement.number = number;
    gauges_.at(index).placement.line = line;
}

// Clears what belongs to a running gauge and fixes the box's size. It neither kills the gauge nor
// marks any area for redraw; callers do that where it is needed, and must do the killing first
// because the pointer is dropped here.
void Panel::to_placeholder(PanelGauge& g, std::string problem) {
    // A gauge whose header was read keeps its default size as its width.
    const int fallback = g.gauge ? std::clamp(static_cast<int>(g.gauge->header->default_size), 1, kMaxGaugeSize)
                                 : kPlaceholderSize;
    g.gauge = nullptr;
    g.problem = problem;
    problems_.push_back(std::move(problem));
    // The placement's own size wins, and a missing height makes the box square: with only a width
    // of 80 given it is 80 x 80, and with nothing given and no gauge open it is 100 x 100.
    g.width = g.placement.width.value_or(fallback);
    g.height = g.placement.height.value_or(g.width);
    // With scales of 1, gauge_at() reports a pixel in a placeholder simply as its offset from the
    // box's corner.
    g.scale_x = g.scale_y = 1.0;
    g.scaling = {};
    g.needles.clear();
    g.needle_reach.clear();
    g.face = {};
    layout_changed();
}

// Sizes an installed gauge on the panel from its face bitmap.
std::string Panel::place(PanelGauge& g) {
    // Takes the wanted size from the placement, so move() has to store the new size there before
    // calling this.
    std::string why = size_on_panel(*g.gauge, g.placement.width, g.placement.height, g);
    g.looks_seen.reset();  // the kept face is made again at the new size
    reach_needles(g);
    layout_changed();
    return why;
}

// The scale comes from the face bitmap, but the drawn size from the whole canvas. A face 200 wide
// wanted at 100 gives 0.5, so a canvas of 240 x 220 is drawn at 120 x 110. `g` is written only
// after the checks have passed.
std::string size_on_panel(const services::Gauge& gauge, std::optional<int> wanted_width, std::optional<int> wanted_height,
                          PanelGauge& g) {
    if (gauge.elements.empty() || gauge.elements.front().images.empty() || !gauge.elements.front().images.front())
        return "the gauge installed no elements";
    const render::Bitmap& face = *gauge.elements.front().images.front();
    const int default_width = std::clamp(static_cast<int>(gauge.header->default_size), 1, kMaxGaugeSize);
    const double scale_x = static_cast<double>(wanted_width.value_or(default_width)) / face.width;
    // A height given on its own stretches the gauge: with a face 200 high, a wanted height of 300
    // makes scale_y 1.5 whatever scale_x is.
    const double scale_y = wanted_height ? static_cast<double>(*wanted_height) / face.height : scale_x;
    // A canvas that reaches far past its face would otherwise scale to a huge panel.
    const double width = std::round(gauge.canvas.width * scale_x);
    // The sizes stay doubles until they have been compared with the limit, since converting an
    // overlarge double to int would be undefined.
    const double height = std::round(gauge.canvas.height * scale_y);
    if (width > kMaxDrawnSize || height > kMaxDrawnSize)
        return "drawn size " + std::to_string(static_cast<long long>(width)) + " x " +
               std::to_string(static_cast<long long>(height)) + " is out of range (at most " +
               std::to_string(kMaxDrawnSize) + " each way)";
    g.scale_x = scale_x;
    g.scale_y = scale_y;
    // A very small scale can round to 0; at least one pixel is kept, so the gauge has an area to
    // draw and click.
    g.width = std::max(1, static_cast<int>(width));
    g.height = std::max(1, static_cast<int>(height));
    g.scaling = render::make_scaling(gauge.canvas.width, gauge.canvas.height, g.width, g.height);
    return {};
}

void Panel::start() {
    started_ = true;
    // Starting may turn gauges into placeholders, so the running list is built only after all of
    // them have been tried.
    for (PanelGauge& g : gauges_) start(g);
    list_running();
}

// Rebuilt from gauges_ and so in panel order. It holds plain pointers to the host's gauges, which
// is why it must be made again after a gauge is closed or becomes a placeholder, before the next
// cycle uses it.
void Panel::list_running() {
    running_.clear();
    for (PanelGauge& g : gauges_)
        if (g.gauge != nullptr) running_.push_back(g.gauge);
}

void Panel::start(PanelGauge& g) {
    {
        if (g.gauge == nullptr) return;
        // Failure is recognised by the host's error list having grown. The first new entry becomes
        // the placeholder's reason, and its index goes into told_errors_ so that report() does not
        // print it twice.
        const size_t errors_before = host_.errors().size();
        host_.install(*g.gauge);
        host_.initialize(*g.gauge);
        const bool has_face = !g.gauge->elements.empty() && !g.gauge->elements.front().images.empty() &&
                              g.gauge->elements.front().images.front() != nullptr;
        std::string why;
        if (host_.errors().size() != errors_before) {
            why = host_.errors()[errors_before];
            told_errors_.push_back(errors_before);
        }
        else if (!g.gauge->installed || !has_face) why = "the gauge installed no elements";
        else why = place(g);
        if (!why.empty()) {
            // The kill must come before to_placeholder(), which sets g.gauge to null.
            host_.kill(*g.gauge);
            to_placeholder(g, file_ + ":" + std::to_string(g.placement.line) + ": " + placed_name(g.placement) + ": " +
                                  why);
        }
    }
}

// Gauges that stopped during the cycle are replaced before compose(), so the picture of this same
// cycle already shows them as placeholders, and they are off the running list before the next one.
void Panel::cycle() {
    const size_t errors_before = host_.errors().size();
    host_.run_cycle(running_);
    if (host_.errors().size() != errors_before) take_off_stopped(errors_before);
    ++cycles_;
    compose();
}

// Host and panel are switched together: the host makes the gauges draw their whole canvases, and
// the panel stops relying on damage and dirty rectangles.
void Panel::set_full_redraw(bool on) {
    full_redraw_ = on;
    host_.set_full_redraw(on);
}

void Panel::compose() {
    for (size_t w = 0; w < windows_.size(); ++w) compose(w);
}

// Brings one window's picture up to date, either whole or by gathering changed areas into the
// region and drawing only those. `dirty` is left holding exactly what was drawn, and stays empty
// when nothing changed.
void Panel::compose(size_t window) {
    Window& w = windows_[window];
    const PixPoint extent = size(window);
    w.dirty.clear();
    // The window's size can follow its gauges, so moving the rightmost one may change the extent.
    // The old picture's rows would then have the wrong length, and the whole picture is made
    // again.
    if (full_redraw_ || !w.composed || w.picture.width != extent.x || w.picture.height != extent.y) {
        for (PanelGauge& g : gauges_)
            if (g.window == window) take_changes(g, false);
        w.picture = render(window);
        w.region.reset(w.picture.width, w.picture.height);
        w.dirty.push_back(render::whole(w.picture));
        w.composed = true;
        w.relaid.clear();
        return;
    }
    // Areas from layout changes join the same region as the gauges' own changes, so where the two
    // overlap the pixels are drawn once.
    for (const render::Rect& r : w.relaid) w.region.add(r);
    w.relaid.clear();
    for (PanelGauge& g : gauges_)
        if (g.window == window && has_changes(g)) take_changes(g, true);
    if (w.region.empty()) return;  // nothing on the window changed
    w.region.collect(w.dirty);
    w.region.clear();
    for (const render::Rect& r : w.dirty) draw(window, w.picture, r);
}

// Moves a gauge's pending changes into the panel's copies in a fixed order: looks version, face,
// canvas damage, then needles. With `mark` false the copies are updated but no area is added to
// the region.
void Panel::take_changes(PanelGauge& g, bool mark) {
    if (!has_changes(g)) return;
    services::Gauge& gauge = *g.gauge;
    g.looks_seen = gauge.looks_version;
    // Elements from top_needles on are drawn by the panel. The cap keeps `count` from wrapping
    // below zero, and a gauge that draws its own needles gets a count of 0.
    const size_t from = gauge.needles_apart ? std::min(gauge.top_needles, gauge.elements.size()) : gauge.elements.size();
    const size_t count = gauge.elements.size() - from;
    // The face is kept where needles move over a scaled canvas.
    const bool keep_face = count > 0 && !g.scaling.identity && g.scaling.width > 0;
    if (!keep_face) g.face = {};
    else if (g.face.width != g.scaling.width || g.face.height != g.scaling.height) rescale(g.face, gauge.canvas, g.scaling, {});
    render::DirtyRegion& region = windows_[g.window].region;
    for (const render::Rect& r : gauge.damage) {
        // Damage is in canvas pixels and the region in window pixels, so each rectangle is first
        // scaled and then shifted by the gauge's position.
        const render::Rect footprint = render::scaled_footprint(g.scaling, r);
        if (keep_face) rescale(g.face, gauge.canvas, g.scaling, footprint);
        if (mark) region.add(render::offset(footprint, g.placement.x, g.placement.y));
    }
    gauge.damage.clear();
    // When the set of top needles changes, old and new entries no longer pair up by index. The
    // areas of all the old ones are marked, and the list starts again from blank looks, which the
    // loop below compares with the current ones.
    if (from != g.needles_from || count != g.needles.size()) {
        if (mark)
            for (const services::DrawnLook& old : g.needles) mark_needle(g, old);
        g.needles_from = from;
        g.needles.assign(count, services::DrawnLook{});
        g.needle_reach.assign(count, render::Rect{});
    }
    for (size_t k = 0; k < count; ++k) {
        const services::DrawnLook& now = gauge.elements[from + k].drawn;
        if (now == g.needles[k]) continue;
        if (mark) {
            // Both places are marked: the old one so that the needle is wiped from where it was,
            // the new one so that it appears where it is now.
            mark_needle(g, g.needles[k]);
            mark_needle(g, now);
        }
        g.needles[k] = now;
        g.needle_reach[k] = needle_reach(g, now);
    }
}

// Dirties what a needle's look covers on the panel, in bands as tall as the
// dirty region's cells.
void Panel::mark_needle(const PanelGauge& g, const services::DrawnLook& look) {
    if (!look.shown) return;
    bands_.clear();
    // A slanting needle covers little of its bounding box. Bands follow its slope, so a long
    // diagonal needle does not dirty the whole square around it.
    render::needle_bands(*look.image, look.at, look.pivot, look.direction, render::DirtyRegion::kCellHeight, bands_, g.mapping());
    const render::Rect area = g.area();
    render::DirtyRegion& region = windows_[g.window].region;
    for (const render::Rect& band : bands_) region.add(render::intersect(band, area));
}

// Records the areas for the next compose and draws nothing itself. Either one may be empty: add()
// has no area before and remove() has none after.
void Panel::relaid(size_t window, render::Rect before, render::Rect now) {
    windows_[window].relaid.push_back(before);
    windows_[window].relaid.push_back(now);
    layout_changed();
}

size_t Panel::add(const GaugePlacement& placement, size_t window) {
    if (window >= windows_.size()) throw std::out_of_range("no window " + std::to_string(window) + " on the panel");
    PanelGauge& g = gauges_.emplace_back();
    g.placement = placement;
    g.window = window;
    open(g);
    if (started_) {
        start(g);
        list_running();
    }
    // The reach is read after start(), which is what gives the gauge its final size or turns it
    // into a placeholder.
    relaid(window, {}, reach(g));
    return gauges_.size() - 1;
}

void Panel::remove(size_t index) {
    PanelGauge& g = gauges_.at(index);
    // Both the reach and the window index are read before the erase. After it, `g` refers to the
    // gauge that moved down into this slot, or to nothing.
    const render::Rect before = reach(g);
    if (g.gauge != nullptr) {
        // The gauge is killed before it is closed, and only on a started panel, since an unstarted
        // gauge has not been installed.
        if (started_) host_.kill(*g.gauge);
        host_.close(*g.gauge);
    }
    const size_t window = g.window;
    gauges_.erase(gauges_.begin() + static_cast<std::ptrdiff_t>(index));
    list_running();
    relaid(window, before, {});
}

// A gauge whose code faulted or overran is never called again: it stays on
// the panel as a placeholder, and its failure is reported once, by it.
void Panel::take_off_stopped(size_t errors_before) {
    bool any = false;
    for (PanelGauge& g : gauges_) {
        if (g.gauge == nullptr || !g.gauge->stopped) continue;
        const auto& errors = host_.errors();
        // Only errors added since `errors_before` are searched. The one that equals the stop
        // reason is marked as told, so the placeholder's message, which adds the file and line,
        // stands for it.
        for (size_t i = errors_before; i < errors.size(); ++i)
            if (errors[i] == g.gauge->stop_reason) told_errors_.push_back(i);
        const render::Rect before = reach(g);
        // The message is built from stop_reason before the call drops the gauge pointer, and the
        // old reach is taken before it because the placeholder may have another size.
        to_placeholder(g, file_ + ":" + std::to_string(g.placement.line) + ": " + g.placement.module + "!" +
                              g.placement.gauge + ": " + g.gauge->stop_reason);
        relaid(g.window, before, reach(g));
        any = true;
    }
    if (any) list_running();
}

void Panel::stop() {
    // This makes a second call do nothing, so the destructor can call stop() after unload()
    // already has.
    if (!started_) return;
    for (PanelGauge& g : gauges_)
        if (g.gauge != nullptr) host_.kill(*g.gauge);
    running_.clear();
    started_ = false;
}

void Panel::unload() {
    // The order matters: gauges are killed while their modules are still loaded, then the pointers
    // to gauges and modules are dropped, and only then does the host unload what they pointed to.
    stop();
    for (PanelGauge& g : gauges_) g.gauge = nullptr, g.needles.clear(), g.needle_reach.clear(), g.face = {};
    layout_changed();
    modules_.clear();
    host_.unload();
}

void Panel::arrange_row(int margin) {
    for (Window& w : windows_) w.composed = false;
    layout_changed();
    int tallest = 0;
    for (const PanelGauge& g : gauges_) tallest = std::max(tallest, g.height);
    int x = margin;
    for (PanelGauge& g : gauges_) {
        g.placement.x = x;
        // Centres the gauge against the tallest one. With a margin of 10, a tallest of 200 and a
        // height of 100, y is 10 + 50 = 60.
        g.placement.y = margin + (tallest - g.height) / 2;
        x += g.width + margin;
        // needle_reach includes the gauge's position, so it is worked out again after the move.
        reach_needles(g);
    }
}

PixPoint Panel::size(size_t window) const {
    (void)windows_.at(window);  // out_of_range for a window the panel lacks
    if (layout_.stale) lay_out();
    return layout_.windows[window].size;
}

// Rebuilds sizes, reaches and tile lists in one pass when the layout is marked stale. It is const
// and writes to a mutable member so that size() and draw() can call it on demand.
void Panel::lay_out() const {
    static_assert(kTile % render::DirtyRegion::kCellWidth == 0 && kTile % render::DirtyRegion::kCellHeight == 0,
                  "a dirty rectangle lies within one tile");
    if (!layout_.stale) return;
    Layout& l = layout_;
    l.stale = false;
    l.windows.assign(windows_.size(), {});
    for (size_t window = 0; window < windows_.size(); ++window) {
        const Window& w = windows_[window];
        WindowLayout& wl = l.windows[window];
        if (w.background.width > 0) {
            wl.size = {w.background.width, w.background.height};
            continue;
        }
        // Starting left and top at kMaxPanelMargin caps the margin at 64. A single gauge at x 20,
        // 100 wide, gives 120 + 20 = 140; at x 200 it gives 300 + 64 = 364.
        int right = 0, bottom = 0, left = kMaxPanelMargin, top = kMaxPanelMargin;
        bool any = false;
        for (const PanelGauge& g : gauges_) {
            if (g.window != window) continue;
            any = true;
            right = std::max(right, g.placement.x + g.width);
            bottom = std::max(bottom, g.placement.y + g.height);
            left = std::min(left, g.placement.x);
            top = std::min(top, g.placement.y);
        }
        if (any) wl.size = {std::max(1, right + left), std::max(1, bottom + top)};
    }
    for (WindowLayout& wl : l.windows) {
        // Rounded up, so a window 600 wide has 3 columns of 256, the last partly used.
        wl.columns = (wl.size.x + kTile - 1) / kTile;
        wl.rows = (wl.size.y + kTile - 1) / kTile;
        wl.tiles.assign(static_cast<size_t>(wl.columns) * static_cast<size_t>(wl.rows), {});
    }
    l.reach.clear();
    for (size_t i = 0; i < gauges_.size(); ++i) {
        const size_t window = gauges_[i].window;
        WindowLayout& wl = l.windows[window < l.windows.size() ? window : 0];
        const render::Rect r = render::intersect(reach(gauges_[i]), {0, 0, wl.size.x, wl.size.y});
        // Stored even when it is empty, because draw() looks reaches up by the gauge's index in
        // gauges_.
        l.reach.push_back(r);
        if (r.empty() || window >= l.windows.size()) continue;
        // The right and bottom ends of a rectangle are exclusive, hence the minus one: x 200 to
        // 300 falls in columns 0 and 1, while 200 to 256 stays in column 0.
        for (int row = r.y0 / kTile; row <= (r.y1 - 1) / kTile; ++row)
            for (int column = r.x0 / kTile; column <= (r.x1 - 1) / kTile; ++column)
                wl.tiles[static_cast<size_t>(row * wl.columns + column)].push_back(static_cast<uint32_t>(i));
    }
}

// Draws without tiles, dirty regions or kept faces. Sharing so little with the path compose()
// takes is what makes it useful as a reference for picture().
render::Canvas Panel::render(size_t window) const {
    const Window& w = windows_.at(window);
    render::Canvas panel;
    if (w.background.width > 0) {
        panel = w.background;
    } else {
        const PixPoint extent = size(window);
        panel.width = extent.x;
        panel.height = extent.y;
        panel.pixels.assign(static_cast<size_t>(panel.width) * panel.height, kPanelBackground);
    }
    for (const PanelGauge& g : gauges_) {
        if (g.window != window) continue;
        const int x = g.placement.x, y = g.placement.y;
        if (g.gauge == nullptr) {
            outline_box(panel, x, y, g.width, g.height, kPlaceholderOutline, kPlaceholderFill, render::kUnclipped);
            const std::string name = g.placement.module + "!" + g.placement.gauge;
            if (render::text_width(name, 1) + 8 <= g.width) draw_text(panel, x + 4, y + 4, name, kPlaceholderOutline, 1);
            continue;
        }
        draw_whole(panel, g);
    }
    return panel;
}

void draw_whole(render::Canvas& picture, const PanelGauge& g) {
    // The canvas scaled, then the needles on top from their looks as drawn.
    const services::Gauge& gauge = *g.gauge;
    render::draw_scaled(picture, gauge.canvas, g.placement.x, g.placement.y, g.scaling);
    // Needle looks are read from the gauge's elements and not from g.needles, so this also works
    // for a gauge that no compose has taken changes from.
    const size_t from = gauge.needles_apart ? std::min(gauge.top_needles, gauge.elements.size()) : gauge.elements.size();
    for (size_t k = from; k < gauge.elements.size(); ++k)
        if (const services::DrawnLook& look = gauge.elements[k].drawn; look.shown)
            draw_needle(picture, *look.image, look.at, look.pivot, look.direction, g.area(), g.mapping());
}

std::string Panel::area_problem() const {
    for (size_t window = 0; window < windows_.size(); ++window) {
        uint64_t pixels = 0;
        // Widened to 64 bits before multiplying, so neither a product nor the sum of many gauges
        // overflows an int.
        for (const PanelGauge& g : gauges_)
            if (g.window == window) pixels += static_cast<uint64_t>(g.width) * static_cast<uint64_t>(g.height);
        if (pixels <= kMaxWindowPixels) continue;
        return file_ + ": the gauges of " + (windows_.size() > 1 ? window_name(windows_[window].number) : "the window") +
               " draw " + std::to_string(pixels >> 20) + " M pixels together; at most " +
               std::to_string(kMaxWindowPixels >> 20) + " M";
    }
    return {};
}

std::string Panel::picture_problem() const {
    for (size_t window = 0; window < windows_.size(); ++window) {
        const PixPoint extent = size(window);
        // M stands for 2^20 pixels, so 4096 x 4096 is exactly 16 M and still passes.
        const uint64_t pixels = static_cast<uint64_t>(extent.x) * static_cast<uint64_t>(extent.y);
        if (pixels <= kMaxPicturePixels) continue;
        return (windows_.size() > 1 ? "the picture of " + window_name(windows_[window].number)
                                    : std::string("the panel's picture")) +
               " would be " + std::to_string(extent.x) + " x " + std::to_string(extent.y) + " pixels, " +
               std::to_string(pixels >> 20) + " M; at most " + std::to_string(kMaxPicturePixels >> 20) + " M";
    }
    return {};
}

// Repaints one rectangle from the bottom up: background first, then the gauges over it in panel
// order. The background must come first because gauge pixels can be see-through and would
// otherwise show the old picture.
void Panel::draw(size_t window, render::Canvas& picture, render::Rect clip) const {
    const Window& w = windows_[window];
    if (w.background.width > 0) copy_background(w.background, picture, clip);
    else fill(picture, clip, kPanelBackground);
    lay_out();
    const WindowLayout& wl = layout_.windows[window];
    auto draw_one = [&](size_t i) {
        const PanelGauge& g = gauges_[i];
        if (g.window != window || !render::overlaps(layout_.reach[i], clip)) return;
        const int x = g.placement.x, y = g.placement.y;
        if (g.gauge == nullptr) {
            outline_box(picture, x, y, g.width, g.height, kPlaceholderOutline, kPlaceholderFill, clip);
            const std::string name = g.placement.module + "!" + g.placement.gauge;
            if (render::text_width(name, 1) + 8 <= g.width)
                draw_text(picture, x + 4, y + 4, name, kPlaceholderOutline, 1, clip);
            return;
        }
        draw_gauge(picture, g, clip);
    };
    // A rectangle of the dirty region lies in one tile, whose gauges are
    // listed in panel order.
    const int column = clip.x0 / kTile, row = clip.y0 / kTile;
    // A clip from 256 to 320 has both ends in column 1, so only that tile's gauges are visited.
    // One from 240 to 272 spans columns 0 and 1 and falls through to the loop over all gauges,
    // which gives the same picture more slowly.
    if (clip.x0 >= 0 && clip.y0 >= 0 && (clip.x1 - 1) / kTile == column && (clip.y1 - 1) / kTile == row &&
        column < wl.columns && row < wl.rows) {
        for (const uint32_t i : wl.tiles[static_cast<size_t>(row * wl.columns + column)]) draw_one(i);
        return;
    }
    for (size_t i = 0; i < gauges_.size(); ++i) draw_one(i);
}

void Panel::draw_gauge(render::Canvas& picture, const PanelGauge& g, render::Rect clip) const {
    const int x = g.placement.x, y = g.placement.y;
    // The kept face saves scaling the canvas again when only a needle moved. It is empty for
    // unscaled gauges and for those without top needles, which are drawn from the canvas.
    if (!g.face.empty()) draw_layer(picture, g.face, g.gauge->canvas, g.scaling, x, y, clip);
    else draw_scaled(picture, g.gauge->canvas, x, y, g.scaling, clip);
    // Needles are clipped to the gauge's area as well as to the rectangle, so a long needle does
    // not spill onto its neighbours.
    const render::Rect inside = render::intersect(clip, g.area());
    for (size_t k = 0; k < g.needles.size(); ++k)
        if (const services::DrawnLook& look = g.needles[k]; look.shown && overlaps(g.needle_reach[k], inside))
            draw_needle(picture, *look.image, look.at, look.pivot, look.direction, inside, g.mapping());
}

std::vector<std::string> Panel::report() const {
    std::vector<std::string> lines = problems_;
    const auto& errors = host_.errors();
    // Errors are matched by index and not by text, so a repeat of an already quoted message is
    // still reported.
    for (size_t i = 0; i < errors.size(); ++i)
        if (std::find(told_errors_.begin(), told_errors_.end(), i) == told_errors_.end()) lines.push_back(errors[i]);
    return lines;
}

// Placeholders are found too, so the caller has to check the result's gauge pointer for null.
PanelGauge* Panel::find(std::string_view module) {
    const std::string key = lower(module);
    for (PanelGauge& g : gauges_)
        if (lower(g.placement.module) == key) return &g;
    return nullptr;
}

PanelGauge* Panel::gauge_at(int x, int y, PixPoint& in_gauge, size_t window) {
    // A gauge is clipped to a window of fixed size.
    const PixPoint extent = size(window);
    if (x < 0 || y < 0 || x >= extent.x || y >= extent.y) return nullptr;
    // Later gauges are drawn over earlier ones.
    for (auto g = gauges_.rbegin(); g != gauges_.rend(); ++g) {
        if (g->window != window) continue;
        const int dx = x - g->placement.x, dy = y - g->placement.y;
        if (dx < 0 || dy < 0 || dx >= g->width || dy >= g->height) continue;
        // Dividing by the scale undoes the panel's scaling: at a scale of 0.5, a point 30 pixels
        // into the drawn gauge is pixel 60 of its own picture.
        in_gauge = {static_cast<int>(std::floor(dx / g->scale_x)), static_cast<int>(std::floor(dy / g->scale_y))};
        if (g->gauge != nullptr)
            in_gauge = {std::min(in_gauge.x, g->gauge->canvas.width - 1), std::min(in_gauge.y, g->gauge->canvas.height - 1)};
        return &*g;
    }
    return nullptr;
}

bool Panel::click(PanelGauge& gauge, int x, int y) {
    // A placeholder has no code to run, so it takes no click.
    if (gauge.gauge == nullptr) return false;
    const size_t errors_before = host_.errors().size();
    const bool hit = host_.click(*gauge.gauge, x, y);
    // A mouse function that faulted stopped its gauge, as a cycle's fault does.
    if (host_.errors().size() != errors_before) take_off_stopped(errors_before);
    return hit;
}

// Applies the new placement, checks it, and puts the old one back if a check fails. Nothing is
// recorded for redraw until both checks have passed, so a refused move leaves the picture alone.
std::string Panel::move(size_t index, int x, int y, std::optional<int> width, std::optional<int> height) {
    if (index >= gauges_.size()) return "no gauge " + std::to_string(index) + " on the panel";
    if (x < 0 || y < 0 || x > kMaxPanelCoordinate || y > kMaxPanelCoordinate)
        return "position out of range (0 to " + std::to_string(kMaxPanelCoordinate) + ")";
    if ((width && (*width < 1 || *width > kMaxGaugeSize)) || (height && (*height < 1 || *height > kMaxGaugeSize)))
        return "size out of range (1 to " + std::to_string(kMaxGaugeSize) + ")";
    PanelGauge& g = gauges_[index];
    // A full copy, so that undoing restores scales, needle reaches and the kept face together with
    // the position.
    const PanelGauge before = g;
    g.placement.x = x;
    g.placement.y = y;
    g.placement.width = width;
    g.placement.height = height;
    layout_changed();
    if (g.gauge == nullptr) {
        g.width = width.value_or(g.width);
        // A placeholder has no face to take an aspect from: given only a width it becomes square,
        // and given neither it keeps its size.
        g.height = height.value_or(width ? *width : g.height);
    } else if (std::string why = place(g); !why.empty()) {
        g = before;
        return why;
    }
    if (std::string why = picture_problem(); !why.empty()) {
        g = before;
        // picture_problem() has just worked out the layout for the refused position, so it must be
        // marked stale again. The earlier return needs no such call, since nothing has read the
        // layout by then.
        layout_changed();
        return why;
    }
    relaid(g.window, reach(before), reach(g));
    return {};
}

}  // namespace gh::panel
