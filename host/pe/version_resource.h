// A module's version resource (VS_VERSIONINFO): its strings read, and a
// copy with some of them set. Every block the change does not touch keeps
// its bytes, the fixed file information (and so the file version) included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace gh::pe {

// The value of the string `key` ("FileDescription") in the first string
// table, or none.
std::optional<std::string> version_string(std::span<const uint8_t> resource, const std::string& key);

// The resource with each (key, value) set in every string table: an existing
// string is replaced, a missing one added after the others. Values are
// ASCII. False with a one-line message when the resource is malformed.
bool set_version_strings(std::span<const uint8_t> resource, const std::vector<std::pair<std::string, std::string>>& strings,
                         std::vector<uint8_t>& out, std::string& error);

}  // namespace gh::pe
