// The live bench's art folders (--art): a panel loaded again when one of
// them changes, showing the art through the same conversion as repaint.
#include <map>

#include "host/panel/scenario.h"
#include "host/serve/json.h"
#include "host/platform/sound_platform.h"
#include "host/serve/live_panel.h"

namespace gh::serve {

Reply LivePanel::poll_art() {
    Reply reply;
    if (setup_.art == nullptr) return reply;
    // changed() is asked on each poll that gets here, even when a reload already waits. A change
    // seen during a recording stays in art_waiting_ until a later poll finds the recording over.
    art_waiting_ = setup_.art->changed() || art_waiting_;
    if (!art_waiting_ || recording_) return reply;
    art_waiting_ = false;

    // start_panel() destroys the host that `old` refers to, so everything to carry over is copied
    // out first.
    const services::Host& old = panel_->host();
    std::map<uint32_t, double> values;
    for (uint32_t t : tokens_) values[t] = old.token(t);
    std::map<std::string, int32_t> named;
    for (const std::string& name : old.named_variables())
        if (const auto v = old.read_named(name)) named[name] = *v;
    const std::vector<std::string> faults = std::move(armed_faults_);
    armed_faults_.clear();

    start_panel(layout());
    services::Host& fresh = panel_->host();
    for (const auto& [t, v] : values) fresh.set_token(t, v);
    for (const auto& [name, v] : named) fresh.write_named(name, v);
    // Only the faults that the fresh session accepts return to the armed list, which hello() sends
    // below.
    for (const std::string& f : faults) {
        std::string why;
        if (panel::sound_platform_hooks().inject_fault(fresh.session(), f, why)) armed_faults_.push_back(f);
    }
    // The fresh panel has run no cycle yet, and the pages need its whole state and whole pictures
    // in place of the old ones.
    last_cycle_ = 0;
    reply.to_all.push_back(hello());
    for (const std::string& warning : setup_.art->take_warnings())
        reply.to_all.push_back(wire({{"type", "art"}, {"message", "warning: " + warning}}));
    reply.to_all.push_back("{\"type\":\"art\",\"message\":\"art reloaded\"}");
    reply.frames = frames(true);
    return reply;
}

}  // namespace gh::serve
