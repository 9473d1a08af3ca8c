// The JSON the live bench writes: nlohmann's ordered objects, so that each
// message's fields go out in the order docs/protocol.md lists them, written
// on one line. Names from a panel.cfg, a module or a file may hold any bytes;
// those that are not UTF-8 go out as U+FFFD, so every message stays valid JSON.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace gh::serve {

using Json = nlohmann::ordered_json;

// A message or a value as it goes on the wire.
inline std::string wire(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// `text` as a JSON string literal, quotes included, for a name inside a message.
inline std::string json_literal(std::string_view text) { return wire(Json(std::string(text))); }

// A number as the page reads it: finite numbers round-trip, the others are
// the strings "inf", "-inf" and "nan" (JSON has no spelling for them).
inline Json number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

// The answer to a message that was refused or failed: one line saying why.
inline std::string error_message(std::string_view why) {
    return wire(Json{{"type", "error"}, {"message", std::string(why)}});
}

}  // namespace gh::serve
