// The live bench's one view of the panel host: it owns the running panel,
// turns page messages into host actions, and turns each panel cycle into the
// messages the page draws (a frame of dirty rectangles, changed values,
// streamed sound). Everything the server knows about Panel and Host goes
// through here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/art/art.h"
#include "host/panel/contact_sheet.h"
#include "host/panel/layout_save.h"
#include "host/panel/panel.h"
#include "host/serve/protocol.h"
#include "host/serve/token_range.h"

namespace gh::serve {

struct BenchSetup {
    std::string config_path;
    int         window = -1;  // -1: every window that has gauges
    std::string gauge_dir;
    uint32_t    rate = 18;    // panel cycles per second, and the sound clock's rate
    // The range of a token that gauge reads, the gauge named as its gauge
    // header names it; none: a default range.
    std::function<std::optional<TokenRange>(const std::string& gauge, uint32_t token)> range_of;
    // What that gauge does with the token, as the page shows it; none when
    // nobody says.
    std::function<std::optional<std::string>(const std::string& gauge, uint32_t token)> label_of;
    // Art folders shown in place of modules' own (--art), or null; the
    // panel loads each module through it, and poll_art() watches it.
    art::ArtOverlay* art = nullptr;
};

// What the server sends in answer to one page message.
struct Reply {
    std::vector<std::string> to_sender;   // JSON text messages
    std::vector<std::string> to_all;      // JSON text messages for every page
    // Frames for every page when a picture changed outside a cycle (a
    // layout change, a restart).
    std::vector<std::vector<uint8_t>> frames;
    bool                     run_cycle = false;  // step: run one cycle now
};

class LivePanel {
public:
    // Loads the panel and starts its gauges; false with a one-line message
    // when the file or its window's background cannot be used, or a
    // window's picture would be larger than kMaxPicturePixels.
    bool open(const BenchSetup& setup, std::string& error);

    // One panel cycle; then frame(), values() and sound() tell what it did.
    // Returns the JSON messages for every page when a gauge stopped in it
    // (the layout with its placeholder, and its problem).
    std::vector<std::string> cycle();
    // The frame message of what a window of the panel drew last: its dirty
    // rectangles of the last compose (none when nothing changed), or with
    // `whole` the whole picture, as a restart for a recording sends it. The
    // first window's is a frame message, every other's a window frame
    // message.
    std::vector<uint8_t> frame(bool whole, size_t window = 0) const;
    // The frames of every window, the first window's first.
    std::vector<std::vector<uint8_t>> frames(bool whole) const;
    // A redraw frame of a window's picture's rows from `first_row`, as many
    // as fit `most_bytes` of pixels (at least one), and in `next_row` the
    // row after them: a band of the whole picture for a page that just
    // connected.
    std::vector<uint8_t> picture_rows(size_t window, int first_row, size_t most_bytes, int& next_row) const;
    // The JSON message of the values that changed in the last cycle, or
    // none when nothing changed.
    std::optional<std::string> values();
    // The sound the platform made audible since the last call, handed to
    // the bench as it is played, as a sound message; none when silent.
    std::optional<std::vector<uint8_t>> sound();

    // Everything a page needs on connecting: the windows and their sizes,
    // gauges, tokens with ranges and labels, named variables, faults and
    // those armed, rate, current values.
    std::string hello() const;

    // Answers one page message through the handler of its kind.
    Reply apply(const Message& message);

    // Called about once a second (live_art.cpp): when a file of an art
    // folder changed, the panel is loaded again with the art as it is now,
    // keeping its layout, values and armed faults, and every page gets the
    // new hello, the whole picture and the conversion's warnings. Nothing
    // while recording: the change waits for the recording's end.
    Reply poll_art();

    bool paused() const { return paused_; }
    uint32_t rate() const { return rate_; }
    uint64_t cycles_done() const;

    // What a stop signal found open, kept so that no work is lost: the
    // recording, written as `stop` would write it, under the name the page
    // chose when it started (or, that name taken or none chosen, the first
    // free recording-DATE-TIME[-N].scenario), and a layout not saved into
    // panel.cfg, written beside it as panel.cfg.unsaved, never over it.
    struct KeptWork {
        std::vector<std::string> said;      // one line for each thing kept
        std::string              message;   // the `stopping` message for every page
    };
    // What could not be written is also one of the problems finish() returns.
    KeptWork keep_work();

    // Kills and unloads every gauge and checks the sound objects; the
    // problems found (module faults, unreleased objects, work that could not
    // be kept), one line each.
    std::vector<std::string> finish();

    const panel::Panel& panel() const { return *panel_; }

    // The tokens the gauges use, found so far.
    const std::set<uint32_t>& tokens() const { return tokens_; }

private:
    struct Recording {
        std::string               file;    // the name the page chose when it started; empty: none
        std::string               header;  // place lines
        std::vector<std::string>  steps;   // "C action ...", in order
        std::vector<panel::Frame> marks;   // each snapshot's cycle and caption, and the panel's size
        uint64_t                  last_cycle = 0;
    };

    // The placements of each window the bench shows, by window.
    using Layout = std::vector<std::vector<panel::GaugePlacement>>;

    void start_panel(const Layout& layout);
    void note_tokens();
    std::vector<uint8_t> frame_of(size_t window, const std::vector<render::Rect>& rects, bool redraw) const;
    std::vector<panel::GaugePlacement> placements() const;  // of every window, one after another, of the lines the file has
    std::vector<panel::AddedGauge> added() const;           // the gauges added since the last save, which it has not
    Layout layout() const;
    std::string recording_text() const;
    std::string layout_message() const;
    std::optional<std::pair<size_t, PixPoint>> gauge_at(size_t window, int x, int y);
    std::optional<std::string> window_problem(int window) const;
    void record(const std::string& step);
    std::string calls_message() const;
    std::string state_message() const;
    Reply values_to_all();
    Reply state_to_all() const;

    // One handler for each kind of page message: on_set, on_named, ...
#define SERVE_MESSAGE_HANDLER(type, kind, required, optional) Reply on_##type(const Message& message);
    SERVE_PAGE_MESSAGES(SERVE_MESSAGE_HANDLER)
#undef SERVE_MESSAGE_HANDLER

    BenchSetup                          setup_;
    panel::PanelConfig                  config_;
    std::vector<render::Canvas>         backgrounds_;  // of each window shown, read once; width 0: none
    panel::LayoutFile                   file_;
    std::unique_ptr<panel::Panel>       panel_;
    uint64_t                            last_cycle_ = 0;  // the cycle the panel's picture shows
    bool                                drawn_ = false;
    std::set<uint32_t>                  tokens_;
    std::map<uint32_t, std::set<std::string>> users_;    // the modules that use each token
    std::map<uint32_t, std::set<std::string>> readers_;  // and the gauges, by name
    // What note_tokens has seen: an element or a variable, with its token.
    // Forgotten whenever gauges come or go, since their memory may be reused.
    std::set<std::pair<const void*, uint32_t>> noted_;
    std::vector<services::ServiceCall>   last_service_calls_;
    std::vector<std::string>             last_platform_calls_;
    std::vector<std::string>             armed_faults_;
    std::vector<std::string>             problems_;  // of panels replaced by a recording's restart
    std::map<uint32_t, double>           sent_tokens_;
    std::map<std::string, int32_t> sent_named_;
    bool                         paused_ = false;
    uint32_t                     rate_ = 18;
    uint64_t                     sound_frame_ = 0;  // capture frames streamed so far
    std::vector<int16_t>         heard_;  // samples the sink took since the last sound()
    std::optional<Recording>     recording_;
    bool                         art_waiting_ = false;  // a change seen while recording
};

}  // namespace gh::serve
