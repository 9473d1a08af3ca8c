// gaugehost's stand-in for the simulator's panel system: the panel service
// table a module calls through its ImportTable (service_table.cpp), the
// variable store, named variables and the loading of modules (host.cpp), the
// evaluation and drawing of element trees (elements.cpp) and mouse
// rectangles (mouse.cpp).
//
// Host decisions the modules leave open:
// - host_data of a root static image is the address of an 8-byte block the
//   host keeps per gauge: word 0 holds kHostDataMagic, word 1 (host_data + 4,
//   what InstallMouseRects receives) the address of the gauge's mouse list.
// - The canvas spans gauge pixels from (0, 0) to the root's position plus its
//   bitmap size (285 x 276 for Corvane, whose face sits at (9, 0)). A child's
//   position counts from its parent's frame: the point where a static image's
//   or icon's bitmap corner is drawn (its position less its offset), so that
//   Corvane's needle turns about the face's centre. A needle's bitmap turns,
//   so its children share the needle's own frame (Zendor's second needle
//   turns about the same centre as the first).
// - Static images draw every pixel; icons and needles leave pure black undrawn.
// - A needle's direction is measured clockwise from straight up, piecewise
//   linear in angle between neighbouring calibration points, each step turning
//   clockwise, whole turns kept; values beyond the table are held at its ends.
// - An icon's image index is the callback result rounded to nearest; an index
//   outside 0..icon_count-1 (-1 included) draws nothing. No callback: image 0.
// - A mouse function is called with (x | y << 16) of the gauge pixel and the
//   event bits; its result is ignored. A MouseParent with an all-zero box
//   covers the whole gauge.
// - A variable never set reads 0.0.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frame/records.h"
#include "frame/services.h"
#include "host/pe/module.h"
#include "host/platform/session.h"
#include "host/render/bitmap.h"
#include "host/render/canvas.h"
#include "host/services/calibration.h"

namespace gh::services {

inline constexpr uint32_t kHostDataMagic = 0x47484F53;  // "GHOS"

// One call a module made into the panel service table.
struct ServiceCall {
    uint32_t              entry = 0;
    std::string           service;  // "InstallElements", or "entry 30" for a trap
    std::vector<uint32_t> args;     // raw 32-bit arguments
    std::string           text;     // "InstallElements(0x6a001000, 0x6a000000)"
    std::optional<uint32_t> token;  // BindVar, RefreshVar: the token of a variable in a loaded module
};

// What an element looked like when it was last drawn. An element whose look
// has not changed is not drawn again; one that changed dirties the canvas
// pixels it covered and covers now.
struct DrawnLook {
    bool                  shown = false;       // drawn at all: not hidden, and with a bitmap to draw
    uint32_t              type = 0;
    const render::Bitmap* image = nullptr;
    int                   image_index = 0;     // an icon's image
    double                direction = 0.0;     // a needle's direction, the exact double
    render::Point         at{};                // where the bitmap's corner lands; a needle's pivot on the canvas
    render::Point         pivot{};             // a needle: the bitmap point that turns about `at`
    render::Rect          bounds{};            // the canvas pixels it may cover; empty when not shown
    // The same look; the bounds follow from the rest.
    bool operator==(const DrawnLook& o) const {
        return shown == o.shown && type == o.type && image == o.image && image_index == o.image_index &&
               direction == o.direction && at.x == o.at.x && at.y == o.at.y && pivot.x == o.pivot.x &&
               pivot.y == o.pivot.y;
    }
};

// What the host keeps per element between install and kill.
struct ElementState {
    ElementHeader* element = nullptr;
    int            depth = 0;         // 0 for the root
    PixPoint       origin{};          // canvas pixel where the element's `offset` point lands
    std::vector<const render::Bitmap*> images;  // static/needle: one; icon: icon_count
    double         value = 0.0;       // needle value after the last update
    double         direction = 0.0;   // needle direction in degrees after the last update
    int            image_index = 0;   // icon image after the last update; -1: none
    DrawnLook      drawn;             // as the canvas shows it
    // The variable store's value of `source_token`, which the needle or icon
    // read last: found once, since the store keeps every value where it is.
    uint32_t       source_token = 0;
    const double*  source_slot = nullptr;
    // A needle's direction as last worked out from its table, reused while
    // nothing it was worked out from has changed.
    DirectionCache direction_cache;
    // The value callback last found inside the gauge's module: the pointer
    // is read from module memory on every call and checked again whenever
    // it differs from this one.
    const void*    checked_callback = nullptr;
    // An icon's callback result (its bits) that image_index was last
    // worked out from.
    uint64_t       image_of = 0;
    bool           image_of_known = false;
    // What `drawn` was made from, as far as it can change after install:
    // while these match, the element looks as `drawn` says (images and
    // origin stay as InstallElements found them).
    struct LookInputs {
        uint32_t image_flags = 0;
        uint32_t type = 0xFFFFFFFF;  // no element's
        PixPoint offset{};
        uint64_t direction = 0;      // the double's bits
        int      image_index = 0;
    } look_inputs;
};

// One gauge instance: a header from a loaded module (or from records a test
// built itself), its element tree once installed, and its picture.
struct Gauge {
    pe::Module*  module = nullptr;  // null for a gauge built in memory
    GaugeHeader* header = nullptr;
    uint32_t     resource_handle = 0;  // passed to install
    ElementHeader* root = nullptr;
    std::vector<ElementState> elements;  // tree order from the root; filled by InstallElements
    // The needles drawn after every other element: elements[top_needles] on.
    // With `needles_apart`, which whoever shows the canvas sets before
    // install, they are left off the canvas, their `drawn` looks kept up to
    // date for it to draw them at its own size (a panel draws them on its
    // picture, at the gauge's scale there, over the scaled canvas).
    size_t          top_needles = 0;
    bool            needles_apart = false;
    // Grows whenever an element's drawn look changes, or the elements do:
    // whoever shows the canvas looks at the looks only when it moved on.
    uint32_t        looks_version = 0;
    // The update, generate and draw routines the panel cycle last found
    // inside the module, each checked again whenever the pointer the header
    // holds differs.
    const void*     checked_routines[3] = {};
    MouseRect*      mouse_rects = nullptr;  // kept from InstallMouseRects / RegisterMouseRects
    bool            mouse_registered = false;
    uint32_t        host_block[2] = {kHostDataMagic, 0};  // what host_data points at
    render::Canvas  canvas;
    bool            installed = false;
    bool            stopped = false;  // a routine faulted or overran: none is called again
    std::string     stop_reason;      // the host error that says why
    // The canvas holds every element as its `drawn` look says; until then
    // the next PlotElements draws the whole canvas.
    bool            drawn = false;
    // Canvas pixels PlotElements changed since whoever shows the canvas (the
    // panel) last took them and cleared the list; at most kMaxDamage
    // rectangles, else one around them all.
    std::vector<render::Rect> damage;
    std::vector<render::Rect> dirty;          // the rectangles one PlotElements redraws, none overlapping
    std::vector<render::Rect> bands;          // one needle's share of them
    std::vector<render::Rgb>  before;         // a dirty rectangle as it was, to find what changed
};

inline constexpr size_t kMaxDamage = 512;
inline constexpr size_t kMaxErrors = 256;

// The call log's bounds, in entries and in bytes of text: per call into a
// gauge's routine (with the calls nested in it) and per panel cycle. Past
// either, the log keeps one entry "... N more" in place of what it drops.
inline constexpr size_t kMaxLoggedCallsPerCall = 1024;
inline constexpr size_t kMaxLoggedBytesPerCall = 64 << 10;
inline constexpr size_t kMaxLoggedCallsPerCycle = 16384;
inline constexpr size_t kMaxLoggedBytesPerCycle = 1 << 20;
// The entry number of that "... N more" entry, which no service has.
inline constexpr uint32_t kCutCallsEntry = 0xFFFFFFFF;

class Host {
public:
    // A host with its own platform session; any number may exist, one
    // after the other or side by side.
    Host();
    ~Host();  // unload()
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads a module once and stores the service table in its ImportTable
    // entry 0. Returns null with a one-line message on failure.
    pe::Module* load(const std::string& path, std::string& error);
    // Whether the last load that failed did so in module code (its entry
    // routine faulted or overran), not in the file.
    bool load_failed_in_module_code() const { return load_failed_in_module_code_; }
    // The gauge named `gauge_name` in the module's Linkage; empty: the first.
    Gauge* open_gauge(pe::Module& module, std::string_view gauge_name, std::string& error);
    // A gauge whose header and records the caller built in memory; bitmaps
    // come from provide_bitmap under `resource_handle`.
    Gauge* open_gauge(GaugeHeader& header, uint32_t resource_handle);
    // A bitmap InstallElements uses for (resource_handle, id) before it looks
    // in a module's resources.
    void provide_bitmap(uint32_t resource_handle, uint32_t id, render::Bitmap bitmap);

    // The table whose address goes into a module's ImportTable entry 0.
    PanelServices* services() { return &services_; }

    // The gauge routines, each called through a guard: a trap inside returns
    // here with the run marked failed.
    void query(Gauge&);
    void install(Gauge&);
    void initialize(Gauge&);
    void update(Gauge&);
    void generate(Gauge&, uint32_t phase);
    void draw(Gauge&);
    void kill(Gauge&);
    // One panel cycle of the gauges given, in their order: update, generate
    // (phase 0) and draw of each; then cycle() grows by 1 and the sound
    // clock plays on to the start of the next cycle. Every command drives its
    // gauges through here, so that a panel sounds the same under each.
    void run_cycle(std::span<Gauge* const> gauges);
    void run_cycle(Gauge& g) {
        Gauge* const one[] = {&g};
        run_cycle(one);
    }
    // Forgets a gauge: it must have been killed, and is no longer valid.
    void close(Gauge&);
    // Forgets every gauge and unloads every module, last loaded first, each
    // module's entry routine (reason 0) running inside this host's session;
    // a routine that fails is a module fault like any other. No gauge of
    // these modules is called again. The session stays, so that what the
    // modules left behind (sound objects never released) can still be read.
    void unload();

    // The platform this host's modules run on: their module list, the
    // platform call log, the simulator's windows and the sound device.
    platform::Session&       session() { return session_; }
    const platform::Session& session() const { return session_; }

    // With full redraw on, every PlotElements draws the whole canvas, the
    // reference the drawing of dirty rectangles alone must match.
    void set_full_redraw(bool on) { full_redraw_ = on; }
    bool full_redraw() const { return full_redraw_; }
    // The gauge's canvas drawn whole from its elements as they are now,
    // leaving the gauge as it is; with `every_element`, the needles drawn
    // apart too: the gauge's own picture, needles and all.
    render::Canvas full_picture(const Gauge&, bool every_element = false) const;
    uint64_t cycle() const { return cycle_; }

    // The variable store, by token.
    void set_token(uint32_t token, double value) {
        variables_[token] = value;
        // A token seen before it was ever set is seen again where it is now.
        if (TokenSeen& seen = tokens_seen_[token % kTokensSeen]; seen.token == token) seen.slot = nullptr;
    }
    double token(uint32_t token) const {
        const TokenSeen& seen = tokens_seen_[token % kTokensSeen];
        if (seen.slot != nullptr && seen.token == token) [[likely]] return *seen.slot;
        return look_up_token(token);
    }
    // Where the store keeps the token's value, made 0.0 when it was never
    // set; it stays there for the host's life.
    const double* token_slot(uint32_t token) { return &variables_.try_emplace(token, 0.0).first->second; }

    // Named panel variables that modules registered.
    bool write_named(std::string_view name, int32_t value);
    std::optional<int32_t> read_named(std::string_view name) const;
    std::vector<std::string> named_variables() const;

    // A mouse event at a gauge pixel: finds the innermost registered
    // rectangle holding it and calls its mouse_function when the event is in
    // its mouse_flags. True when a function was called.
    bool click(Gauge&, int x, int y, uint32_t event = kMouseLeftClick);
    struct Hover {
        int32_t  cursor = kNoCursor;
        uint32_t help_id = 0;
        PixBox   box{};  // the innermost rectangle, in gauge pixels
    };
    // Cursor, help id and box of the innermost registered rectangle at the pixel
    // (each inherited from the enclosing rectangle when unset there).
    std::optional<Hover> hover(const Gauge&, int x, int y) const;

    // Calls a needle's or icon's value callback on its source, guarded.
    // A failure stops `gauge`, when given.
    std::optional<double> call_value_callback(ValueCallback callback, ModuleVar& source, Gauge* gauge = nullptr);

    // Every service call so far, in order, within the log's bounds.
    const std::vector<ServiceCall>& calls() const { return calls_; }
    void clear_calls() {
        calls_.clear();
        logged_in_call_ = logged_in_cycle_ = {};
        cut_ = 0;
    }
    // Hands the calls logged so far to `into`, whose old contents go, and
    // empties the log as clear_calls does: no copy of a cycle's calls.
    void take_calls(std::vector<ServiceCall>& into) {
        into.swap(calls_);
        clear_calls();
    }
    void set_call_log(bool on) { log_calls_ = on; }

    // Sizes of what the host keeps; a long run must not grow them.
    struct Registries {
        size_t gauges = 0, modules = 0, named = 0, bound = 0, variables = 0, bitmaps = 0, calls = 0, errors = 0;
    };
    Registries registries() const;

    // A run fails on a trapped service or a record the host cannot use. The
    // same error again right after itself is counted on its line ("(3
    // times)"); past kMaxErrors lines one last says how many more came.
    bool failed() const { return !errors_.empty(); }
    const std::vector<std::string>& errors() const { return errors_; }
    void fail(std::string message);

    // The services' inner workings, shared by the files of this layer.
    struct Impl;

private:
    bool load_failed_in_module_code_ = false;
    friend struct Impl;
    friend class HostScope;
    friend class CallScope;
    PanelServices services_{};
    // Before the modules, so that it outlives their unloading.
    platform::Session session_;
    const pe::Module* module_in_call_ = nullptr;  // see module_in_call()
    Gauge* gauge_in_call_ = nullptr;              // the gauge whose code runs now, if any
    std::vector<std::unique_ptr<pe::Module>> modules_;
    std::vector<std::unique_ptr<Gauge>> gauges_;
    // The open gauges by root element and by header, the first opened of
    // each: how a service finds the gauge a call is about.
    std::unordered_map<const void*, Gauge*> by_root_, by_header_;
    std::unordered_map<uint32_t, double> variables_;
    // Tokens token() read lately and where the store keeps their values,
    // which stay there (a token never set: a 0.0 of its own until it is):
    // RefreshVar reads a few tokens on every cycle.
    struct TokenSeen {
        uint32_t      token = 0;
        const double* slot = nullptr;
    };
    static constexpr uint32_t kTokensSeen = 16;
    mutable TokenSeen tokens_seen_[kTokensSeen];
    double look_up_token(uint32_t token) const;
    struct NamedVar { void* storage; uint32_t type; };
    std::map<std::string, NamedVar, std::less<>> named_;
    std::map<std::pair<uint32_t, uint32_t>, render::Bitmap> provided_;
    std::map<std::pair<uint32_t, uint32_t>, render::Bitmap> decoded_;  // per (handle, id)
    std::vector<ModuleVar*> bound_;
    std::vector<ServiceCall> calls_;
    // What the log took in the current routine call and cycle, and how many
    // entries it dropped since the last one it kept.
    struct Logged {
        size_t entries = 0, bytes = 0;
    };
    Logged logged_in_call_, logged_in_cycle_;
    size_t cut_ = 0;
    void keep_call(ServiceCall call);
    std::vector<std::string> errors_;
    std::string last_error_;  // the last error as given, before its count
    size_t repeats_ = 0;
    size_t errors_dropped_ = 0;
    bool log_calls_ = true;
    bool full_redraw_ = false;
    uint64_t cycle_ = 0;
};

// The gauges a module's Linkage lists: the one walk of its gauge headers,
// shared by open_gauge, the panel and `inspect`.
struct ListedGauge {
    GaugeHeader* header = nullptr;
    std::string  name;
};
struct GaugeList {
    bool                     has_linkage = false;  // the module exports a readable Linkage
    std::vector<ListedGauge> gauges;               // every usable header, in order
    std::string              problem;              // why the walk stopped early; empty when it did not
};
GaugeList list_gauges(const pe::Module& module);

}  // namespace gh::services
