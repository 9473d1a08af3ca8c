// The live bench's adapter onto the running panel: page messages become host
// actions, one handler per kind, and every cycle becomes the JSON and binary
// messages the page draws.
#include "host/serve/live_panel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <utility>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/panel/background.h"
#include "host/panel/lines.h"
#include "host/panel/scenario.h"
#include "host/platform/platform.h"
#include "host/platform/sound_platform.h"
#include "host/serve/json.h"

namespace gh::serve {
namespace {

// A Rect holds two corners, and x1 and y1 lie one past the last pixel, so the picture's size
// serves as the far corner.
render::Rect whole_rect(const render::Canvas& picture) { return {0, 0, picture.width, picture.height}; }

// The sound platform's faults that act on a running panel, as scenarios take them.
constexpr const char* kRunTimeFaults[] = {"no-device", "cooperative-level", "create-buffer", "lock",
                                          "restore",   "play-lost",         "refill"};

std::string number_text(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Compares the bits, not the numbers: a NaN equals the same NaN, so values() does not send it
// again each cycle, while 0.0 and -0.0 count as different.
bool same_value(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Low byte first, and bits above the sixteenth are dropped: 0x1234 goes out as 34 12.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string gauge_label(const panel::PanelGauge& g) { return g.placement.module + "!" + g.placement.gauge; }

// A word the scenario format reads back as one word.
bool one_word(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '#') return false;
    return true;
}

// A file name the page may give a recording: plain, inside the panel's folder.
std::optional<std::string> recording_name_problem(const std::string& name) {
    constexpr std::string_view kSuffix = ".scenario";
    // The name must be longer than the suffix, so ".scenario" alone is refused and "a.scenario" is
    // among the shortest names accepted.
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return std::string("the file name must end in .scenario");
    if (name.front() == '.' || name.front() == '-') return std::string("the file name must not start with . or -");
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return std::string("the file name may hold only letters, digits, '.', '_' and '-' (it is written beside panel.cfg)");
    return std::nullopt;
}

// The gauges as the page lists them, the first window's size, and every
// window with its size, into `message`.
void put_layout(Json& message, const panel::Panel& panel) {
    Json gauges = Json::array();
    for (size_t i = 0; i < panel.gauges().size(); ++i) {
        const panel::PanelGauge& g = panel.gauges()[i];
        // The width and height that the gauge's line means, given or not:
        // its face as drawn. The drawn area can be larger, where the
        // gauge's canvas reaches past its face.
        int line_width = g.width, line_height = g.height;
        // A placeholder, or a gauge whose first element has no first image, keeps the panel's own
        // width and height. Otherwise the first image is the face: one 200 pixels wide at a scale
        // of 0.75 gives a line width of 150.
        if (g.gauge && !g.gauge->elements.empty() && !g.gauge->elements.front().images.empty() &&
            g.gauge->elements.front().images.front()) {
            const render::Bitmap& face = *g.gauge->elements.front().images.front();
            line_width = static_cast<int>(std::lround(face.width * g.scale_x));
            line_height = static_cast<int>(std::lround(face.height * g.scale_y));
        }
        // "line_sizes" counts the sizes that the gauge's line gives: 0 for none, 1 for a width
        // alone, 2 for width and height. A height without a width counts as none. "saved" is false
        // for a gauge added on the bench, whose line is 0 until on_save() gives it one.
        gauges.push_back({{"index", i},
                          {"window", g.window},
                          {"name", gauge_label(g)},
                          {"x", g.placement.x},
                          {"y", g.placement.y},
                          {"width", g.width},
                          {"height", g.height},
                          {"line_width", line_width},
                          {"line_height", line_height},
                          {"line_sizes", g.placement.width ? (g.placement.height ? 2 : 1) : 0},
                          {"saved", g.placement.line > 0},
                          {"placeholder", g.gauge == nullptr},
                          {"problem", g.problem}});
    }
    Json windows = Json::array();
    for (size_t w = 0; w < panel.window_count(); ++w) {
        const PixPoint extent = panel.size(w);
        windows.push_back({{"index", w},
                           {"number", panel.window_number(w)},
                           {"name", panel::window_name(panel.window_number(w))},
                           {"width", extent.x},
                           {"height", extent.y},
                           {"fixed", panel.has_background(w)}});
    }
    message["gauges"] = gauges;
    message["width"] = panel.size().x;
    message["height"] = panel.size().y;
    message["fixed"] = panel.has_background(0);
    message["windows"] = windows;
}

// The answer to a message that changed nothing: why, to its sender.
Reply refusal(const std::string& why) {
    Reply reply;
    reply.to_sender.push_back(error_message(why));
    return reply;
}

}  // namespace

bool LivePanel::open(const BenchSetup& setup, std::string& error) {
    setup_ = setup;
    rate_ = setup.rate;
    if (!panel::load_layout_file(setup.config_path, setup.window, file_, config_, error)) return false;
    // A background that cannot be used refuses the panel; one that can is
    // read once, for every restart.
    backgrounds_.clear();
    // `layout` and backgrounds_ are filled in the order of file_.windows, because start_panel()
    // uses one index for all three.
    Layout layout;
    for (int number : file_.windows) {
        const panel::PanelWindow& window = *panel::find_window(config_, number);
        render::Canvas background;
        if (!panel::read_background(config_, window, background, error)) return false;
        backgrounds_.push_back(std::move(background));
        layout.push_back(window.gauges);
    }
    start_panel(layout);
    // start_panel() has returned without composing in this case. finish() unloads the modules and
    // drops the panel, so a refused open leaves none running.
    if (std::string why = panel_->picture_problem(); !why.empty()) {
        // With several windows the problem names its own.
        error = setup.config_path + ": " +
                (file_.windows.size() == 1 ? panel::window_name(file_.windows.front()) + ": " : std::string()) + why;
        finish();
        return false;
    }
    return true;
}

// Replaces the running panel, if there is one, with a fresh one that holds `layout`, one list of
// gauges per window. The old panel is gone before `layout` is read, so it must not refer into that
// panel; callers pass the copy that layout() builds. tokens_, users_ and readers_ are kept, so a
// variable once seen stays listed after a restart.
void LivePanel::start_panel(const Layout& layout) {
    if (panel_) {
        // Unloading comes before the reports are read, so that they include what it brings up.
        // They are moved to problems_ because they would vanish with the panel; finish() hands
        // them out at the end.
        panel_->unload();
        for (auto& p : panel_->report()) problems_.push_back(std::move(p));
        for (auto& p : panel_->host().session().sound().object_problems()) problems_.push_back(std::move(p));
        panel_.reset();
    }
    sound_frame_ = 0;
    heard_.clear();
    // The entries are keyed by addresses inside the old panel. The new one may use the same
    // addresses again, and note_tokens() would then skip its variables.
    noted_.clear();

    panel::ModuleSource source;
    if (setup_.art) source = [art = setup_.art](const std::string& path, std::string& e) { return art->module_file(path, e); };
    panel_ = std::make_unique<panel::Panel>(setup_.gauge_dir, std::move(source));
    platform::Session& session = panel_->host().session();
    session.sound().set_cycle_rate(setup_.rate);
    // The sound reaches the page as the clock plays it, a cycle at a time.
    session.sound().set_capture_sink([this](std::span<const int16_t> samples) {
        heard_.insert(heard_.end(), samples.begin(), samples.end());
    });
    // The page lists every platform call of the last cycle.
    session.set_logging(true);
    // The log has to be on before the windows are loaded, because note_tokens() below learns from
    // it which variables were bound during loading and start.
    panel_->host().set_call_log(true);
    for (size_t i = 0; i < file_.windows.size(); ++i) {
        // A copy takes the current gauges, so config_ keeps the windows as the file gave them.
        panel::PanelWindow window = *panel::find_window(config_, file_.windows[i]);
        window.gauges = layout[i];
        panel_->load(config_, window, backgrounds_[i]);
    }
    panel_->start();
    // Has to come before clear_calls(), which drops the calls it reads.
    note_tokens();
    panel_->host().clear_calls();
    panel_->host().session().clear_log();
    // Frames carry the "nothing drawn yet" flag until cycle() has run once, and on_mark() refuses
    // until then.
    drawn_ = false;
    // With nothing marked as sent, the next values() sends every readable variable again.
    sent_tokens_.clear();
    sent_named_.clear();
    if (!panel_->picture_problem().empty()) return;  // refused by open(), never drawn
    panel_->compose();
}

// Collects the variables the gauges read from two places: the source token of each needle and
// icon, and the bind and refresh calls in the host's log. The log must still hold the calls of the
// cycle or start just done. Entries are only added, so a variable outlives the gauge that read it.
void LivePanel::note_tokens() {
    // Runs after every cycle: what it has noted once it skips, so that a big
    // panel's cycle does not look through every gauge for every variable.
    const auto note = [&](uint32_t token, const panel::PanelGauge& g) {
        tokens_.insert(token);
        users_[token].insert(g.placement.module);
        readers_[token].insert(g.placement.gauge);
    };
    for (const panel::PanelGauge& g : panel_->gauges()) {
        if (g.gauge == nullptr) continue;
        for (const services::ElementState& e : g.gauge->elements) {
            const uint32_t type = e.element->element_type;
            if (type != Needle && type != Icon) continue;
            // Needles and icons keep their source at the same place.
            const uint32_t token = reinterpret_cast<const IconElement*>(e.element)->source.token;
            // Token 0 counts as no variable. The key pairs the element with its token, so an
            // element whose token changes later is noted again with the new one.
            if (token != 0 && noted_.insert({&e, token}).second) note(token, g);
        }
    }
    // A bound or refreshed variable: the log kept its token when it lay in a
    // loaded module; each gauge of that module reads it.
    for (const services::ServiceCall& call : panel_->host().calls()) {
        if ((call.entry != BindVarEntry && call.entry != RefreshVarEntry) || call.args.empty()) continue;
        if (!call.token || *call.token == 0) continue;
        // The first argument is the variable's address in the module. It serves only as a key and
        // to find the module that contains it; the token comes from the log, so the memory behind
        // the address is not read here.
        const auto* var = reinterpret_cast<const ModuleVar*>(static_cast<uintptr_t>(call.args[0]));
        // The pair is entered before the gauges are searched, so a variable that belongs to none
        // of them is skipped next time as well. That is why on_add() clears noted_: a new gauge
        // may belong to a module whose variables were already looked up.
        if (!noted_.insert({var, *call.token}).second) continue;
        for (const panel::PanelGauge& g : panel_->gauges())
            if (g.gauge && g.gauge->module && g.gauge->module->contains(var, sizeof(ModuleVar))) note(*call.token, g);
    }
}

// Runs one panel cycle and keeps its calls for calls_message(). The result holds messages for the
// pages only when the number of placeholders changed; pictures, values and sound are fetched
// through frame(), values() and sound().
std::vector<std::string> LivePanel::cycle() {
    services::Host& host = panel_->host();
    // Both logs start empty, so that what is kept below belongs to this cycle alone and not to
    // clicks or loading before it.
    host.clear_calls();
    host.session().clear_log();
    const auto placeholders = [&] {
        return std::count_if(panel_->gauges().begin(), panel_->gauges().end(), [](const panel::PanelGauge& g) { return !g.gauge; });
    };
    const auto before = placeholders();
    // Problems from this index on are new in this cycle.
    const size_t told = panel_->problems().size();
    panel_->cycle();  // moves the sound clock on too, as in `run`, and composes the picture
    // cycles() counts the cycles done, so the one just run has the number one below it: when the
    // count reaches 5, the pages are told cycle 4.
    last_cycle_ = panel_->cycles() - 1;
    drawn_ = true;
    // Reads the host's call log, so it runs before take_calls() hands those calls over.
    note_tokens();
    host.take_calls(last_service_calls_);
    last_platform_calls_ = host.session().log();
    // A gauge the guard stopped is a placeholder from now on: the pages
    // learn it with the reason.
    std::vector<std::string> out;
    if (placeholders() == before) return out;
    out.push_back(layout_message());
    for (size_t i = told; i < panel_->problems().size(); ++i) out.push_back(error_message(panel_->problems()[i]));
    return out;
}

uint64_t LivePanel::cycles_done() const { return panel_->cycles(); }

// A whole picture goes out flagged as a redraw. Otherwise the frame holds the window's dirty
// rectangles and counts as the cycle's own; with none dirty it is still a valid frame with a count
// of 0.
std::vector<uint8_t> LivePanel::frame(bool whole, size_t window) const {
    const render::Canvas& picture = panel_->picture(window);
    return whole ? frame_of(window, {whole_rect(picture)}, true) : frame_of(window, panel_->dirty(window), false);
}

std::vector<std::vector<uint8_t>> LivePanel::frames(bool whole) const {
    std::vector<std::vector<uint8_t>> out;
    for (size_t w = 0; w < panel_->window_count(); ++w) out.push_back(frame(whole, w));
    return out;
}

// One band of a window's picture, for sending it in pieces: the caller passes next_row back as
// first_row until it reaches the picture's height. With a width of 1000 and most_bytes of 65536, a
// row takes 4000 bytes and a band 16 rows, so a band from row 32 gives a next_row of 48.
// most_bytes counts pixels only, not the headers.
std::vector<uint8_t> LivePanel::picture_rows(size_t window, int first_row, size_t most_bytes, int& next_row) const {
    const render::Canvas& picture = panel_->picture(window);
    // A width of 0 counts as 1, which keeps the division below defined.
    const size_t row_bytes = 4 * static_cast<size_t>(std::max(1, picture.width));
    // At least one row goes out even when it is larger than most_bytes; otherwise next_row would
    // not advance and the caller would not finish.
    const int rows = static_cast<int>(std::max<size_t>(1, most_bytes / row_bytes));
    next_row = std::min(picture.height, first_row + rows);
    return frame_of(window, {{0, first_row, picture.width, next_row}}, true);
}

// Builds one binary frame: a header, then for each rectangle its place and size followed by its
// pixels. Numbers are little-endian, and positions and sizes take 16 bits each. The rectangles
// must lie inside the picture, since the pixel loop reads it without a bounds check.
std::vector<uint8_t> LivePanel::frame_of(size_t window, const std::vector<render::Rect>& rects, bool redraw) const {
    const render::Canvas& picture = panel_->picture(window);
    std::vector<uint8_t> out;
    // The exact size is summed up first, so the buffer is allocated once and not moved while the
    // pixels are added. The sum must match what is written below.
    size_t bytes = window == 0 ? kFrameHeaderBytes : kWindowFrameHeaderBytes;
    for (const render::Rect& r : rects) bytes += kRectHeaderBytes + 4 * static_cast<size_t>(r.width()) * r.height();
    out.reserve(bytes);
    // The first window's frames are as they were before windows; a further window's name it.
    put32(out, window == 0 ? kFrameMessage : kWindowFrameMessage);
    put32(out, static_cast<uint32_t>(last_cycle_));
    if (window != 0) put16(out, static_cast<uint32_t>(window));
    put16(out, static_cast<uint32_t>(picture.width));
    put16(out, static_cast<uint32_t>(picture.height));
    put16(out, static_cast<uint32_t>(rects.size()));
    // Flags: 1, a redraw outside the cycle count; 2, nothing has been drawn by a cycle yet.
    put16(out, (redraw ? 1u : 0u) | (drawn_ ? 0u : 2u));
    // Fills the longer header up to 20 bytes, a multiple of four like the first window's 16, so
    // that the pixels start at a multiple of four too.
    if (window != 0) put16(out, 0);
    for (const render::Rect& r : rects) {
        put16(out, static_cast<uint32_t>(r.x0));
        put16(out, static_cast<uint32_t>(r.y0));
        put16(out, static_cast<uint32_t>(r.width()));
        put16(out, static_cast<uint32_t>(r.height()));
        // RGBA, row by row, straight into the frame: a big panel sends
        // megabytes a cycle.
        const size_t at = out.size(), width = static_cast<size_t>(r.width());
        out.resize(at + 4 * width * static_cast<size_t>(r.height()));
        // Taken after the resize, because growing the vector may move its bytes.
        uint8_t* to = out.data() + at;
        // A pixel is one 32-bit load and one store, bytes R, G, B, A in
        // memory order: the load takes the next pixel's red too, which the
        // mask drops, so the row's last pixel is read a byte at a time.
        static_assert(std::endian::native == std::endian::little && sizeof(render::Rgb) == 3);
        // A rectangle of width 0 is left out here because width - 1, used for the row's last
        // pixel, would wrap around to a huge index.
        for (int y = r.y0; y < r.y1 && width > 0; ++y) {
            const size_t row = static_cast<size_t>(y) * picture.width + r.x0;
            const uint8_t* from = reinterpret_cast<const uint8_t*>(&picture.pixels[row]);
            // An empty alpha list means that the whole picture is opaque; otherwise it holds one
            // byte per pixel, indexed like the pixels.
            const uint8_t* alpha = picture.alpha.empty() ? nullptr : &picture.alpha[row];
            const auto put = [&](size_t x, uint32_t rgb) {
                // The alpha goes into the top byte, which is the last one in memory: red 1, green
                // 2 and blue 3 in an opaque picture make 0xff030201, stored as 01 02 03 ff.
                const uint32_t v = (rgb & 0xffffffu) | (alpha ? uint32_t{alpha[x]} << 24 : 0xff000000u);
                std::memcpy(to + 4 * x, &v, 4);
            };
            // The opaque case has a loop of its own, so that it does not test for alpha at each
            // pixel.
            if (alpha == nullptr) {
                for (size_t x = 0; x + 1 < width; ++x) {
                    uint32_t rgb;
                    std::memcpy(&rgb, from + 3 * x, 4);
                    const uint32_t v = (rgb & 0xffffffu) | 0xff000000u;
                    std::memcpy(to + 4 * x, &v, 4);
                }
            } else {
                for (size_t x = 0; x + 1 < width; ++x) {
                    uint32_t rgb;
                    std::memcpy(&rgb, from + 3 * x, 4);
                    put(x, rgb);
                }
            }
            // With a width of 1 the loops above do not run and this is the row's only pixel.
            const size_t last = width - 1;
            put(last, from[3 * last] | uint32_t{from[3 * last + 1]} << 8 | uint32_t{from[3 * last + 2]} << 16);
            to += 4 * width;
        }
    }
    return out;
}

// The variables whose value differs from the one sent last, or nothing when none does. Building
// the message marks its values as sent, so it must reach all pages: one that missed it would not
// get those values again until they change. A page that joins later gets them from hello().
std::optional<std::string> LivePanel::values() {
    Json tokens = Json::object(), named = Json::object();
    const services::Host& host = panel_->host();
    for (uint32_t t : tokens_) {
        const double v = host.token(t);
        auto sent = sent_tokens_.find(t);
        if (sent != sent_tokens_.end() && same_value(sent->second, v)) continue;
        sent_tokens_[t] = v;
        tokens[std::to_string(t)] = number(v);
    }
    for (const std::string& name : host.named_variables()) {
        const auto v = host.read_named(name);
        // A named variable that cannot be read as a 32-bit number is left out of the message.
        if (!v) continue;
        auto sent = sent_named_.find(name);
        if (sent != sent_named_.end() && sent->second == *v) continue;
        sent_named_[name] = *v;
        named[name] = *v;
    }
    if (tokens.empty() && named.empty()) return std::nullopt;
    return wire({{"type", "values"}, {"cycle", last_cycle_}, {"tokens", tokens}, {"named", named}});
}

std::optional<std::vector<uint8_t>> LivePanel::sound() {
    // Takes the samples heard since the last call and leaves heard_ empty for the next cycle. No
    // samples at all count as silence too, since the test below holds for an empty list.
    const std::vector<int16_t> samples = std::exchange(heard_, {});
    // Silence is not sent; the count of samples still moves on.
    if (std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; })) {
        sound_frame_ += samples.size();
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    out.reserve(kSoundHeaderBytes + 2 * samples.size());
    put32(out, kSoundMessage);
    put32(out, platform::kCaptureRate);
    // The place of the first sample in the sound since the panel started, from which a page can
    // tell how long a silence was. After 1000 silent samples and 500 audible ones, this message
    // says 1000 and the next one starts at 1500.
    put32(out, static_cast<uint32_t>(sound_frame_));
    put32(out, static_cast<uint32_t>(samples.size()));
    // The cast keeps the sample's bits, so -2 goes out as FE FF.
    for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    sound_frame_ += samples.size();
    return out;
}

std::string LivePanel::layout_message() const {
    Json message = {{"type", "layout"}};
    put_layout(message, *panel_);
    return wire(message);
}

// The bench's full state in one message: what a page needs before the messages that carry only
// changes make sense. It leaves sent_tokens_ and sent_named_ alone, so values() may repeat a value
// given here.
std::string LivePanel::hello() const {
    const services::Host& host = panel_->host();
    Json tokens = Json::array();
    for (uint32_t t : tokens_) {
        std::optional<TokenRange> range;
        Json users = Json::array();
        // at() throws for a token without an entry, so whatever adds to tokens_ must also make one
        // in users_, as note_tokens() and on_set() do.
        for (const std::string& module : users_.at(t)) users.push_back(module);
        // The first reader's range; every reader's label, each once.
        std::vector<std::string> labels;
        if (const auto readers = readers_.find(t); readers != readers_.end())
            for (const std::string& gauge : readers->second) {
                if (!range && setup_.range_of) range = setup_.range_of(gauge, t);
                const auto said = setup_.label_of ? setup_.label_of(gauge, t) : std::nullopt;
                if (said && std::find(labels.begin(), labels.end(), *said) == labels.end()) labels.push_back(*said);
            }
        std::string label;
        // Different labels for one variable are joined, so "Altitude" and "Height" become
        // "Altitude / Height".
        for (const std::string& l : labels) label += (label.empty() ? "" : " / ") + l;
        // Without a known range the default one fills the fields, and "known" tells the page that
        // it is only a default.
        const TokenRange r = range.value_or(TokenRange{});
        // Indexed by the range's kind, so the names must stay in the order of that enumeration.
        static constexpr const char* kKinds[] = {"continuous", "whole", "flag", "choice"};
        tokens.push_back({{"token", t},
                          {"kind", kKinds[r.kind]},
                          {"low", number(r.low)},
                          {"high", number(r.high)},
                          {"known", range.has_value()},
                          {"label", label},
                          {"choices", r.choices},
                          {"modules", users},
                          {"value", number(host.token(t))}});
    }
    Json named = Json::array();
    for (const std::string& name : host.named_variables())
        if (const auto v = host.read_named(name)) named.push_back({{"name", name}, {"value", *v}});
    Json message = {{"type", "hello"}, {"file", file_.path}};
    put_layout(message, *panel_);
    message["rate"] = rate_;
    message["paused"] = paused_;
    message["recording"] = recording_.has_value();
    message["cycle"] = last_cycle_;
    message["tokens"] = tokens;
    message["named"] = named;
    // The system's DirectSound (--system-sound) takes none of the model's faults.
    message["faults"] = platform::system_sound() ? Json::array() : Json(kRunTimeFaults);
    message["armed"] = armed_faults_;
    message["problems"] = panel_->report();
    return wire(message);
}

// The gauges that have a line in the file, in panel order. added() lists the others, and on_save()
// relies on both keeping that order.
std::vector<panel::GaugePlacement> LivePanel::placements() const {
    std::vector<panel::GaugePlacement> out;
    for (const panel::PanelGauge& g : panel_->gauges())
        if (g.placement.line > 0) out.push_back(g.placement);
    return out;
}

std::vector<panel::AddedGauge> LivePanel::added() const {
    std::vector<panel::AddedGauge> out;
    for (const panel::PanelGauge& g : panel_->gauges())
        if (g.placement.line == 0) out.push_back({.window = panel_->window_number(g.window), .placement = g.placement});
    return out;
}

// Every gauge by window, saved or not and placeholders included, with its line kept. A restart
// from this copy therefore loses neither moves nor additions that have not been saved.
LivePanel::Layout LivePanel::layout() const {
    Layout out(panel_->window_count());
    for (const panel::PanelGauge& g : panel_->gauges()) out[g.window].push_back(g.placement);
    return out;
}

// `window` is the position among the windows on the bench, counted from 0, and not the window's
// number in panel.cfg.
std::optional<std::string> LivePanel::window_problem(int window) const {
    if (window >= 0 && static_cast<size_t>(window) < panel_->window_count()) return std::nullopt;
    return "no window " + std::to_string(window) + " on the bench (it shows " + std::to_string(panel_->window_count()) +
           ")";
}

std::optional<std::pair<size_t, PixPoint>> LivePanel::gauge_at(size_t window, int x, int y) {
    PixPoint in_gauge{};
    const panel::PanelGauge* g = panel_->gauge_at(x, y, in_gauge, window);
    if (g == nullptr) return std::nullopt;
    // The gauges lie in one array, so the distance from its start is the index the pages use.
    const size_t index = static_cast<size_t>(g - panel_->gauges().data());
    // A placeholder is found too, but with the point -1, -1, because it has no face to point at.
    // on_hover() tests for that point before it uses the gauge.
    return std::pair{index, g->gauge ? in_gauge : PixPoint{-1, -1}};
}

// Does nothing without a recording, so the handlers call it without asking first.
void LivePanel::record(const std::string& step) {
    if (!recording_) return;
    recording_->steps.push_back(step);
}

// Sorts the last cycle's service calls by gauge, going by whose module contains the address in the
// first argument. Several gauges of one module cannot be told apart this way: their calls are all
// listed under the first. Calls with no argument, a zero one or an address in no module go under
// "other".
std::string LivePanel::calls_message() const {
    const auto& gauges = panel_->gauges();
    std::vector<Json> per_gauge(gauges.size(), Json::array());
    Json panel_calls = Json::array();
    for (const services::ServiceCall& call : last_service_calls_) {
        const void* first = call.args.empty() ? nullptr : reinterpret_cast<const void*>(static_cast<uintptr_t>(call.args[0]));
        bool placed = false;
        for (size_t i = 0; i < gauges.size() && !placed; ++i) {
            const panel::PanelGauge& g = gauges[i];
            if (g.gauge && g.gauge->module && first && g.gauge->module->contains(first)) {
                per_gauge[i].push_back(call.text);
                placed = true;
            }
        }
        if (!placed) panel_calls.push_back(call.text);
    }
    Json by_gauge = Json::array();
    for (size_t i = 0; i < gauges.size(); ++i) by_gauge.push_back({{"gauge", gauge_label(gauges[i])}, {"calls", per_gauge[i]}});
    return wire({{"type", "calls"},
                 {"cycle", last_cycle_},
                 {"gauges", by_gauge},
                 {"other", panel_calls},
                 {"platform", last_platform_calls_}});
}

std::string LivePanel::state_message() const {
    return wire({{"type", "state"}, {"paused", paused_}, {"rate", rate_}, {"recording", recording_.has_value()}});
}

Reply LivePanel::apply(const Message& m) {
    using Handler = Reply (LivePanel::*)(const Message&);
    // The table is expanded from SERVE_PAGE_MESSAGES, and m.kind is its index, so the kinds must
    // be numbered in the order of that list. A message added to the list needs an on_ handler of
    // its name, or this does not compile.
    static constexpr Handler kHandlers[] = {
#define SERVE_MESSAGE_HANDLER(type, kind, required, optional) &LivePanel::on_##type,
        SERVE_PAGE_MESSAGES(SERVE_MESSAGE_HANDLER)
#undef SERVE_MESSAGE_HANDLER
    };
    return (this->*kHandlers[static_cast<size_t>(m.kind)])(m);
}

// Each handler below answers one kind of page message. A step it records is
// kept with the cycle whose update sees it, the panel's next one.

Reply LivePanel::on_set(const Message& m) {
    panel_->host().set_token(m.token, m.value);
    // A variable that no gauge has been seen reading joins the list with no modules; the empty
    // entry is what hello() looks up.
    if (tokens_.insert(m.token).second) users_[m.token];
    // After cycles 0 to 9 cycles() is 10, so setting variable 42 to 1.5 is recorded as "10 set 42
    // 1.5".
    record(std::to_string(panel_->cycles()) + " set " + std::to_string(m.token) + " " + number_text(m.value));
    return values_to_all();
}

Reply LivePanel::on_named(const Message& m) {
    // Checked before the write, so that a refusal leaves the variable as it was and the recording
    // does not miss a change.
    if (recording_ && !one_word(m.text)) return refusal("named: " + json_literal(m.text) + " cannot be recorded");
    if (!panel_->host().write_named(m.text, m.integer))
        return refusal("named: no 32-bit named variable " + json_literal(m.text) + " is registered on the panel");
    record(std::to_string(panel_->cycles()) + " write " + m.text + " " + std::to_string(m.integer));
    return values_to_all();
}

Reply LivePanel::on_click(const Message& m) {
    if (auto why = window_problem(m.window)) return refusal("click: " + *why);
    const auto at = gauge_at(static_cast<size_t>(m.window), m.x, m.y);
    if (!at) return refusal("click: no gauge at panel pixel " + std::to_string(m.x) + ", " + std::to_string(m.y));
    const panel::PanelGauge& g = panel_->gauges()[at->first];
    if (g.gauge == nullptr) return refusal("click: " + gauge_label(g) + " is a placeholder");
    if (recording_ && !one_word(g.placement.module))
        return refusal("click: module " + json_literal(g.placement.module) + " cannot be recorded");
    // Both are read before the click, because the mouse function may fault and add problems.
    const uint64_t next = panel_->cycles();
    const size_t told = panel_->problems().size();
    const bool hit = panel_->click(const_cast<panel::PanelGauge&>(g), at->second.x, at->second.y);
    // The step holds the module and the point inside the gauge, not the panel pixel, so it does
    // not depend on where the gauge stands. It is recorded whether or not the click hit anything.
    record(std::to_string(next) + " click " + g.placement.module + " " + std::to_string(at->second.x) + " " +
           std::to_string(at->second.y));
    Reply reply;
    if (panel_->problems().size() != told) {
        // Its mouse function faulted: every page sees the placeholder now,
        // paused or not, and learns why.
        panel_->compose();
        // The clicked window gets a frame even when nothing in it is dirty; any other window gets
        // one only when it has dirty rectangles.
        for (size_t w = 0; w < panel_->window_count(); ++w)
            if (w == g.window || !panel_->dirty(w).empty()) reply.frames.push_back(frame_of(w, panel_->dirty(w), true));
        reply.to_all.push_back(layout_message());
        for (size_t i = told; i < panel_->problems().size(); ++i) reply.to_all.push_back(error_message(panel_->problems()[i]));
    }
    reply.to_sender.push_back(wire({{"type", "clicked"},
                                    {"gauge", at->first},
                                    {"x", at->second.x},
                                    {"y", at->second.y},
                                    {"hit", hit},
                                    {"cycle", next}}));
    return reply;
}

Reply LivePanel::on_hover(const Message& m) {
    if (auto why = window_problem(m.window)) return refusal("hover: " + *why);
    const auto at = gauge_at(static_cast<size_t>(m.window), m.x, m.y);
    Json out = {{"type", "hover"}, {"x", m.x}, {"y", m.y}, {"window", m.window}};
    // Leaves out placeholders, whose gauge pointer is null and is dereferenced below. For them the
    // answer holds only the position, as it does where there is no gauge.
    if (at && at->second.x >= 0) {
        const panel::PanelGauge& g = panel_->gauges()[at->first];
        out["gauge"] = at->first;
        out["gx"] = at->second.x;
        out["gy"] = at->second.y;
        if (const auto h = panel_->host().hover(*g.gauge, at->second.x, at->second.y)) {
            // The rectangle in panel pixels, scaled as the gauge is drawn.
            const auto px = [&](int v, double s, int origin) { return origin + static_cast<int>(std::lround(v * s)); };
            // The corners are rounded and the size is their difference, so boxes that touch in the
            // gauge also touch on the page. At a scale of 0.5 and an origin of 10, a box at 3 with
            // width 3 runs from 12 to 13 and is 1 wide, where rounding the width by itself would
            // give 2.
            const int x0 = px(h->box.x, g.scale_x, g.placement.x), y0 = px(h->box.y, g.scale_y, g.placement.y);
            const int x1 = px(h->box.x + h->box.width, g.scale_x, g.placement.x);
            const int y1 = px(h->box.y + h->box.height, g.scale_y, g.placement.y);
            out["rect"] = {x0, y0, x1 - x0, y1 - y0};
            out["cursor"] = h->cursor;
            out["help"] = h->help_id;
        }
    }
    Reply reply;
    reply.to_sender.push_back(wire(out));
    return reply;
}

Reply LivePanel::on_pause(const Message&) {
    paused_ = true;
    return state_to_all();
}

Reply LivePanel::on_resume(const Message&) {
    paused_ = false;
    return state_to_all();
}

Reply LivePanel::on_step(const Message&) {
    if (!paused_) return refusal("step: pause the bench first");
    Reply reply;
    // Only asks for a cycle: the caller runs it and sends what it yields, and the bench stays
    // paused.
    reply.run_cycle = true;
    return reply;
}

Reply LivePanel::on_rate(const Message& m) {
    // Changes the rate that the pages are told; the session's sound keeps the cycle rate that
    // start_panel() gave it.
    rate_ = static_cast<uint32_t>(m.integer);
    return state_to_all();
}

Reply LivePanel::on_fault(const Message& m) {
    const panel::ScenarioHooks hooks = panel::sound_platform_hooks();
    std::string why;
    if (platform::system_sound())
        return refusal("fault " + json_literal(m.text) + ": the system's DirectSound plays the sound (--system-sound), "
                       "which takes no faults");
    // A name that is not one word does not reach the platform, because the step recorded below
    // could not be read back.
    if (!one_word(m.text) || !hooks.inject_fault(panel_->host().session(), m.text, why)) return refusal("fault " + json_literal(m.text) + ": " + why);
    // A fault may be armed again, which records another step, but its name is listed once.
    if (std::find(armed_faults_.begin(), armed_faults_.end(), m.text) == armed_faults_.end())
        armed_faults_.push_back(m.text);
    record(std::to_string(panel_->cycles()) + " fault " + m.text);
    Reply reply;
    reply.to_all.push_back(wire({{"type", "fault"}, {"name", m.text}, {"armed", armed_faults_}}));
    return reply;
}

Reply LivePanel::on_disarm(const Message&) {
    // A scenario has no step that disarms a fault, so a recording could not replay it.
    if (recording_) return refusal("disarm: stop the recording first; a recording keeps its faults armed to the end");
    // The platform's calls succeed again from the next one on; what a fault
    // already did stays (a gauge that found no sound device stays silent).
    panel_->host().session().sound().set_faults(platform::SoundFaults{});
    Reply reply;
    // The exchange empties the list and yields the old names in one go, so the message says which
    // faults were lifted.
    reply.to_all.push_back(wire({{"type", "disarmed"}, {"faults", std::exchange(armed_faults_, {})}}));
    return reply;
}

Reply LivePanel::on_calls(const Message&) {
    Reply reply;
    reply.to_sender.push_back(calls_message());
    return reply;
}

Reply LivePanel::on_layout(const Message& m) {
    if (recording_) return refusal("layout: stop the recording first; a recording keeps the layout it started with");
    if (static_cast<size_t>(m.gauge) >= panel_->gauges().size())
        return refusal("layout: no gauge " + std::to_string(m.gauge) + " on the panel");
    // Without a width the gauge only moves: its line keeps the size it gives.
    const panel::GaugePlacement& now = panel_->gauges()[static_cast<size_t>(m.gauge)].placement;
    // With a null width the line gives no size: the header's default.
    const std::optional<int> width = m.width > 0 ? std::optional<int>(m.width) : m.width < 0 ? std::nullopt : now.width;
    // The height follows the width: with m.width 0 both stay as they are, while a width of 200 and
    // a height of 0 leave the line with a width alone.
    const std::optional<int> height = m.width != 0 ? (m.height > 0 ? std::optional<int>(m.height) : std::nullopt) : now.height;
    // An empty answer means that the gauge has moved; any other text is the reason it was refused.
    if (auto why = panel_->move(static_cast<size_t>(m.gauge), m.x, m.y, width, height); !why.empty())
        return refusal("layout: " + why);
    // Drawn now, so that a paused bench shows the move too; a change of the
    // panel's size redraws, and the page resizes, all of it.
    panel_->compose();
    const size_t window = panel_->gauges()[static_cast<size_t>(m.gauge)].window;
    Reply reply;
    // Flagged as a redraw because no cycle has run. Only the gauge's own window is sent, since a
    // gauge does not change windows here.
    reply.frames.push_back(frame_of(window, panel_->dirty(window), true));
    reply.to_all.push_back(layout_message());
    return reply;
}

Reply LivePanel::on_catalogue(const Message&) {
    Json modules = Json::array();
    for (const panel::Panel::FoundModule& found : panel_->modules_found())
        modules.push_back({{"module", found.module}, {"gauges", found.gauges}, {"problem", found.problem}});
    Reply reply;
    reply.to_sender.push_back(wire({{"type", "catalogue"}, {"folder", setup_.gauge_dir}, {"modules", modules}}));
    return reply;
}

Reply LivePanel::on_add(const Message& m) {
    if (recording_) return refusal("add: stop the recording first; a recording keeps the layout it started with");
    if (auto why = window_problem(m.window)) return refusal("add: " + *why);
    // Only what a gauge line can hold, and what the folder really has.
    for (const std::string& name : {m.text, m.gauge_name})
        if (name.find_first_of(",;!") != std::string::npos || name.find("//") != std::string::npos ||
            name != panel::trim(name))
            return refusal("add: " + json_literal(name) + " cannot stand in a gauge line");
    const auto found = panel_->modules_found();
    // The module's name is matched without regard to case, the gauge's name exactly. The new line
    // takes the module's spelling from the folder, not the one the page sent.
    const auto module = std::find_if(found.begin(), found.end(), [&](const panel::Panel::FoundModule& f) {
        return base::lower(f.module) == base::lower(m.text);
    });
    if (module == found.end()) return refusal("add: no module " + json_literal(m.text) + " in " + setup_.gauge_dir);
    if (std::find(module->gauges.begin(), module->gauges.end(), m.gauge_name) == module->gauges.end())
        return refusal("add: module " + module->module + " has no gauge " + json_literal(m.gauge_name));
    size_t in_window = 0;
    // Looks through all windows for the same gauge but counts only those in the window asked for.
    // A placeholder does not stand in the way of adding its gauge, though it does count towards
    // the window's limit.
    for (const panel::PanelGauge& g : panel_->gauges()) {
        if (g.window == static_cast<size_t>(m.window)) ++in_window;
        if (g.gauge && base::lower(g.placement.module) == base::lower(module->module) && g.placement.gauge == m.gauge_name)
            return refusal("add: " + module->module + "!" + m.gauge_name + " is on the panel already; its records are the module's own");
    }
    if (in_window >= panel::kMaxWindowGauges)
        return refusal("add: " + panel::window_name(panel_->window_number(static_cast<size_t>(m.window))) + " holds " +
                       std::to_string(panel::kMaxWindowGauges) + " gauges already");
    panel::GaugePlacement p;
    p.module = module->module;
    p.gauge = m.gauge_name;
    p.x = std::min(m.x, panel::kMaxPanelCoordinate);
    p.y = std::min(m.y, panel::kMaxPanelCoordinate);
    if (m.width > 0) p.width = std::min(m.width, panel::kMaxGaugeSize);
    // A height is kept only together with a width, because a gauge line gives the width first and
    // the height after it.
    if (m.width > 0 && m.height > 0) p.height = std::min(m.height, panel::kMaxGaugeSize);
    const size_t told = panel_->problems().size();
    // Makes the next note_tokens() look at every variable again, so that the new gauge is entered
    // as a reader of those its module has already bound.
    noted_.clear();
    const size_t index = panel_->add(p, static_cast<size_t>(m.window));
    // Whether the gauge fits the picture shows only once it is added, so a failure takes it off
    // again before anything is composed or sent.
    if (std::string why = panel_->picture_problem(); !why.empty()) {
        panel_->remove(index);
        return refusal("add: " + why);
    }
    panel_->compose();
    Reply reply;
    reply.frames.push_back(frame_of(static_cast<size_t>(m.window), panel_->dirty(static_cast<size_t>(m.window)), true));
    reply.to_all.push_back(layout_message());
    // The problems that adding the gauge brought up follow the layout, so a page that shows a
    // placeholder also learns the reason.
    for (size_t i = told; i < panel_->problems().size(); ++i) reply.to_all.push_back(error_message(panel_->problems()[i]));
    return reply;
}

Reply LivePanel::on_remove(const Message& m) {
    if (recording_) return refusal("remove: stop the recording first; a recording keeps the layout it started with");
    if (static_cast<size_t>(m.gauge) >= panel_->gauges().size())
        return refusal("remove: no gauge " + std::to_string(m.gauge) + " on the panel");
    // Read before the removal, after which the index names another gauge or none.
    const size_t window = panel_->gauges()[static_cast<size_t>(m.gauge)].window;
    // The entries hold addresses that belong to the gauge being removed; one loaded later at the
    // same place would be taken for already noted.
    noted_.clear();
    panel_->remove(static_cast<size_t>(m.gauge));
    panel_->compose();
    Reply reply;
    reply.frames.push_back(frame_of(window, panel_->dirty(window), true));
    reply.to_all.push_back(layout_message());
    return reply;
}

Reply LivePanel::on_save(const Message&) {
    std::string message;
    std::vector<panel::GaugePlacement> placed;
    if (!panel::save_layout(file_, placements(), message, added(), &placed)) return refusal("save: " + message);
    // The gauges learn their lines as the file now has them, the saved ones first, as placements() and added() list them.
    std::vector<size_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < panel_->gauges().size(); ++i)
            if ((panel_->gauges()[i].placement.line > 0) == (pass == 0)) order.push_back(i);
    // renumber() changes the lines by which the passes above sort the gauges, so it runs only once
    // the order is complete.
    for (size_t k = 0; k < order.size() && k < placed.size(); ++k) panel_->renumber(order[k], placed[k].number, placed[k].line);
    Reply reply;
    reply.to_all.push_back(wire({{"type", "saved"}, {"message", message}}));
    reply.to_all.push_back(layout_message());
    return reply;
}

// Starts the panel afresh and records from its cycle 0, with the state of the running panel
// written as steps for that cycle. Whatever cannot be written as a scenario is refused before the
// restart, so a refusal leaves the panel running.
Reply LivePanel::on_record(const Message& m) {
    if (recording_) return refusal("record: already recording");
    // The name is optional here: on_stop() gets one of its own, and keep_work() uses this one when
    // the bench stops first.
    if (!m.text.empty())
        if (auto why = recording_name_problem(m.text)) return refusal("record: " + *why);
    if (panel_->window_count() > 1)
        return refusal("record: a scenario holds one window; start the bench with --window N to record one");
    if (const panel::PanelWindow& w = *panel::find_window(config_, file_.windows.front());
        !w.background.empty() && (!one_word(w.background) || (w.size_mm_line && !one_word(w.size_mm))))
        return refusal("record: the background " + json_literal(w.background) + " cannot be recorded");
    const services::Host& host = panel_->host();
    std::map<uint32_t, double> values;
    // Variables at zero get no step. The comparison is by bits, so -0.0 and NaN are carried over.
    for (uint32_t t : tokens_)
        if (const double v = host.token(t); !same_value(v, 0.0)) values[t] = v;
    std::map<std::string, int32_t> named;
    for (const std::string& name : host.named_variables())
        if (const auto v = host.read_named(name)) named[name] = *v;
    const std::vector<std::string> faults = armed_faults_;
    // Destroys the panel that `host` refers to; from here on only the copies made above may be
    // used.
    start_panel(layout());
    Recording r;
    r.file = m.text;
    // The window's background, which lies beside panel.cfg, as the recording does.
    if (const panel::PanelWindow& w = *panel::find_window(config_, file_.windows.front()); !w.background.empty())
        r.header += "background " + w.background + (w.size_mm_line ? " " + w.size_mm : "") + "\n";
    // One line for each gauge as it stands now, such as "place Module!Gauge, 10, 20, 150". The
    // values are told apart by their position, so a height without a width is left out.
    for (const panel::PanelGauge& g : panel_->gauges()) {
        const panel::GaugePlacement& p = g.placement;
        r.header += "place " + gauge_label(g) + ", " + std::to_string(p.x) + ", " + std::to_string(p.y);
        if (p.width) r.header += ", " + std::to_string(*p.width);
        if (p.width && p.height) r.header += ", " + std::to_string(*p.height);
        r.header += "\n";
    }
    // Has to be set before the steps below, because record() drops them while there is no
    // recording.
    recording_ = std::move(r);
    services::Host& fresh = panel_->host();
    for (const auto& [t, v] : values) {
        fresh.set_token(t, v);
        record("0 set " + std::to_string(t) + " " + number_text(v));
    }
    // Only variables that the fresh start left at another value need a step. The name is tested
    // before the write, so the panel does not take on a value that the recording lacks.
    for (const auto& [name, v] : named)
        if (fresh.read_named(name) != v && one_word(name) && fresh.write_named(name, v))
            record("0 write " + name + " " + std::to_string(v));
    armed_faults_.clear();
    for (const std::string& f : faults) {
        std::string why;
        // A fault that the fresh session refuses is neither listed nor recorded, which keeps the
        // recording in step with the panel.
        if (panel::sound_platform_hooks().inject_fault(panel_->host().session(), f, why)) {
            armed_faults_.push_back(f);
            record("0 fault " + f);
        }
    }
    last_cycle_ = 0;
    Reply reply;
    reply.frames = frames(true);
    reply.to_all.push_back(hello());
    return reply;
}

Reply LivePanel::on_mark(const Message& m) {
    if (!recording_) return refusal("mark: not recording");
    if (!drawn_) return refusal("mark: no cycle has been drawn since the recording started");
    if (m.text.find('#') != std::string::npos) return refusal("mark: a caption cannot hold '#'");
    // Names the cycle last drawn, whose picture the pages show, while the steps of the other
    // handlers name the next one.
    record(std::to_string(last_cycle_) + " snapshot" + (m.text.empty() ? "" : " " + m.text));
    const PixPoint size = panel_->size();
    // Only the size of the picture is kept, with no pixels: recording_text() needs just the shapes
    // to choose the number of columns.
    recording_->marks.push_back(
        panel::Frame{.cycle = last_cycle_, .caption = m.text, .picture = {.width = size.x, .height = size.y}});
    Reply reply;
    reply.to_sender.push_back(wire({{"type", "marked"}, {"cycle", last_cycle_}}));
    return reply;
}

Reply LivePanel::on_stop(const Message& m) {
    if (!recording_) return refusal("stop: not recording");
    if (auto why = recording_name_problem(m.text)) return refusal("stop: " + *why);
    const std::string text = recording_text();
    // Written in the panel's folder as its own entry, never through a link;
    // a file of the name is replaced only when the page says so, once its
    // user has agreed.
    std::string why;
    bool taken = false;
    const auto existing = m.replace ? base::Folder::Existing::Replace : base::Folder::Existing::Keep;
    // The recording stays open when the write fails, so the page can try again with another name
    // or with leave to replace. `taken` tells a file that already exists, which the page asks its
    // user about, from any other failure.
    if (!file_.folder.write(m.text, std::vector<uint8_t>(text.begin(), text.end()), existing, why, &taken)) {
        if (!taken) return refusal("stop: " + why);
        Reply reply;
        reply.to_sender.push_back(wire({{"type", "exists"}, {"file", m.text}, {"message", why + "; replace it?"}}));
        return reply;
    }
    const std::string path = file_.folder.path_of(m.text);
    // Closed only after the file is written, and before state_message(), which tells the pages
    // whether a recording is open.
    recording_.reset();
    Reply reply;
    reply.to_all.push_back(wire({{"type", "recorded"}, {"file", m.text}, {"path", path}}));
    reply.to_all.push_back(state_message());
    return reply;
}

std::string LivePanel::recording_text() const {
    // The contact sheet `run` draws from it comes out near 4:3.
    const int columns = panel::columns_for_aspect(recording_->marks, 4.0 / 3.0, panel::kMaxSheetColumns);
    // The columns and the window's header come first, then the steps in the order they were
    // recorded.
    std::string text = "# Recorded by gaugehost serve from " + file_.path + "\ncolumns " + std::to_string(columns) +
                       "\n" + recording_->header;
    for (const std::string& s : recording_->steps) text += s + "\n";
    return text;
}

// Called when the bench stops, to keep an open recording and an unsaved layout as files in the
// panel's folder, and to build the message that tells the pages where they are. It reads the
// running panel, so it has to come before finish(), which destroys it.
LivePanel::KeptWork LivePanel::keep_work() {
    KeptWork kept;
    Json recording = nullptr, layout = nullptr;
    if (recording_) {
        const std::string text = recording_text();
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        std::string name = recording_->file, why;
        // The name given at the start is tried first, without replacing a file. If there was none,
        // or it could not be written, a name made from the time is used.
        if (name.empty() || !file_.folder.write(name, bytes, base::Folder::Existing::Keep, why)) {
            char stamp[32];
            const std::time_t now = std::time(nullptr);
            // The result has 25 characters and its terminator, which the buffer holds.
            std::strftime(stamp, sizeof stamp, "recording-%Y%m%d-%H%M%S", std::localtime(&now));
            name = file_.folder.write_new(stamp, ".scenario", bytes, why);
        }
        // An empty name means that the second write failed as well. The reason goes to problems_,
        // which finish() returns, and the message keeps null for the recording.
        if (name.empty()) {
            problems_.push_back("the open recording could not be kept: " + why);
        } else {
            recording = file_.folder.path_of(name);
            kept.said.push_back("stopped while recording; the recording is kept in " + file_.folder.path_of(name));
            recording_.reset();
        }
    }
    const std::vector<panel::GaugePlacement> now = placements();
    const std::vector<panel::AddedGauge> more = added();
    // The layout counts as unsaved when a gauge was added, when the number of gauges differs from
    // the file's, or when one matches no saved entry in number, line, place and size. Moving a
    // gauge from x 10 to x 12 is enough.
    const bool unsaved = !more.empty() || now.size() != file_.placements.size() || std::any_of(now.begin(), now.end(), [&](const panel::GaugePlacement& p) {
        return std::none_of(file_.placements.begin(), file_.placements.end(), [&](const panel::GaugePlacement& saved) {
            return saved.number == p.number && saved.line == p.line && saved.x == p.x && saved.y == p.y && saved.width == p.width &&
                   saved.height == p.height;
        });
    });
    if (unsaved) {
        // The copy takes the layout file's name with ".unsaved" after it and replaces one left by
        // an earlier stop.
        const std::string text = panel::rewrite_layout(file_.text, file_.placements, now, more), name = base::file_name(file_.path) + ".unsaved";
        std::string why;
        if (!file_.folder.write(name, std::vector<uint8_t>(text.begin(), text.end()), base::Folder::Existing::Replace, why)) {
            problems_.push_back("the unsaved layout could not be kept: " + why);
        } else {
            layout = file_.folder.path_of(name);
            kept.said.push_back("stopped with the layout not saved; it is kept in " + file_.folder.path_of(name) + ", " +
                                base::file_name(file_.path) + " is left as it is");
        }
    }
    std::string told = "the bench is stopping";
    for (const std::string& line : kept.said) told += "; " + line;
    kept.message = wire({{"type", "stopping"}, {"message", told}, {"recording", recording}, {"layout", layout}});
    return kept;
}

Reply LivePanel::values_to_all() {
    Reply reply;
    // values() has marked these as sent, so they go to all pages and not just to the sender.
    if (auto v = values()) reply.to_all.push_back(std::move(*v));
    return reply;
}

Reply LivePanel::state_to_all() const {
    Reply reply;
    reply.to_all.push_back(state_message());
    return reply;
}

// Returns the problems gathered from earlier panels first, then those of the last one, which is
// unloaded before its reports are read. It also works with no panel left. Afterwards panel_ is
// null, so the methods that use it must wait for another open().
std::vector<std::string> LivePanel::finish() {
    std::vector<std::string> out = std::move(problems_);
    if (panel_) {
        panel_->unload();
        for (auto& p : panel_->report()) out.push_back(std::move(p));
        for (auto& p : panel_->host().session().sound().object_problems()) out.push_back(std::move(p));
        panel_.reset();
    }
    return out;
}

}  // namespace gh::serve
