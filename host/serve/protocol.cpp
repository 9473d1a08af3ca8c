// Reads the page's messages strictly, one flat JSON object each, checked
// against the table of message kinds, and writes the JSON text the server
// sends.
#include "host/serve/protocol.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>

namespace gh::serve {
namespace {

// One value of a flat JSON object. Nested objects and arrays are refused.
struct Value {
    enum Type { Number, String, Bool, Null } type = Null;
    double      number = 0.0;
    std::string string;
    bool        boolean = false;
};

// A name from the page as an error message shows it: quoted, escaped, cut short.
std::string quoted(std::string_view name) {
    constexpr size_t kShown = 40;
    return json_string(name.substr(0, kShown)) + (name.size() > kShown ? "..." : "");
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<std::string> object(std::map<std::string, Value, std::less<>>& fields) {
        blank();
        if (!take('{')) return "expected a JSON object";
        blank();
        if (take('}')) return finish();
        for (;;) {
            blank();
            std::string key;
            if (peek() != '"') return "expected a quoted field name";
            if (auto e = string(key)) return e;
            blank();
            if (!take(':')) return "expected \":\" after " + quoted(key);
            blank();
            Value v;
            if (auto e = value(v)) return "field " + quoted(key) + ": " + *e;
            if (!fields.emplace(key, std::move(v)).second) return "field " + quoted(key) + " given twice";
            blank();
            if (take('}')) return finish();
            if (!take(',')) return "expected \",\" or \"}\"";
        }
    }

private:
    std::optional<std::string> finish() {
        blank();
        if (at_ < text_.size()) return std::string("text after the object");
        return std::nullopt;
    }

    std::optional<std::string> value(Value& v) {
        const char c = peek();
        if (c == '"') {
            v.type = Value::String;
            return string(v.string);
        }
        if (c == '{' || c == '[') return std::string("nested values are not accepted");
        if (word("true")) return v.type = Value::Bool, v.boolean = true, std::nullopt;
        if (word("false")) return v.type = Value::Bool, v.boolean = false, std::nullopt;
        if (word("null")) return v.type = Value::Null, std::nullopt;
        v.type = Value::Number;
        return number(v.number);
    }

    // JSON's number grammar exactly; strtod then reads the digits.
    std::optional<std::string> number(double& out) {
        const size_t start = at_;
        take('-');
        if (take('0')) {
        } else if (digit()) {
            while (digit()) {}
        } else {
            return std::string("expected a value");
        }
        if (take('.') && !digits()) return std::string("malformed number");
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return std::string("malformed number");
        }
        const std::string copy(text_.substr(start, at_ - start));
        out = std::strtod(copy.c_str(), nullptr);
        if (!std::isfinite(out)) return std::string("number out of range");
        return std::nullopt;
    }

    std::optional<std::string> string(std::string& out) {
        take('"');
        for (;;) {
            if (at_ >= text_.size()) return std::string("unterminated string");
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return std::nullopt;
            if (c < 0x20) return std::string("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size()) return std::string("unterminated string");
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t code = 0;
                    if (!hex4(code)) return std::string("malformed \\u escape");
                    if (code >= 0xD800 && code < 0xDC00) {
                        uint32_t low = 0;
                        if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low >= 0xE000)
                            return std::string("unpaired surrogate in a \\u escape");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        return std::string("unpaired surrogate in a \\u escape");
                    }
                    utf8(code, out);
                    break;
                }
                default: return std::string("unknown escape in a string");
            }
        }
    }

    bool hex4(uint32_t& out) {
        if (text_.size() - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            out = out * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }

    static void utf8(uint32_t code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool take(char c) {
        if (peek() != c || at_ >= text_.size()) return false;
        ++at_;
        return true;
    }
    bool digit() {
        if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') return false;
        ++at_;
        return true;
    }
    bool digits() {
        if (!digit()) return false;
        while (digit()) {}
        return true;
    }
    bool word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }
    void blank() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    std::string_view text_;
    size_t           at_ = 0;
};

using Fields = std::map<std::string, Value, std::less<>>;

// What each kind takes: its required and optional fields, by name.
struct KindRow {
    const char* name;
    MessageKind kind;
    const char* required;  // space-separated
    const char* optional;
};

constexpr KindRow kKinds[] = {
    {.name = "set",    .kind = MessageKind::Set,    .required = "token value",             .optional = ""},
    {.name = "named",  .kind = MessageKind::Named,  .required = "name value",              .optional = ""},
    {.name = "click",  .kind = MessageKind::Click,  .required = "x y",                     .optional = ""},
    {.name = "hover",  .kind = MessageKind::Hover,  .required = "x y",                     .optional = ""},
    {.name = "pause",  .kind = MessageKind::Pause,  .required = "",                        .optional = ""},
    {.name = "resume", .kind = MessageKind::Resume, .required = "",                        .optional = ""},
    {.name = "step",   .kind = MessageKind::Step,   .required = "",                        .optional = ""},
    {.name = "rate",   .kind = MessageKind::Rate,   .required = "value",                   .optional = ""},
    {.name = "fault",  .kind = MessageKind::Fault,  .required = "name",                    .optional = ""},
    {.name = "calls",  .kind = MessageKind::Calls,  .required = "",                        .optional = ""},
    {.name = "layout", .kind = MessageKind::Layout, .required = "gauge x y width",         .optional = "height"},
    {.name = "save",   .kind = MessageKind::Save,   .required = "",                        .optional = ""},
    {.name = "record", .kind = MessageKind::Record, .required = "",                        .optional = ""},
    {.name = "mark",   .kind = MessageKind::Mark,   .required = "",                        .optional = "caption"},
    {.name = "stop",   .kind = MessageKind::Stop,   .required = "file",                    .optional = ""},
};

bool listed(const char* list, std::string_view name) {
    std::string_view rest = list;
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        if (rest.substr(0, space) == name) return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

std::optional<std::string> whole(const Fields& f, const char* key, double low, double high, double& out) {
    const Value& v = f.find(key)->second;
    if (v.type != Value::Number || v.number != std::floor(v.number) || v.number < low || v.number > high)
        return std::string(key) + " must be a whole number from " + json_number(low) + " to " + json_number(high);
    out = v.number;
    return std::nullopt;
}

std::optional<std::string> whole_int(const Fields& f, const char* key, int low, int high, int& out) {
    double v = 0;
    if (auto e = whole(f, key, low, high, v)) return e;
    out = static_cast<int>(v);
    return std::nullopt;
}

std::optional<std::string> text(const Fields& f, const char* key, size_t longest, bool allow_empty, std::string& out) {
    const Value& v = f.find(key)->second;
    if (v.type != Value::String) return std::string(key) + " must be a string";
    if (v.string.size() > longest) return std::string(key) + " is longer than " + std::to_string(longest) + " bytes";
    if (!allow_empty && v.string.empty()) return std::string(key) + " is empty";
    for (unsigned char c : v.string)
        if (c < 0x20 || c == 0x7F) return std::string(key) + " holds a control character";
    out = v.string;
    return std::nullopt;
}

std::optional<std::string> fill(const KindRow& row, const Fields& f, Message& m) {
    switch (row.kind) {
        case MessageKind::Set: {
            double token = 0;
            if (auto e = whole(f, "token", 1, 4294967295.0, token)) return e;
            m.token = static_cast<uint32_t>(token);
            const Value& v = f.find("value")->second;
            if (v.type == Value::Number) m.value = v.number;
            else if (v.type == Value::String && v.string == "inf") m.value = INFINITY;
            else if (v.type == Value::String && v.string == "-inf") m.value = -INFINITY;
            else if (v.type == Value::String && v.string == "nan") m.value = NAN;
            else return std::string("value must be a number, \"inf\", \"-inf\" or \"nan\"");
            return std::nullopt;
        }
        case MessageKind::Named: {
            double v = 0;
            if (auto e = text(f, "name", kMaxNameBytes, false, m.text)) return e;
            if (auto e = whole(f, "value", INT32_MIN, INT32_MAX, v)) return e;
            m.integer = static_cast<int32_t>(v);
            return std::nullopt;
        }
        case MessageKind::Click:
        case MessageKind::Hover:
            if (auto e = whole_int(f, "x", 0, kMaxPanelPixel, m.x)) return e;
            return whole_int(f, "y", 0, kMaxPanelPixel, m.y);
        case MessageKind::Rate: {
            int rate = 0;
            if (auto e = whole_int(f, "value", 1, kMaxRate, rate)) return e;
            m.integer = rate;
            return std::nullopt;
        }
        case MessageKind::Fault: return text(f, "name", kMaxNameBytes, false, m.text);
        case MessageKind::Layout:
            if (auto e = whole_int(f, "gauge", 0, 9999, m.gauge)) return e;
            if (auto e = whole_int(f, "x", 0, kMaxPanelPixel, m.x)) return e;
            if (auto e = whole_int(f, "y", 0, kMaxPanelPixel, m.y)) return e;
            if (auto e = whole_int(f, "width", 1, kMaxPanelPixel, m.width)) return e;
            if (f.count("height")) return whole_int(f, "height", 1, kMaxPanelPixel, m.height);
            return std::nullopt;
        case MessageKind::Mark:
            if (f.count("caption")) return text(f, "caption", kMaxTextBytes, true, m.text);
            return std::nullopt;
        case MessageKind::Stop: return text(f, "file", kMaxTextBytes, false, m.text);
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> parse_message(std::string_view text, Message& out) {
    if (text.size() > kMaxMessageBytes)
        return "message of " + std::to_string(text.size()) + " bytes is longer than " + std::to_string(kMaxMessageBytes);
    Fields fields;
    if (auto e = Reader(text).object(fields)) return "not a valid message: " + *e;
    const auto type = fields.find("type");
    if (type == fields.end() || type->second.type != Value::String) return std::string("message has no \"type\" string");
    const KindRow* row = nullptr;
    for (const KindRow& r : kKinds)
        if (type->second.string == r.name) row = &r;
    if (row == nullptr) {
        std::string known;
        for (const KindRow& r : kKinds) known += (known.empty() ? "" : ", ") + std::string(r.name);
        return "unknown message type " + quoted(type->second.string) + " (one of " + known + ")";
    }
    for (const auto& [key, value] : fields)
        if (key != "type" && !listed(row->required, key) && !listed(row->optional, key))
            return std::string(row->name) + ": unknown field " + quoted(key);
    for (std::string_view rest = row->required; !rest.empty();) {
        const size_t space = rest.find(' ');
        const std::string_view key = rest.substr(0, space);
        if (!fields.count(key)) return std::string(row->name) + ": missing field " + std::string(key);
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
    }
    Message m;
    m.kind = row->kind;
    if (auto e = fill(*row, fields, m)) return std::string(row->name) + ": " + *e;
    out = std::move(m);
    return std::nullopt;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Length of a well-formed UTF-8 sequence starting here, or 0.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length > 1) {
            if (i + length > text.size()) length = 0;
            for (size_t k = 1; length && k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
            // Overlong forms, surrogates and code points past U+10FFFF.
            const auto second = length ? static_cast<unsigned char>(text[i + 1]) : 0;
            if ((length == 2 && c < 0xC2) || (length == 3 && c == 0xE0 && second < 0xA0) ||
                (length == 3 && c == 0xED && second >= 0xA0) || (length == 4 && c == 0xF0 && second < 0x90) ||
                (length == 4 && (c > 0xF4 || (c == 0xF4 && second >= 0x90))))
                length = 0;
        }
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string json_number(double value) {
    if (std::isnan(value)) return "\"nan\"";
    if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

}  // namespace gh::serve
