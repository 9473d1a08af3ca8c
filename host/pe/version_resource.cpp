#include "host/pe/version_resource.h"

#include <algorithm>

namespace gh::pe {
namespace {

constexpr size_t kNodeHeader = 6;  // wLength, wValueLength, wType
constexpr uint16_t kBinary = 0, kText = 1;
constexpr int kMaxDepth = 4;  // VS_VERSIONINFO, StringFileInfo, a table, a string

// One block of the tree: a header, a UTF-16 key, a value, child blocks, each
// part starting on a 4-byte boundary of the resource.
struct Node {
    std::span<const uint8_t> raw;  // its bytes as stored; empty for a block made here
    std::u16string           key;
    uint16_t                 type = kBinary;
    uint16_t                 value_length = 0;  // as wValueLength stores it
    std::vector<uint8_t>     value;
    std::vector<Node>        children;
    bool                     changed = false;
};

uint16_t get16(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }

size_t align4(size_t v) { return (v + 3) & ~size_t{3}; }

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string narrow(std::span<const uint8_t> utf16) {
    std::string out;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
        const uint16_t c = get16(utf16, i);
        if (c == 0) break;
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// The block at `at` of `data`, which is the whole resource so that
// alignment counts from its start.
bool parse_node(std::span<const uint8_t> data, size_t at, size_t limit, int depth, Node& node) {
    if (depth > kMaxDepth || limit - at < kNodeHeader || limit > data.size()) return false;
    const size_t length = get16(data, at);
    if (length < kNodeHeader || length > limit - at) return false;
    const size_t end = at + length;
    node.raw = data.subspan(at, length);
    node.value_length = get16(data, at + 2);
    node.type = get16(data, at + 4);
    size_t p = at + kNodeHeader;
    for (;; p += 2) {
        if (p + 2 > end) return false;
        const uint16_t c = get16(data, p);
        if (c == 0) break;
        node.key.push_back(static_cast<char16_t>(c));
    }
    p = align4(p + 2);
    if (p > end) return false;
    // Some writers count a text value in bytes, not characters: it ends with its block at the latest.
    size_t value_bytes = node.type == kText ? size_t{node.value_length} * 2 : node.value_length;
    if (node.type == kText) value_bytes = std::min(value_bytes, end - p);
    if (value_bytes > end - p) return false;
    node.value.assign(data.begin() + p, data.begin() + p + value_bytes);
    p = align4(p + value_bytes);
    while (p < end) {
        Node child;
        if (!parse_node(data, p, end, depth + 1, child)) return false;
        p = align4(p + child.raw.size());
        node.children.push_back(std::move(child));
    }
    return true;
}

void write16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// The block at the end of `out`, whose length so far is a multiple of 4.
void write_node(const Node& node, std::vector<uint8_t>& out) {
    if (!node.changed) {
        out.insert(out.end(), node.raw.begin(), node.raw.end());
        return;
    }
    const size_t start = out.size();
    write16(out, 0);  // the length, filled in below
    write16(out, node.value_length);
    write16(out, node.type);
    for (char16_t c : node.key) write16(out, c);
    write16(out, 0);
    out.resize(align4(out.size()), 0);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children) {
        out.resize(align4(out.size()), 0);
        write_node(child, out);
    }
    const size_t length = out.size() - start;
    out[start] = static_cast<uint8_t>(length);
    out[start + 1] = static_cast<uint8_t>(length >> 8);
}

Node text_node(const std::string& key, const std::string& value) {
    Node n;
    n.key = wide(key);
    n.type = kText;
    n.value_length = static_cast<uint16_t>(value.size() + 1);
    for (char c : value) n.value.insert(n.value.end(), {static_cast<uint8_t>(c), 0});
    n.value.insert(n.value.end(), {0, 0});
    n.changed = true;
    return n;
}

bool parse_root(std::span<const uint8_t> resource, Node& root) {
    return parse_node(resource, 0, resource.size(), 0, root) && root.key == u"VS_VERSION_INFO";
}

}  // namespace

std::optional<std::string> version_string(std::span<const uint8_t> resource, const std::string& key) {
    Node root;
    if (!parse_root(resource, root)) return std::nullopt;
    for (const Node& info : root.children)
        if (info.key == u"StringFileInfo")
            for (const Node& table : info.children)
                for (const Node& s : table.children)
                    if (s.key == wide(key)) return narrow(s.value);
    return std::nullopt;
}

bool set_version_strings(std::span<const uint8_t> resource, const std::vector<std::pair<std::string, std::string>>& strings,
                         std::vector<uint8_t>& out, std::string& error) {
    Node root;
    if (!parse_root(resource, root)) return error = "the version resource is malformed", false;
    for (const auto& [key, value] : strings)
        if (value.size() > 0x7FFF) return error = "version string " + key + " is too long", false;
    auto info = std::find_if(root.children.begin(), root.children.end(),
                             [](const Node& n) { return n.key == u"StringFileInfo"; });
    if (info == root.children.end()) {
        // A table for US English in Unicode, as the modules' own is.
        Node table;
        table.key = u"040904B0";
        table.type = kText;
        table.changed = true;
        Node file_info;
        file_info.key = u"StringFileInfo";
        file_info.type = kText;
        file_info.children.push_back(std::move(table));
        root.children.insert(root.children.begin(), std::move(file_info));
        info = root.children.begin();
    }
    root.changed = info->changed = true;
    for (Node& table : info->children) {
        table.changed = true;
        for (const auto& [key, value] : strings) {
            const auto wanted = wide(key);
            auto s = std::find_if(table.children.begin(), table.children.end(),
                                  [&](const Node& n) { return n.key == wanted; });
            if (s != table.children.end()) *s = text_node(key, value);
            else table.children.push_back(text_node(key, value));
        }
    }
    out.clear();
    write_node(root, out);
    if (out.size() > 0xFFFF) return error = "the version resource grows past 64 KiB", false;
    return true;
}

}  // namespace gh::pe
