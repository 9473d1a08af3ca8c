// The page's messages, read: nlohmann's SAX parser takes the text apart,
// and the rules of docs/protocol.md are checked on the flat object it leaves,
// so that every refusal names its reason in one line.
#include "host/serve/protocol.h"

#include <cmath>
#include <cstdint>

#include "host/serve/json.h"

namespace gh::serve {
namespace {

// The fields of one message by name, as nlohmann's parser read their values.
using Fields = nlohmann::json;

// A name from the page as an error message shows it: quoted, cut short.
std::string shown(std::string_view name) {
    constexpr size_t kShown = 40;
    return json_literal(name.substr(0, kShown)) + (name.size() > kShown ? "..." : "");
}

// The library's account of a syntax error on one short line: its exception
// prefix dropped, and the text it last read (which may be a long string)
// cut to a few bytes. What follows that text is short: "'" and at most
// "; expected" with a token's name.
std::string syntax_error(std::string_view what) {
    // The prefix ends at the first "] ", so "[json.exception.parse_error.101] parse error ..."
    // starts at "parse error". Text without that prefix stays whole.
    if (const size_t bracket = what.find("] "); what.starts_with("[json.exception.") && bracket != what.npos)
        what.remove_prefix(bracket + 2);
    constexpr std::string_view kRead = "; last read: '";
    constexpr size_t kShownRead = 40, kLongestTail = 64;
    const size_t read = what.find(kRead);
    if (read == what.npos) return std::string(what);
    const size_t from = read + kRead.size();
    // The search runs from the end because the quoted text comes from the page and may itself hold
    // these words. The two checks below discard a match that lies before the quoted text or too
    // far from the end to be the library's own tail.
    const size_t expected = what.rfind("'; expected ");
    const size_t to = expected != what.npos && expected >= from && what.size() - expected < kLongestTail
                          ? expected
                          : what.size() - 1;
    // The first test also keeps the unsigned subtraction from wrapping. With 100 bytes read, the
    // line below keeps the first 40, then "...", then everything from the closing quote on.
    if (to <= from || to - from <= kShownRead) return std::string(what);
    return std::string(what.substr(0, from + kShownRead)) + "..." + std::string(what.substr(to));
}

// Reads one flat JSON object into `fields`. The library's own reader would
// keep the last of two equal keys and take nested values; this one refuses
// both, and a number too large for a double, naming the field.
class FlatObject final : public nlohmann::json_sax<Fields> {
public:
    // Keeps a reference, so the caller's object must outlive the reader. After a refusal it may
    // hold the fields read so far.
    explicit FlatObject(Fields& fields) : fields_(fields) {}

    // Why the text was refused, once the parse returned false.
    const std::string& error() const { return error_; }

    // A null is stored like any other value, so the field counts as present and is left to the
    // type checks of its kind.
    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(std::move(v)); }
    bool binary(binary_t&) override { return refuse("expected a JSON object"); }  // JSON text has none

    // The first brace opens the message and a second one is a nested value. Setting an empty
    // object here makes "{}" leave an object without fields instead of a null.
    bool start_object(size_t) override {
        if (state_ != State::Before) return nested();
        state_ = State::Inside;
        fields_ = Fields::object();
        return true;
    }
    // Each value is stored before the next key arrives, so a repeated name is already in the
    // object here. The name is kept for value() to store under and for later refusals to quote.
    bool key(string_t& name) override {
        if (fields_.contains(name)) return refuse("field " + shown(name) + " given twice");
        key_ = std::move(name);
        return true;
    }
    bool end_object() override {
        state_ = State::After;
        return true;
    }
    // {"x":[1]} is refused as a nested value of x, while a bare [1] has no field to name and gets
    // the general reason.
    bool start_array(size_t) override { return state_ == State::Inside ? nested() : refuse("expected a JSON object"); }
    bool end_array() override { return true; }  // never reached: every array is refused at its start

    bool parse_error(size_t, const std::string&, const nlohmann::json::exception& e) override {
        // 406: a number that overflows a double (1e999).
        if (e.id == 406) return state_ == State::Inside ? refuse("field " + shown(key_) + ": number out of range")
                                                        : refuse("expected a JSON object");
        return refuse(syntax_error(e.what()));
    }

private:
    enum class State { Before, Inside, After };

    // A bare 5 or "text" arrives here before any brace. Without the state test it would be stored
    // under an empty name.
    bool value(Fields v) {
        if (state_ != State::Inside) return refuse("expected a JSON object");
        fields_[key_] = std::move(v);
        return true;
    }
    bool nested() { return refuse("field " + shown(key_) + ": nested values are not accepted"); }
    // Returning false from a handler makes the parser stop, so the reason kept is the one that
    // ended the parse.
    bool refuse(std::string why) {
        error_ = std::move(why);
        return false;
    }

    Fields&     fields_;
    State       state_ = State::Before;
    std::string key_;
    std::string error_;
};

// What each kind takes: its required and optional fields, by name.
struct KindRow {
    const char* name;
    MessageKind kind;
    const char* required;  // space-separated
    const char* optional;
};

// A row added to SERVE_PAGE_MESSAGES appears here by itself, but the ranges and types of its
// fields must be added to fill() by hand.
constexpr KindRow kKinds[] = {
#define SERVE_KIND_ROW(type, kind_, required_, optional_) \
    {.name = #type, .kind = MessageKind::kind_, .required = required_, .optional = optional_},
    SERVE_PAGE_MESSAGES(SERVE_KIND_ROW)
#undef SERVE_KIND_ROW
};

// Compares whole words: in "gauge x y width", "wid" does not match, nor does "x y", since the list
// is split at each space. An empty list matches nothing.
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

// The field must be present, because at() throws on a missing one. A non-number reads as 0.0 so
// that get() is not called on it, and is then refused by type. 5.0 passes as 5, and 5.5 fails
// because its floor is 5. `out` is written only on success.
std::optional<std::string> whole(const Fields& f, const char* key, int64_t low, int64_t high, double& out) {
    const Fields& v = f.at(key);
    const double d = v.is_number() ? v.get<double>() : 0.0;
    if (!v.is_number() || d != std::floor(d) || d < static_cast<double>(low) || d > static_cast<double>(high))
        return std::string(key) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    out = d;
    return std::nullopt;
}

std::optional<std::string> whole_int(const Fields& f, const char* key, int low, int high, int& out) {
    double v = 0;
    if (auto e = whole(f, key, low, high, v)) return e;
    // The cast is exact: whole() has already shown the value to be integral and within two int
    // bounds.
    out = static_cast<int>(v);
    return std::nullopt;
}

std::optional<std::string> text(const Fields& f, const char* key, size_t longest, bool allow_empty, std::string& out) {
    const Fields& v = f.at(key);
    if (!v.is_string()) return std::string(key) + " must be a string";
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() > longest) return std::string(key) + " is longer than " + std::to_string(longest) + " bytes";
    if (!allow_empty && s.empty()) return std::string(key) + " is empty";
    // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative and be
    // taken for control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return std::string(key) + " holds a control character";
    out = s;
    return std::nullopt;
}

// Relies on parse_message having found every required field; optional ones are tested with
// contains() first, and an absent one leaves the default in `m`.
std::optional<std::string> fill(const KindRow& row, const Fields& f, Message& m) {
    switch (row.kind) {
        case MessageKind::Set: {
            double token = 0;
            if (auto e = whole(f, "token", 1, UINT32_MAX, token)) return e;
            m.token = static_cast<uint32_t>(token);
            // JSON has no literal for infinities or NaN, so they come as strings. Comparing a
            // value of another type, such as true, with a string is simply false, so it reaches
            // the refusal.
            const Fields& v = f.at("value");
            if (v.is_number()) m.value = v.get<double>();
            else if (v == "inf") m.value = INFINITY;
            else if (v == "-inf") m.value = -INFINITY;
            else if (v == "nan") m.value = NAN;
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
            if (auto e = whole_int(f, "y", 0, kMaxPanelPixel, m.y)) return e;
            // An absent window leaves index 0, the same as a page that sends 0.
            if (f.contains("window")) return whole_int(f, "window", 0, 9999, m.window);
            return std::nullopt;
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
            // A height given must be at least 1, so 0 in the message can only mean that none was
            // given.
            if (f.contains("height")) return whole_int(f, "height", 1, kMaxPanelPixel, m.height);
            return std::nullopt;
        case MessageKind::Mark:
            // An empty caption is accepted, so empty text does not tell whether the field was
            // given.
            if (f.contains("caption")) return text(f, "caption", kMaxTextBytes, true, m.text);
            return std::nullopt;
        case MessageKind::Record:
            // An empty file name is refused, so empty text here means that the field was absent.
            if (f.contains("file")) return text(f, "file", kMaxTextBytes, false, m.text);
            return std::nullopt;
        case MessageKind::Stop:
            if (auto e = text(f, "file", kMaxTextBytes, false, m.text)) return e;
            if (f.contains("replace")) {
                if (!f.at("replace").is_boolean()) return std::string("replace must be true or false");
                m.replace = f.at("replace").get<bool>();
            }
            return std::nullopt;
        // Kinds without fields end here, such as pause and save. So would a new kind with no case
        // above, its values unchecked.
        default: return std::nullopt;
    }
}

}  // namespace

// The checks build on one another: size, syntax, type, unknown fields, missing fields, then
// values. Each returns at the first failure.
std::optional<std::string> parse_message(std::string_view text, Message& out) {
    if (text.size() > kMaxMessageBytes)
        return "message of " + std::to_string(text.size()) + " bytes is longer than " + std::to_string(kMaxMessageBytes);
    Fields fields;
    FlatObject reader(fields);
    if (!Fields::sax_parse(text.begin(), text.end(), &reader)) return "not a valid message: " + reader.error();
    const auto type = fields.find("type");
    if (type == fields.end() || !type->is_string()) return std::string("message has no \"type\" string");
    const std::string& type_name = type->get_ref<const std::string&>();
    const KindRow* row = nullptr;
    for (const KindRow& r : kKinds)
        if (type_name == r.name) row = &r;
    if (row == nullptr) {
        std::string known;
        for (const KindRow& r : kKinds) known += (known.empty() ? "" : ", ") + std::string(r.name);
        return "unknown message type " + shown(type_name) + " (one of " + known + ")";
    }
    // "type" is in no row's lists, so it is exempted by name.
    for (const auto& [key, value] : fields.items())
        if (key != "type" && !listed(row->required, key) && !listed(row->optional, key))
            return std::string(row->name) + ": unknown field " + shown(key);
    // For "token value" the first pass takes "token" and drops six characters, leaving "value".
    // The last word has no space after it, so the whole rest is dropped and the loop ends.
    for (std::string_view rest = row->required; !rest.empty();) {
        const size_t space = rest.find(' ');
        const std::string key(rest.substr(0, space));
        if (!fields.contains(key)) return std::string(row->name) + ": missing field " + key;
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
    }
    // Filled apart from `out`, so a refusal halfway, such as a good x and a bad y, leaves the
    // caller's message as it was.
    Message m;
    m.kind = row->kind;
    if (auto e = fill(*row, fields, m)) return std::string(row->name) + ": " + *e;
    out = std::move(m);
    return std::nullopt;
}

}  // namespace gh::serve
