// A panel: the gauges of one or more [WindowNN] sections loaded into one
// host, driven on one panel cycle, each window drawn on its own canvas, over
// its background when it has one. All gauges share the host's variables and
// named variables, whatever their window, so a value written to "OMI_HILO"
// by anyone on the panel reaches Tessaly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/panel/panel_config.h"
#include "host/render/dirty.h"
#include "host/render/draw.h"
#include "host/render/scale.h"
#include "host/services/host.h"

namespace gh::panel {

inline constexpr render::Rgb kPanelBackground{58, 62, 66};
inline constexpr render::Rgb kPlaceholderOutline{230, 80, 60};
inline constexpr render::Rgb kPlaceholderFill{34, 36, 40};
// Size of a placeholder for a gauge whose size nothing tells.
inline constexpr int kPlaceholderSize = 100;
inline constexpr int kMaxPanelMargin = 64;
// Bound on a gauge's drawn width and height: room for a face scaled to
// kMaxGaugeSize with the canvas a gauge keeps around it.
inline constexpr int kMaxDrawnSize = 2 * kMaxGaugeSize;
// Bound on the pixels one window draws, summed over its gauges, so that a
// few lines of panel.cfg cannot make every picture take minutes.
inline constexpr uint64_t kMaxWindowPixels = 64ull << 20;
// Bound on each window's picture of a panel whose layout changes as it
// runs, width times height: 64 MB as RGBA, so that the live bench sends a
// whole picture in one frame.
inline constexpr uint64_t kMaxPicturePixels = 16ull << 20;

// One gauge on the panel.
struct PanelGauge {
    GaugePlacement   placement;
    size_t           window = 0;       // which of the panel's windows it is on, counting from 0
    services::Gauge* gauge = nullptr;  // null: drawn as a placeholder
    std::string      problem;          // why it is a placeholder
    // How the gauge's own pixels map onto the panel: the face bitmap is
    // scaled to the placement's width (the header's default size when none
    // is given), and to its height, or by the same factor when none is given.
    double           scale_x = 1.0, scale_y = 1.0;
    int              width = 0, height = 0;  // the drawn area on the panel
    render::Scaling  scaling;                // of the gauge's canvas onto the drawn area
    render::Rect area() const { return {placement.x, placement.y, placement.x + width, placement.y + height}; }
    // Where the gauge's own pixels land on the panel, as the scaler puts them.
    render::PixelMapping mapping() const {
        if (gauge == nullptr || gauge->canvas.width <= 0 || gauge->canvas.height <= 0) return {placement.x, placement.y};
        return {placement.x, placement.y, static_cast<double>(width) / gauge->canvas.width,
                static_cast<double>(height) / gauge->canvas.height};
    }

    // The gauge's needles on top, which the panel draws on its picture at the
    // gauge's scale there (elements[needles_from] on): their looks as the
    // picture shows them, and the panel pixels each may reach.
    size_t                           needles_from = 0;
    std::vector<services::DrawnLook> needles;
    std::vector<render::Rect>        needle_reach;
    // The gauge's looks_version they were taken at; none after a change of
    // the gauge's size.
    std::optional<uint32_t> looks_seen;
    // The canvas scaled, kept for a scaled gauge with needles on top, which
    // move over it on every change; empty otherwise.
    render::ScaledLayer            face;
};

// How an installed gauge is drawn at a panel size, as a panel draws it: its
// face bitmap scaled to `width` (none: the header's default size) and to
// `height` (none: by the same factor), its whole canvas with it. Sets the
// scales, drawn size and scaling of `g`; returns why it cannot be drawn so,
// or empty.
std::string size_on_panel(const services::Gauge& gauge, std::optional<int> width, std::optional<int> height, PanelGauge& g);
// An installed gauge `g` drawn whole at its place on `picture`, as a panel
// draws it: its canvas scaled, then the needles it draws apart (a gauge
// whose needles_apart was set before install) on top at that scale.
void draw_whole(render::Canvas& picture, const PanelGauge& g);

// The file to load for a module, given the one found in the gauge folder;
// empty, with a one-line message, when there is none to load. gaugehost
// passes one that loads altered copies for the sound faults that live in the
// module file.
using ModuleSource = std::function<std::string(const std::string& path, std::string& error)>;

class Panel {
public:
    explicit Panel(std::string gauge_dir, ModuleSource source = {});
    ~Panel() { stop(); }  // gauges still running are killed before their modules unload
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // Adds the window to the panel: the first call fills its first window,
    // each later one adds the next. Loads each module once and opens each
    // gauge. A gauge that cannot be opened stays on the panel as a
    // placeholder, and its problem ("panel.cfg:7: unknown gauge \"Foo\" in
    // module Corvane") is listed in problems(); so does a gauge that an
    // earlier window already placed. With a `background` (read_background),
    // the window is drawn over it and keeps its size, clipping the gauges;
    // without one it is plain grey and reaches to its gauges.
    void load(const PanelConfig& config, const PanelWindow& window, render::Canvas background = {});

    // Install and initialize every gauge in panel order; a gauge the host
    // cannot install becomes a placeholder.
    void start();
    // One panel cycle of every gauge that started, of every window, through
    // one Host::run_cycle, then compose().
    void cycle();
    // Brings every window's picture() up to date: where a gauge's canvas
    // changed (widened by the scaler's reach) and where the layout changed,
    // the background and every gauge over it are drawn again in panel order;
    // after a change of the window's size, or with full redraw, the whole
    // picture is.
    void compose();
    // Kill every started gauge.
    void stop();
    // stop(), then forget every gauge and unload every module (Host::unload),
    // whose failures report() tells: what the host's session was left with
    // can then be read, and nothing else of the panel is used again.
    void unload();
    // Lays the gauges out left to right, `margin` pixels apart and from the
    // edges, centred on one row; call after start(), when sizes are known.
    void arrange_row(int margin);

    // The windows, in the order they were loaded.
    size_t window_count() const { return windows_.size(); }
    // The NN of the window's [WindowNN].
    int window_number(size_t window) const { return windows_.at(window).number; }
    // Whether the window is drawn over a background, which fixes its size.
    bool has_background(size_t window) const { return windows_.at(window).background.width > 0; }

    // Every gauge of the window composed at its place over the window's
    // background (or the plain panel grey); pure black gauge pixels let it
    // show through, and a see-through background stays see-through there.
    // Drawn whole, for reference: picture() must always equal it after
    // compose().
    render::Canvas render(size_t window = 0) const;
    // The window's picture as the last compose() left it.
    const render::Canvas& picture(size_t window = 0) const { return windows_.at(window).picture; }
    // The window's rectangles the last compose() drew again, none
    // overlapping another: what changed on its picture since the compose
    // before it.
    const std::vector<render::Rect>& dirty(size_t window = 0) const { return windows_.at(window).dirty; }
    // Full redraw: every gauge draws its whole canvas and every compose()
    // the whole picture, the reference for drawing only what changed.
    void set_full_redraw(bool on);

    // Changes of layout while the panel runs besides move(); each takes
    // effect on the picture at the next compose(). A gauge joins a window
    // (started when the panel is; its index is returned) or leaves the panel
    // (killed, and the indices after it move down).
    size_t add(const GaugePlacement& placement, size_t window = 0);
    void remove(size_t index);
    // The gauge's number and line in its panel.cfg, once a save has moved
    // its line or written a new one.
    void renumber(size_t index, int number, int line);

    // Every module file of the gauge folder (*.gau, any case), by module
    // name, with the gauges its Linkage lists, or why it cannot be loaded;
    // the modules are loaded as the panel would load them, once.
    struct FoundModule {
        std::string              module;
        std::vector<std::string> gauges;
        std::string              problem;
    };
    std::vector<FoundModule> modules_found();
    // The size render() draws: its background's, or without one out to the
    // farthest gauge, plus the margin the nearest gauge keeps from the left
    // and top (at most kMaxPanelMargin).
    PixPoint size(size_t window = 0) const;

    services::Host& host() { return host_; }
    const services::Host& host() const { return host_; }
    // Every gauge of every window, window by window in the order loaded.
    const std::vector<PanelGauge>& gauges() const { return gauges_; }
    // The first gauge on the panel from the module of that name
    // (case-insensitive), or null.
    PanelGauge* find(std::string_view module);
    // A left click at a pixel of the gauge's own picture; whether a mouse
    // function took it. A gauge whose mouse function faults or overruns
    // becomes a placeholder at once, with its problem, as in a cycle.
    bool click(PanelGauge& gauge, int x, int y);
    // The gauge drawn on top at pixel (x, y) of the window's picture, with
    // that pixel in the gauge's own picture; null when no gauge covers it.
    PanelGauge* gauge_at(int x, int y, PixPoint& in_gauge, size_t window = 0);
    // Places gauge `index` at (x, y) with `width` and, when given, `height`
    // (none: the face's aspect), as panel.cfg would. Returns what is wrong,
    // leaving the gauge where it was, or empty; a move that would make the
    // picture larger than kMaxPicturePixels is refused. The picture follows
    // at the next compose().
    std::string move(size_t index, int x, int y, std::optional<int> width, std::optional<int> height);

    // Why a window is too big to draw (its gauges' drawn areas sum past
    // kMaxWindowPixels), or empty; known once start() has sized the gauges.
    std::string area_problem() const;
    // Why a window's picture, at size(), is larger than kMaxPicturePixels,
    // or empty.
    std::string picture_problem() const;

    const std::vector<std::string>& problems() const { return problems_; }
    // problems(), then every host error that none of them already quotes.
    std::vector<std::string> report() const;
    uint64_t cycles() const { return cycles_; }

private:
    // What is wrong with the gauge's size, or empty once it is placed.
    std::string place(PanelGauge& g);
    void to_placeholder(PanelGauge& g, std::string problem);
    void take_off_stopped(size_t errors_before);
    void list_running();  // running_ from the gauges that are not placeholders
    void open(PanelGauge& g);
    struct LoadedModule;
    // The module of that name, loaded at its first use; its error when it cannot be.
    const LoadedModule& module_named(const std::string& module);
    void start(PanelGauge& g);
    // One window as it is drawn.
    struct Window {
        int                       number = 0;
        render::Canvas            background;  // width 0: none
        render::Canvas            picture;
        bool                      composed = false;  // picture shows the layout as it is
        std::vector<render::Rect> dirty;
        std::vector<render::Rect> relaid;  // areas a layout change touched since the last compose
        render::DirtyRegion       region;  // what compose() draws again, gathered
    };
    void compose(size_t window);
    // Draws the window's background and every gauge of it over that inside `clip`.
    void draw(size_t window, render::Canvas& picture, render::Rect clip) const;
    // One gauge inside `clip`: its canvas scaled, then its needles on top.
    void draw_gauge(render::Canvas& picture, const PanelGauge& g, render::Rect clip) const;
    // A layout change in the window: what a gauge covered before it (`before`) and covers now.
    void relaid(size_t window, render::Rect before, render::Rect now);
    // Takes what changed in the gauge since the last compose: its canvas's
    // damage (mending its kept face) and its needles' new looks, whose old
    // and new places are added to its window's dirty region when `mark` is set.
    void take_changes(PanelGauge& g, bool mark);
    void mark_needle(const PanelGauge& g, const services::DrawnLook& look);
    // Brings layout_ up to date after a change of the layout.
    void lay_out() const;

    services::Host                      host_;
    std::string                         gauge_dir_;
    ModuleSource                        source_;
    std::string                         file_;
    struct LoadedModule {
        pe::Module* module;  // null: it failed to load, for `error`
        std::string error;
    };
    std::map<std::string, LoadedModule> modules_;  // by lower-case module name
    std::vector<PanelGauge>                gauges_;
    std::vector<services::Gauge*>          running_;  // the started gauges, in panel order
    std::vector<std::string>               problems_;
    std::vector<size_t>                    told_errors_;  // host errors a problem already quotes, by index
    bool                                   started_ = false;
    uint64_t                               cycles_ = 0;
    std::vector<Window>                    windows_ = std::vector<Window>(1);  // always one at least
    size_t                                 loaded_windows_ = 0;  // how many of them load() filled
    bool                                   full_redraw_ = false;
    std::vector<render::Rect>              bands_;   // one needle's bands
    // What follows from the layout, made again after any change of it: each
    // window's size, what each gauge may draw on its window (reach), and the
    // gauges that reach each tile of kTile x kTile pixels of a window, in
    // panel order, so that drawing a rectangle visits only the gauges of its
    // tile.
    static constexpr int kTile = 256;
    struct WindowLayout {
        PixPoint                           size{1, 1};
        int                                columns = 0, rows = 0;
        std::vector<std::vector<uint32_t>> tiles;
    };
    struct Layout {
        bool                      stale = true;
        std::vector<render::Rect> reach;  // by gauge
        std::vector<WindowLayout> windows;
    };
    mutable Layout                    layout_;
    void layout_changed() { layout_.stale = true; }
};

}  // namespace gh::panel
