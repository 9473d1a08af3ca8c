// The scenario file format (docs/scenarios.md): one line each for the
// contact sheet's columns, the panel or the gauges, and every timed step.
// Apart from running, so that a fuzzer can take the parser alone.
#include "host/panel/scenario.h"

#include <algorithm>
#include <cctype>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/panel/lines.h"
#include "host/panel/values.h"

namespace gh::panel {
namespace {

using base::excerpt;

// The first whitespace-separated word of `rest`, which loses it.
std::string_view next_word(std::string_view& rest) {
    rest = trim(rest);
    // The cast matters: isspace on a negative char, as a UTF-8 byte can be, is undefined
    // behaviour.
    size_t end = 0;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end]))) ++end;
    const std::string_view word = rest.substr(0, end);
    // Trimming what is left lets callers test rest.empty() for surplus words; once nothing
    // remains, further calls return an empty word.
    rest = trim(rest.substr(end));
    return word;
}

// Takes decimal only, up to `high`, which must fit int64_t; `out` is untouched on failure. Inner
// blanks are refused too, so "4 5" is no number.
bool read_unsigned(std::string_view word, uint64_t high, uint64_t& out) {
    int64_t v = 0;
    if (!parse_whole_number(word, 0, static_cast<int64_t>(high), v)) return false;
    out = static_cast<uint64_t>(v);
    return true;
}

// One step line after its cycle: the action word and its arguments.
std::optional<std::string> parse_step(std::string_view rest, ScenarioStep& step) {
    // Returns nullopt on success, otherwise a message to which parse_scenario adds file and line.
    // A refused step may be half filled, and the caller drops it.
    const std::string_view action = next_word(rest);
    if (action == "set") {
        step.kind = StepKind::Set;
        const auto token = next_word(rest), value = next_word(rest);
        // Checking the last word is enough: if the token is missing, the value is empty as well.
        if (!rest.empty() || value.empty()) return "set: expected set TOKEN VALUE";
        if (!parse_token_number(token, step.token)) return "set: token \"" + excerpt(token) + "\" " + kTokenRule;
        if (!parse_token_value(value, step.value)) return "set: value \"" + excerpt(value) + "\" " + kValueRule;
        return std::nullopt;
    }
    if (action == "ramp") {
        step.kind = StepKind::Ramp;
        const char* usage = "ramp: expected ramp TOKEN from VALUE to VALUE over CYCLES";
        const auto token = next_word(rest);
        // A missing keyword reads as an empty word, which differs from "from", so a line that
        // stops early also gets the usage message.
        if (next_word(rest) != "from") return usage;
        const auto from = next_word(rest);
        if (next_word(rest) != "to") return usage;
        const auto to = next_word(rest);
        if (next_word(rest) != "over") return usage;
        const auto over = next_word(rest);
        if (!rest.empty() || over.empty()) return usage;
        if (!parse_token_number(token, step.token)) return "ramp: token \"" + excerpt(token) + "\" " + kTokenRule;
        if (!parse_token_value(from, step.value)) return "ramp: start \"" + excerpt(from) + "\" " + kValueRule;
        if (!parse_token_value(to, step.target)) return "ramp: end \"" + excerpt(to) + "\" " + kValueRule;
        // read_unsigned admits 0, so a ramp of no length needs its own test.
        if (!read_unsigned(over, kMaxScenarioCycle, step.over) || step.over == 0)
            return "ramp: over \"" + excerpt(over) + "\" must be a cycle count from 1 to " + std::to_string(kMaxScenarioCycle);
        return std::nullopt;
    }
    if (action == "click") {
        step.kind = StepKind::Click;
        step.name = next_word(rest);
        const auto x = next_word(rest), y = next_word(rest);
        int64_t vx = 0, vy = 0;
        // Word count is judged before the numbers, so a short line gets the usage text and not a
        // complaint about a pixel.
        if (!rest.empty() || y.empty()) return "click: expected click MODULE X Y";
        if (!parse_whole_number(x, 0, kMaxGaugeSize, vx) || !parse_whole_number(y, 0, kMaxGaugeSize, vy))
            return "click: " + excerpt(x) + " " + excerpt(y) + " is not a gauge pixel (0 to " +
                   std::to_string(kMaxGaugeSize) + ")";
        step.x = static_cast<int>(vx);
        step.y = static_cast<int>(vy);
        return std::nullopt;
    }
    if (action == "write") {
        step.kind = StepKind::Write;
        step.name = next_word(rest);
        const auto value = next_word(rest);
        if (!rest.empty() || value.empty()) return "write: expected write NAME VALUE";
        // Hex gives the raw 32 bits: 0xFFFFFFFF is stored as -1, while decimal 4294967295 is
        // refused.
        if (!parse_named_value(value, step.named_value)) return "write: value \"" + excerpt(value) + "\" " + kNamedRule;
        return std::nullopt;
    }
    if (action == "fault") {
        step.kind = StepKind::Fault;
        // Any single word passes here; whether such a fault exists is for the hooks to judge when
        // the scenario is run.
        step.name = next_word(rest);
        if (!rest.empty() || step.name.empty()) return "fault: expected fault NAME";
        return std::nullopt;
    }
    if (action == "snapshot") {
        step.kind = StepKind::Snapshot;
        // The caption is the whole remainder, blanks included, and may be empty.
        step.name = rest;
        return std::nullopt;
    }
    // A line holding only a cycle also ends here, with an empty action.
    return "unknown step \"" + excerpt(action) + "\" (set, ramp, click, write, fault or snapshot)";
}

}  // namespace

// Reads the text in one pass and stops at the first bad line, leaving `out` partly filled. Rules
// that depend on the whole file, such as having gauges at all, wait until after the loop.
bool parse_scenario(std::string_view text, std::string_view file, Scenario& out, std::string& error) {
    out = Scenario{};
    out.file = file;
    text = without_byte_order_mark(text);
    int line_number = 0;
    // Zero means no such line yet, which works because line numbers start at 1.
    int panel_line = 0, gauge_line = 0;
    size_t snapshots = 0;
    // Captures line_number by reference, so a message names whichever line is current when it is
    // called.
    auto fail = [&](const std::string& message) {
        error = std::string(file) + ":" + std::to_string(line_number) + ": " + message;
        return false;
    };

    while (!text.empty()) {
        std::string_view line = take_line(text);
        // Counted before blank and comment lines are skipped, so that messages match the file's
        // own numbering.
        ++line_number;
        // Without a '#', find gives npos and substr keeps the whole line. The cut comes before any
        // word is read, so no name or caption can contain '#'.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;

        std::string_view rest = line;
        const std::string_view first = next_word(rest);
        if (first == "columns") {
            uint64_t columns = 0;
            if (!read_unsigned(rest, kMaxSheetColumns, columns) || columns == 0)
                return fail("columns: expected a number from 1 to " + std::to_string(kMaxSheetColumns));
            out.columns = static_cast<int>(columns);
        } else if (first == "panel") {
            if (panel_line) return fail("a second panel line (the first is line " + std::to_string(panel_line) + ")");
            if (gauge_line) return fail(std::string("panel and ") + (out.placed ? "place" : "gauge") + " lines exclude each other (" + (out.placed ? "place" : "gauge") + " on line " + std::to_string(gauge_line) + ")");
            panel_line = line_number;
            out.panel_path = next_word(rest);
            if (out.panel_path.empty()) return fail("panel: expected panel FILE [window N]");
            if (!rest.empty()) {
                uint64_t window = 0;
                // The left side runs first and strips "window" from `rest`, leaving just the
                // number; a bare "window" leaves nothing and fails.
                if (next_word(rest) != "window" || !read_unsigned(rest, 9999, window))
                    return fail("panel: expected panel FILE [window N]");
                out.window = static_cast<int>(window);
            }
        } else if (first == "background") {
            // Whether a background is allowed at all is settled after the loop, since place lines
            // may follow it.
            if (out.background_line)
                return fail("a second background line (the first is line " + std::to_string(out.background_line) + ")");
            out.background_line = line_number;
            out.background = next_word(rest);
            out.background_width = next_word(rest);
            if (out.background.empty() || !rest.empty()) return fail("background: expected background FILE [WIDTH]");
        } else if (first == "gauge" || first == "place") {
            const bool place = first == "place";
            if (panel_line) return fail("panel and " + std::string(first) + " lines exclude each other (panel on line " + std::to_string(panel_line) + ")");
            // `placed` means nothing until a first gauge or place line has set it, hence the
            // gauge_line test.
            if (gauge_line && out.placed != place) return fail("gauge and place lines exclude each other (line " + std::to_string(gauge_line) + ")");
            if (!gauge_line) gauge_line = line_number;
            out.placed = place;
            if (out.gauges.size() == kMaxWindowGauges)
                return fail("more than " + std::to_string(kMaxWindowGauges) + " gauge lines");
            GaugePlacement placement;
            placement.number = static_cast<int>(out.gauges.size());
            placement.line = line_number;
            if (auto e = parse_gauge_value(rest, place, placement)) return fail(std::string(first) + ": " + *e);
            out.gauges.push_back(std::move(placement));
        } else {
            ScenarioStep step;
            step.line = line_number;
            // Any first word that is not a keyword must be a cycle, so a misspelt keyword is
            // reported here.
            if (!read_unsigned(first, kMaxScenarioCycle, step.cycle))
                return fail("expected a cycle from 0 to " + std::to_string(kMaxScenarioCycle) +
                            ", or columns, panel or gauge; got \"" + excerpt(first) + "\"");
            // Equal cycles pass, so steps sharing a cycle keep their file order, in which a run
            // applies them.
            if (!out.steps.empty() && step.cycle < out.steps.back().cycle)
                return fail("cycle " + std::to_string(step.cycle) + " comes after cycle " +
                            std::to_string(out.steps.back().cycle) + " of line " + std::to_string(out.steps.back().line));
            if (auto e = parse_step(rest, step)) return fail(*e);
            if (step.kind == StepKind::Snapshot && ++snapshots > kMaxSnapshots)
                return fail("more than " + std::to_string(kMaxSnapshots) + " snapshots");
            // Only a ramp can pass the limit: one at cycle 99990 over 20 would reach 100010 and is
            // refused, over 10 it just fits.
            const uint64_t reach = step.cycle + (step.kind == StepKind::Ramp ? step.over : 0);
            if (reach > kMaxScenarioCycle) return fail("the ramp runs past cycle " + std::to_string(kMaxScenarioCycle));
            // An early ramp may outlast later steps: a ramp at 10 over 50, then a set at 20, gives
            // 60.
            out.last_cycle = std::max(out.last_cycle, reach);
            out.steps.push_back(std::move(step));
        }
    }
    // No single line is at fault, so this message carries the file name alone.
    if (!panel_line && !gauge_line) {
        error = std::string(file) + ": names no gauges (expected a panel line or gauge lines)";
        return false;
    }
    if (out.background_line && !out.placed) {
        // Points the message back at the background line, as the loop has left the count at the
        // file's end.
        line_number = out.background_line;
        return fail(std::string("background: only place lines take one; ") +
                    (panel_line ? "a panel's window has its own" : "a row of gauges has none"));
    }
    return true;
}

bool read_scenario(const std::string& path, Scenario& out, std::string& error) {
    std::string text;
    if (!read_text_file(path, text, error) || !parse_scenario(text, path, out, error)) return false;
    // Done here because parse_scenario opens nothing and keeps the path as written. It stays empty
    // when gauge or place lines name the gauges.
    if (!out.panel_path.empty()) out.panel_path = base::path_beside(path, out.panel_path);
    return true;
}

}  // namespace gh::panel
