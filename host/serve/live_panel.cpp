// The live bench's adapter onto the panel: page messages become host
// actions, and each panel cycle becomes the frame, values and sound the
// page is sent.
#include "host/serve/live_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "host/base/files.h"
#include "host/panel/scenario.h"
#include "host/platform/platform.h"
#include "host/platform/sound_platform.h"

namespace gh::serve {
namespace {

// The sound platform's faults that act on a running panel, as scenarios take them.
constexpr const char* kRunTimeFaults[] = {"no-device", "cooperative-level", "create-buffer", "lock",
                                          "restore",   "play-lost",         "refill"};

std::string number_text(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

bool same_value(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string gauge_label(const PanelGauge& g) { return g.placement.module + "!" + g.placement.gauge; }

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
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return std::string("the file name must end in .scenario");
    if (name.front() == '.' || name.front() == '-') return std::string("the file name must not start with . or -");
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return std::string("the file name may hold only letters, digits, '.', '_' and '-' (it is written beside panel.cfg)");
    return std::nullopt;
}

}  // namespace

bool LivePanel::open(const BenchSetup& setup, std::string& error) {
    setup_ = setup;
    rate_ = setup.rate;
    if (!load_layout_file(setup.config_path, setup.window, file_, config_, error)) return false;
    panel_folder_ = base::folder_of(base::absolute_path(setup.config_path));
    start_panel(file_.placements);
    return true;
}

void LivePanel::start_panel(const std::vector<GaugePlacement>& placements) {
    if (panel_) {
        panel_->unload();
        for (auto& p : panel_->report()) problems_.push_back(std::move(p));
        for (auto& p : panel_->host().session().sound().object_problems()) problems_.push_back(std::move(p));
        panel_.reset();
    }
    sound_frame_ = 0;
    heard_.clear();

    const PanelWindow* window = setup_.window < 0 ? &config_.windows.front() : find_window(config_, setup_.window);
    PanelWindow w{window->number, window->line, placements};
    panel_ = std::make_unique<Panel>(setup_.gauge_dir);
    platform::Session& session = panel_->host().session();
    session.sound().set_cycle_rate(setup_.rate);
    // The sound reaches the page as the clock plays it, a cycle at a time.
    session.sound().set_capture_sink([this](std::span<const int16_t> samples) {
        heard_.insert(heard_.end(), samples.begin(), samples.end());
    });
    // The page lists every platform call of the last cycle.
    session.set_logging(true);
    panel_->host().set_call_log(true);
    panel_->load(config_, w);
    panel_->start();
    note_tokens();
    panel_->host().clear_calls();
    panel_->host().session().clear_log();
    panel_->compose();
    drawn_ = false;
    sent_tokens_.clear();
    sent_named_.clear();
}

void LivePanel::note_tokens() {
    for (const PanelGauge& g : panel_->gauges()) {
        if (g.gauge == nullptr) continue;
        for (const ElementState& e : g.gauge->elements) {
            const uint32_t type = e.element->element_type;
            if (type != Needle && type != Icon) continue;
            // Needles and icons keep their source at the same place.
            const uint32_t token = reinterpret_cast<const IconElement*>(e.element)->source.token;
            if (token != 0 && tokens_.insert(token).second) {
                users_[token].insert(g.placement.module);
                readers_[token].insert(g.placement.gauge);
            }
        }
    }
    for (const ServiceCall& call : panel_->host().calls()) {
        if ((call.entry != BindVarEntry && call.entry != RefreshVarEntry) || call.args.empty()) continue;
        const auto* var = reinterpret_cast<const ModuleVar*>(static_cast<uintptr_t>(call.args[0]));
        for (const PanelGauge& g : panel_->gauges())
            if (g.gauge && g.gauge->module && g.gauge->module->contains(var, sizeof(ModuleVar)) && var->token != 0) {
                tokens_.insert(var->token);
                users_[var->token].insert(g.placement.module);
                readers_[var->token].insert(g.placement.gauge);
            }
    }
}

std::vector<std::string> LivePanel::cycle() {
    Host& host = panel_->host();
    host.clear_calls();
    host.session().clear_log();
    const auto placeholders = [&] {
        return std::count_if(panel_->gauges().begin(), panel_->gauges().end(), [](const PanelGauge& g) { return !g.gauge; });
    };
    const auto before = placeholders();
    const size_t told = panel_->problems().size();
    panel_->cycle();  // moves the sound clock on too, as in `run`, and composes the picture
    last_cycle_ = panel_->cycles() - 1;
    drawn_ = true;
    note_tokens();
    last_service_calls_ = host.calls();
    last_platform_calls_ = host.session().log();
    // A gauge the guard stopped is a placeholder from now on: the pages
    // learn it with the reason.
    std::vector<std::string> out;
    if (placeholders() == before) return out;
    out.push_back("{\"type\":\"layout\",\"gauges\":" + layout_json() + "}");
    for (size_t i = told; i < panel_->problems().size(); ++i) out.push_back(error(panel_->problems()[i]));
    return out;
}

uint64_t LivePanel::cycles_done() const { return panel_->cycles(); }

std::vector<uint8_t> LivePanel::frame(bool whole) const {
    const Canvas& picture = panel_->picture();
    return whole ? frame_of({{0, 0, picture.width, picture.height}}, true) : frame_of(panel_->dirty(), false);
}

std::vector<uint8_t> LivePanel::frame_of(const std::vector<Rect>& rects, bool redraw) const {
    const Canvas& picture = panel_->picture();
    std::vector<uint8_t> out;
    size_t bytes = kFrameHeaderBytes;
    for (const Rect& r : rects) bytes += kRectHeaderBytes + 4 * static_cast<size_t>(r.width()) * r.height();
    out.reserve(bytes);
    put32(out, kFrameMessage);
    put32(out, static_cast<uint32_t>(last_cycle_));
    put16(out, static_cast<uint32_t>(picture.width));
    put16(out, static_cast<uint32_t>(picture.height));
    put16(out, static_cast<uint32_t>(rects.size()));
    // Flags: 1, a redraw outside the cycle count; 2, nothing has been drawn by a cycle yet.
    put16(out, (redraw ? 1u : 0u) | (drawn_ ? 0u : 2u));
    for (const Rect& r : rects) {
        put16(out, static_cast<uint32_t>(r.x0));
        put16(out, static_cast<uint32_t>(r.y0));
        put16(out, static_cast<uint32_t>(r.width()));
        put16(out, static_cast<uint32_t>(r.height()));
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                const Rgb& p = picture.at(x, y);
                out.insert(out.end(), {p.r, p.g, p.b, 255});
            }
    }
    return out;
}

std::optional<std::string> LivePanel::values() {
    std::string tokens, named;
    const Host& host = panel_->host();
    for (uint32_t t : tokens_) {
        const double v = host.token(t);
        auto sent = sent_tokens_.find(t);
        if (sent != sent_tokens_.end() && same_value(sent->second, v)) continue;
        sent_tokens_[t] = v;
        tokens += (tokens.empty() ? "\"" : ",\"") + std::to_string(t) + "\":" + json_number(v);
    }
    for (const std::string& name : host.named_variables()) {
        const auto v = host.read_named(name);
        if (!v) continue;
        auto sent = sent_named_.find(name);
        if (sent != sent_named_.end() && sent->second == *v) continue;
        sent_named_[name] = *v;
        named += (named.empty() ? "" : ",") + json_string(name) + ":" + std::to_string(*v);
    }
    if (tokens.empty() && named.empty()) return std::nullopt;
    return "{\"type\":\"values\",\"cycle\":" + std::to_string(last_cycle_) + ",\"tokens\":{" + tokens +
           "},\"named\":{" + named + "}}";
}

std::optional<std::vector<uint8_t>> LivePanel::sound() {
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
    put32(out, static_cast<uint32_t>(sound_frame_));
    put32(out, static_cast<uint32_t>(samples.size()));
    for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    sound_frame_ += samples.size();
    return out;
}

std::string LivePanel::layout_json() const {
    std::string out = "[";
    const auto& gauges = panel_->gauges();
    for (size_t i = 0; i < gauges.size(); ++i) {
        const PanelGauge& g = gauges[i];
        out += (i ? "," : "") + std::string("{\"index\":") + std::to_string(i) + ",\"name\":" + json_string(gauge_label(g)) +
               ",\"x\":" + std::to_string(g.placement.x) + ",\"y\":" + std::to_string(g.placement.y) +
               ",\"width\":" + std::to_string(g.width) + ",\"height\":" + std::to_string(g.height) +
               ",\"placeholder\":" + (g.gauge ? "false" : "true") + ",\"problem\":" + json_string(g.problem) + "}";
    }
    const PixPoint size = panel_->size();
    return out + "],\"width\":" + std::to_string(size.x) + ",\"height\":" + std::to_string(size.y);
}

std::string LivePanel::hello() const {
    const Host& host = panel_->host();
    std::string tokens;
    for (uint32_t t : tokens_) {
        std::optional<TokenRange> range;
        std::string users;
        for (const std::string& module : users_.at(t)) users += (users.empty() ? "" : ",") + json_string(module);
        if (const auto readers = readers_.find(t); readers != readers_.end() && setup_.range_of)
            for (const std::string& gauge : readers->second)
                if (!range) range = setup_.range_of(gauge, t);
        const TokenRange r = range.value_or(TokenRange{});
        static constexpr const char* kKinds[] = {"continuous", "whole", "flag", "choice"};
        std::string choices;
        for (const std::string& c : r.choices) choices += (choices.empty() ? "" : ",") + json_string(c);
        tokens += (tokens.empty() ? "" : ",") + std::string("{\"token\":") + std::to_string(t) + ",\"kind\":\"" +
                  kKinds[r.kind] + "\",\"low\":" + json_number(r.low) + ",\"high\":" + json_number(r.high) +
                  ",\"known\":" + (range ? "true" : "false") + ",\"choices\":[" + choices + "],\"modules\":[" + users +
                  "],\"value\":" + json_number(host.token(t)) + "}";
    }
    std::string named;
    for (const std::string& name : host.named_variables())
        if (const auto v = host.read_named(name))
            named += (named.empty() ? "" : ",") + std::string("{\"name\":") + json_string(name) + ",\"value\":" +
                     std::to_string(*v) + "}";
    std::string faults;
    for (const char* f : kRunTimeFaults) faults += (faults.empty() ? "\"" : ",\"") + std::string(f) + "\"";
    std::string problems;
    for (const std::string& p : panel_->report()) problems += (problems.empty() ? "" : ",") + json_string(p);
    return "{\"type\":\"hello\",\"file\":" + json_string(file_.path) + ",\"gauges\":" + layout_json() +
           ",\"rate\":" + std::to_string(rate_) + ",\"paused\":" + (paused_ ? "true" : "false") +
           ",\"recording\":" + (recording_ ? "true" : "false") + ",\"cycle\":" + std::to_string(last_cycle_) +
           ",\"tokens\":[" + tokens + "],\"named\":[" + named + "],\"faults\":[" + faults + "],\"problems\":[" +
           problems + "]}";
}

std::string LivePanel::error(const std::string& message) const {
    return "{\"type\":\"error\",\"message\":" + json_string(message) + "}";
}

std::vector<GaugePlacement> LivePanel::placements() const {
    std::vector<GaugePlacement> out;
    for (const PanelGauge& g : panel_->gauges()) out.push_back(g.placement);
    return out;
}

std::optional<std::pair<size_t, PixPoint>> LivePanel::gauge_at(int x, int y) {
    PixPoint in_gauge{};
    const PanelGauge* g = panel_->gauge_at(x, y, in_gauge);
    if (g == nullptr) return std::nullopt;
    const size_t index = static_cast<size_t>(g - panel_->gauges().data());
    return std::pair{index, g->gauge ? in_gauge : PixPoint{-1, -1}};
}

void LivePanel::record(const std::string& step) {
    if (!recording_) return;
    recording_->steps.push_back(step);
}

std::string LivePanel::calls_json() const {
    std::vector<std::string> per_gauge(panel_->gauges().size());
    std::string panel_calls;
    for (const ServiceCall& call : last_service_calls_) {
        const void* first = call.args.empty() ? nullptr : reinterpret_cast<const void*>(static_cast<uintptr_t>(call.args[0]));
        bool placed = false;
        for (size_t i = 0; i < panel_->gauges().size() && !placed; ++i) {
            const PanelGauge& g = panel_->gauges()[i];
            if (g.gauge && g.gauge->module && first && g.gauge->module->contains(first)) {
                per_gauge[i] += (per_gauge[i].empty() ? "" : ",") + json_string(call.text);
                placed = true;
            }
        }
        if (!placed) panel_calls += (panel_calls.empty() ? "" : ",") + json_string(call.text);
    }
    std::string gauges;
    for (size_t i = 0; i < per_gauge.size(); ++i)
        gauges += (i ? "," : "") + std::string("{\"gauge\":") + json_string(gauge_label(panel_->gauges()[i])) +
                  ",\"calls\":[" + per_gauge[i] + "]}";
    std::string platform_calls;
    for (const std::string& line : last_platform_calls_)
        platform_calls += (platform_calls.empty() ? "" : ",") + json_string(line);
    return "{\"type\":\"calls\",\"cycle\":" + std::to_string(last_cycle_) + ",\"gauges\":[" + gauges +
           "],\"other\":[" + panel_calls + "],\"platform\":[" + platform_calls + "]}";
}

std::string LivePanel::state_json() const {
    return std::string("{\"type\":\"state\",\"paused\":") + (paused_ ? "true" : "false") + ",\"rate\":" +
           std::to_string(rate_) + ",\"recording\":" + (recording_ ? "true" : "false") + "}";
}

Reply LivePanel::apply(const Message& m) {
    Reply reply;
    Host& host = panel_->host();
    const uint64_t next = panel_->cycles();  // the cycle whose update sees this
    auto fail = [&](const std::string& message) {
        reply.to_sender.push_back(error(message));
        return reply;
    };
    switch (m.kind) {
        case MessageKind::Set:
            host.set_token(m.token, m.value);
            if (tokens_.insert(m.token).second) users_[m.token];
            record(std::to_string(next) + " set " + std::to_string(m.token) + " " + number_text(m.value));
            break;
        case MessageKind::Named:
            if (recording_ && !one_word(m.text)) return fail("named: " + json_string(m.text) + " cannot be recorded");
            if (!host.write_named(m.text, m.integer))
                return fail("named: no 32-bit named variable " + json_string(m.text) + " is registered on the panel");
            record(std::to_string(next) + " write " + m.text + " " + std::to_string(m.integer));
            break;
        case MessageKind::Click: {
            const auto at = gauge_at(m.x, m.y);
            if (!at) return fail("click: no gauge at panel pixel " + std::to_string(m.x) + ", " + std::to_string(m.y));
            const PanelGauge& g = panel_->gauges()[at->first];
            if (g.gauge == nullptr) return fail("click: " + gauge_label(g) + " is a placeholder");
            if (recording_ && !one_word(g.placement.module))
                return fail("click: module " + json_string(g.placement.module) + " cannot be recorded");
            const bool hit = panel_->click(const_cast<PanelGauge&>(g), at->second.x, at->second.y);
            record(std::to_string(next) + " click " + g.placement.module + " " + std::to_string(at->second.x) + " " +
                   std::to_string(at->second.y));
            reply.to_sender.push_back("{\"type\":\"clicked\",\"gauge\":" + std::to_string(at->first) + ",\"x\":" +
                                      std::to_string(at->second.x) + ",\"y\":" + std::to_string(at->second.y) +
                                      ",\"hit\":" + (hit ? "true" : "false") + ",\"cycle\":" + std::to_string(next) + "}");
            break;
        }
        case MessageKind::Hover: {
            const auto at = gauge_at(m.x, m.y);
            std::string out = "{\"type\":\"hover\",\"x\":" + std::to_string(m.x) + ",\"y\":" + std::to_string(m.y);
            if (at && at->second.x >= 0) {
                const PanelGauge& g = panel_->gauges()[at->first];
                out += ",\"gauge\":" + std::to_string(at->first) + ",\"gx\":" + std::to_string(at->second.x) +
                       ",\"gy\":" + std::to_string(at->second.y);
                if (const auto h = host.hover(*g.gauge, at->second.x, at->second.y)) {
                    // The rectangle in panel pixels, scaled as the gauge is drawn.
                    const auto px = [&](int v, double s, int origin) { return origin + static_cast<int>(std::lround(v * s)); };
                    const int x0 = px(h->box.x, g.scale_x, g.placement.x), y0 = px(h->box.y, g.scale_y, g.placement.y);
                    const int x1 = px(h->box.x + h->box.width, g.scale_x, g.placement.x);
                    const int y1 = px(h->box.y + h->box.height, g.scale_y, g.placement.y);
                    out += ",\"rect\":[" + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1 - x0) +
                           "," + std::to_string(y1 - y0) + "],\"cursor\":" + std::to_string(h->cursor) +
                           ",\"help\":" + std::to_string(h->help_id);
                }
            }
            reply.to_sender.push_back(out + "}");
            break;
        }
        case MessageKind::Pause:
        case MessageKind::Resume:
            paused_ = m.kind == MessageKind::Pause;
            reply.to_all.push_back(state_json());
            break;
        case MessageKind::Step:
            if (!paused_) return fail("step: pause the bench first");
            reply.run_cycle = true;
            break;
        case MessageKind::Rate:
            rate_ = static_cast<uint32_t>(m.integer);
            reply.to_all.push_back(state_json());
            break;
        case MessageKind::Fault: {
            const ScenarioHooks hooks = sound_platform_hooks();
            std::string why;
            if (!one_word(m.text) || !hooks.inject_fault(panel_->host().session(), m.text, why)) return fail("fault " + json_string(m.text) + ": " + why);
            armed_faults_.push_back(m.text);
            record(std::to_string(next) + " fault " + m.text);
            reply.to_all.push_back("{\"type\":\"fault\",\"name\":" + json_string(m.text) + "}");
            break;
        }
        case MessageKind::Calls:
            reply.to_sender.push_back(calls_json());
            break;
        case MessageKind::Layout: {
            if (recording_) return fail("layout: stop the recording first; a recording keeps the layout it started with");
            const std::optional<int> height = m.height > 0 ? std::optional<int>(m.height) : std::nullopt;
            if (auto why = panel_->move(static_cast<size_t>(m.gauge), m.x, m.y, m.width, height); !why.empty())
                return fail("layout: " + why);
            // Drawn now, so that a paused bench shows the move too; a change
            // of the panel's size redraws, and the page resizes, all of it.
            panel_->compose();
            reply.frame = frame_of(panel_->dirty(), true);
            reply.to_all.push_back("{\"type\":\"layout\",\"gauges\":" + layout_json() + "}");
            break;
        }
        case MessageKind::Save: {
            std::string message;
            if (!save_layout(file_, placements(), message)) return fail("save: " + message);
            reply.to_all.push_back("{\"type\":\"saved\",\"message\":" + json_string(message) + "}");
            break;
        }
        case MessageKind::Record: {
            if (recording_) return fail("record: already recording");
            std::map<uint32_t, double> values;
            for (uint32_t t : tokens_)
                if (const double v = host.token(t); !same_value(v, 0.0)) values[t] = v;
            std::map<std::string, int32_t> named;
            for (const std::string& name : host.named_variables())
                if (const auto v = host.read_named(name)) named[name] = *v;
            const std::vector<std::string> faults = armed_faults_;
            start_panel(placements());
            Recording r;
            r.header = "# Recorded by gaugehost serve from " + file_.path + "\ncolumns 1\n";
            for (const PanelGauge& g : panel_->gauges()) {
                const GaugePlacement& p = g.placement;
                r.header += "place " + gauge_label(g) + ", " + std::to_string(p.x) + ", " + std::to_string(p.y);
                if (p.width) r.header += ", " + std::to_string(*p.width);
                if (p.width && p.height) r.header += ", " + std::to_string(*p.height);
                r.header += "\n";
            }
            recording_ = std::move(r);
            Host& fresh = panel_->host();
            for (const auto& [t, v] : values) {
                fresh.set_token(t, v);
                record("0 set " + std::to_string(t) + " " + number_text(v));
            }
            for (const auto& [name, v] : named)
                if (fresh.read_named(name) != v && one_word(name) && fresh.write_named(name, v))
                    record("0 write " + name + " " + std::to_string(v));
            armed_faults_.clear();
            for (const std::string& f : faults) {
                std::string why;
                if (sound_platform_hooks().inject_fault(panel_->host().session(), f, why)) {
                    armed_faults_.push_back(f);
                    record("0 fault " + f);
                }
            }
            last_cycle_ = 0;
            reply.frame = frame(true);
            reply.to_all.push_back(hello());
            break;
        }
        case MessageKind::Mark: {
            if (!recording_) return fail("mark: not recording");
            if (!drawn_) return fail("mark: no cycle has been drawn since the recording started");
            if (m.text.find('#') != std::string::npos) return fail("mark: a caption cannot hold '#'");
            record(std::to_string(last_cycle_) + " snapshot" + (m.text.empty() ? "" : " " + m.text));
            reply.to_sender.push_back("{\"type\":\"marked\",\"cycle\":" + std::to_string(last_cycle_) + "}");
            break;
        }
        case MessageKind::Stop: {
            if (!recording_) return fail("stop: not recording");
            if (auto why = recording_name_problem(m.text)) return fail("stop: " + *why);
            const std::string path = base::join_path(panel_folder_, m.text);
            std::string text = recording_->header;
            for (const std::string& s : recording_->steps) text += s + "\n";
            std::string why;
            if (!base::write_output_file(path, std::vector<uint8_t>(text.begin(), text.end()), why)) return fail("stop: " + why);
            recording_.reset();
            reply.to_all.push_back("{\"type\":\"recorded\",\"file\":" + json_string(m.text) + ",\"path\":" +
                                   json_string(path) + "}");
            reply.to_all.push_back(state_json());
            break;
        }
    }
    if (m.kind == MessageKind::Set || m.kind == MessageKind::Named)
        if (auto v = values()) reply.to_all.push_back(*v);
    return reply;
}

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
