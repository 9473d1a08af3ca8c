// Helpers for the tests of Halvex and its sound: readers for a platform
// session's call log and sound objects.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "host/platform/platform.h"
#include "host/platform/session.h"
#include "sound/wave.h"
#include "support.h"

namespace gh::test {

// The log lines of user32 and dsound from index `from` on, without the DLL
// prefix: "IDirectSoundBuffer::Play(#2, 0, 0, 0) = 0x0".
inline std::vector<std::string> sound_calls(const platform::Session& session, size_t from = 0) {
    std::vector<std::string> out;
    const auto& log = session.log();
    for (size_t i = from; i < log.size(); ++i)
        for (const char* prefix : {"dsound!", "user32!"})
            if (log[i].rfind(prefix, 0) == 0) out.push_back(log[i].substr(std::string(prefix).size()));
    return out;
}

// The same calls reduced to their names: "IDirectSoundBuffer::Play".
inline std::vector<std::string> sound_call_names(const platform::Session& session, size_t from = 0) {
    std::vector<std::string> names;
    for (const std::string& call : sound_calls(session, from)) names.push_back(call.substr(0, call.find('(')));
    return names;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text.empty() ? " (none)" : text;
}

// How many logged calls (of every DLL) from `from` on begin with `prefix`.
inline size_t count_calls(const platform::Session& session, const std::string& prefix, size_t from = 0) {
    size_t n = 0;
    const auto& log = session.log();
    for (size_t i = from; i < log.size(); ++i) n += log[i].rfind(prefix, 0) == 0;
    return n;
}

// The samples of the module's "STOP" resource, found as the host sees it.
inline std::span<const uint8_t> stop_samples(const pe::Module& module) {
    const pe::Resource* r = module.find_resource(pe::ResourceKey::string("WAV"), pe::ResourceKey::string("STOP"));
    if (!r) return {};
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!sound::ParseWaveImage(r->data.data(), uint32_t(r->data.size()), nullptr, &data, &length)) return {};
    return {data, length};
}

// The state of the object `id`, or a default one when there is none.
inline platform::SoundObjectInfo sound_object(const platform::Session& session, uint32_t id) {
    for (const auto& o : session.sound().objects())
        if (o.id == id) return o;
    return {};
}

// The icon image the host chose for the lamp on the last update.
inline int lamp_image(const services::Gauge& gauge) {
    return gauge.elements.size() > 1 ? gauge.elements[1].image_index : -2;
}

}  // namespace gh::test
