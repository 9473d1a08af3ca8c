// `gaugehost render`: install, initialize, N panel cycles, kill; the picture
// of the last draw goes to a PNG file.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/cli/commands.h"
#include "host/render/png.h"
#include "host/services/host.h"

namespace gh::cli {
namespace {

// Takes the whole text or nothing, and writes out only on success. Empty text is refused first
// because strtoull would read it as 0 with nothing left over, and a sign because strtoull would
// wrap "-1" round to a huge value.
bool parse_uint32(const std::string& text, uint32_t& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "0x10" is 16, "10" is 10 and "010" is octal 8. The result is
    // wider than 32 bits, so 4294967296 is seen and refused below rather than cut to 0; errno
    // catches what overflows even that.
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Unlike the integer parsers, this writes out even when it fails, so a caller must look at the
// result first. "1e999" is refused through errno, while a spelled-out "inf" passes.
bool parse_double(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0';
}

// Base 10 only, so "010" is 10 here. Negative numbers pass: a click at -1 parses, and is refused
// in run_render, where the gauge's size is known.
bool parse_int(const std::string& text, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -100000 || v > 100000) return false;
    out = static_cast<int>(v);
    return true;
}

// TOKEN=VALUE, token 1 to 0xFFFFFFFF in decimal or 0x hex, value any number
// strtod reads (nan and inf included, to exercise callbacks).
std::string parse_setting(const std::string& text, TokenSetting& out) {
    // The first = splits the text: "0x10=2.5" gives token 16 and value 2.5, while "5=1=2" fails
    // because "1=2" is not a number.
    const auto eq = text.find('=');
    if (eq == std::string::npos) return "--set " + text + ": expected TOKEN=VALUE";
    if (!parse_uint32(text.substr(0, eq), out.token) || out.token == 0)
        return "--set " + text + ": token must be a number from 1 to 4294967295";
    if (!parse_double(text.substr(eq + 1), out.value)) return "--set " + text + ": value is not a number";
    return {};
}

// Splits a trailing @N off `text`: N counts cycles from 1, stored from 0.
bool parse_at_cycle(std::string& text, uint64_t& cycle) {
    // The last @ counts, so "12,40@3" leaves "12,40" in text and 2 in cycle. With no @ the text
    // stays as it is and cycle is 0, the first cycle. On failure text is not shortened.
    const auto at = text.rfind('@');
    cycle = 0;
    if (at == std::string::npos) return true;
    uint32_t n = 0;
    // Zero must be refused before the subtraction below, which would wrap it to a cycle that never
    // comes.
    if (!parse_uint32(text.substr(at + 1), n) || n < 1 || n > 1000000) return false;
    cycle = n - 1;
    text.resize(at);
    return true;
}

// Parses a copy, so that each message can quote the option as it was typed, its @N included.
std::string parse_click(const std::string& text, ClickAt& out) {
    std::string where = text;
    if (!parse_at_cycle(where, out.cycle)) return "--click " + text + ": cycle after @ must be 1 to 1000000";
    const auto comma = where.find(',');
    // A second comma needs no test of its own: in "1,2,3" the part after the first is "2,3", which
    // parse_int refuses.
    if (comma == std::string::npos || !parse_int(where.substr(0, comma), out.x) ||
        !parse_int(where.substr(comma + 1), out.y))
        return "--click " + text + ": expected X,Y or X,Y@CYCLE in gauge pixels";
    return {};
}

// NAME=VALUE or NAME=VALUE@CYCLE, VALUE a 32-bit signed integer.
std::string parse_named(const std::string& text, NamedSetting& out) {
    std::string rest = text;
    if (!parse_at_cycle(rest, out.cycle)) return "--named " + text + ": cycle after @ must be 1 to 1000000";
    const auto eq = rest.find('=');
    if (eq == std::string::npos || eq == 0) return "--named " + text + ": expected NAME=VALUE or NAME=VALUE@CYCLE";
    out.name = rest.substr(0, eq);
    const std::string value = rest.substr(eq + 1);
    char* end = nullptr;
    errno = 0;
    // For an empty value strtoll is not called and end stays null, so the next test must ask
    // value.empty() before it reads *end.
    const long long v = value.empty() ? 0 : std::strtoll(value.c_str(), &end, 0);
    if (value.empty() || errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return "--named " + text + ": value must be an integer from -2147483648 to 2147483647";
    out.value = static_cast<int32_t>(v);
    return {};
}

}  // namespace

// The message is passed as an argument, not as the format, so a % in a path prints as it is.
void report(const std::string& message) { std::fprintf(stderr, "gaugehost: %s\n", message.c_str()); }

// Also serves as the check on --output, where CLI11 takes a returned text as the error and an
// empty one as a pass. The error_code overloads keep a failed lookup from throwing.
std::string output_path_problem(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return path + " is a folder";
    const fs::path folder = fs::path(path).parent_path();
    // A bare file name has an empty parent path and means the current folder, so there is nothing
    // to look up.
    if (!folder.empty() && !fs::is_directory(folder, ec)) return "folder " + folder.string() + " does not exist";
    return {};
}

// The options write straight into o, some through callbacks that run during parsing, so o must
// outlive the parse.
void declare_render_options(CLI::App& command, RunOptions& o) {
    command.add_option("module", o.module_path, "Gauge module (.gau)")->required()->check(CLI::ExistingFile);
    command.add_option("-o,--output", o.output, "PNG file to write")->required()->check(output_path_problem);
    command.add_option("--gauge", o.gauge_name, "Gauge name (default: the module's first gauge)");
    command.add_option("--cycles", o.cycles, "Panel cycles to run (update, generate, draw)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1000000}));
    // take_all gathers every --set instead of keeping one, and allow_extra_args(false) gives each
    // a single value, so that a module path after it is not swallowed as another setting. A
    // ValidationError thrown here ends the parse, before anything is loaded.
    command.add_option_function<std::vector<std::string>>(
               "--set",
               [&o](const std::vector<std::string>& items) {
                   for (const auto& item : items) {
                       TokenSetting s;
                       if (auto error = parse_setting(item, s); !error.empty()) throw CLI::ValidationError(error);
                       o.settings.push_back(s);
                   }
               },
               "Variable TOKEN=VALUE in the host's store (repeatable)")
        ->take_all()
        ->allow_extra_args(false);
    command.add_option_function<std::vector<std::string>>(
               "--click",
               [&o](const std::vector<std::string>& items) {
                   for (const auto& item : items) {
                       ClickAt c;
                       if (auto error = parse_click(item, c); !error.empty()) throw CLI::ValidationError(error);
                       o.clicks.push_back(c);
                   }
               },
               "Left click at gauge pixel X,Y before the first cycle, or X,Y@N before cycle N (repeatable)")
        ->take_all()
        ->allow_extra_args(false);
    command.add_option_function<std::vector<std::string>>(
               "--named",
               [&o](const std::vector<std::string>& items) {
                   for (const auto& item : items) {
                       NamedSetting n;
                       if (auto error = parse_named(item, n); !error.empty()) throw CLI::ValidationError(error);
                       o.named.push_back(n);
                   }
               },
               "Write the gauge's named variable NAME=VALUE at load, or NAME=VALUE@N before cycle N (repeatable)")
        ->take_all()
        ->allow_extra_args(false);
    command.add_flag("--trace", o.trace, "Print every service call the gauge makes");
}

int run_render(const RunOptions& o) {
    Host host;
    host.set_call_log(o.trace);
    // Set before the module loads, so the gauge finds these values from its first call.
    for (const auto& s : o.settings) host.set_token(s.token, s.value);

    std::string error;
    pe::Module* module = host.load(o.module_path, error);
    Gauge* gauge = module ? host.open_gauge(*module, o.gauge_name, error) : nullptr;
    if (gauge == nullptr) return report(error), kExitBadInput;

    host.install(*gauge);
    host.initialize(*gauge);
    for (const auto& c : o.clicks) {
        if (c.x < 0 || c.y < 0 || c.x >= gauge->canvas.width || c.y >= gauge->canvas.height) {
            report("--click " + std::to_string(c.x) + "," + std::to_string(c.y) + " lies outside the " +
                   std::to_string(gauge->canvas.width) + " x " + std::to_string(gauge->canvas.height) + " gauge");
            return kExitBadInput;
        }
        // Cycles are stored from 0 and shown from 1: with --cycles 3, "@3" is stored as 2 and runs
        // last, while "@4" is stored as 3 and refused.
        if (c.cycle >= o.cycles) {
            report("--click " + std::to_string(c.x) + "," + std::to_string(c.y) + "@" + std::to_string(c.cycle + 1) +
                   ": cycle " + std::to_string(c.cycle + 1) + " is past the last cycle, " + std::to_string(o.cycles));
            return kExitBadInput;
        }
    }
    // Named variables exist once install has registered them.
    for (const auto& v : o.named) {
        const std::string what = "--named " + v.name + "=" + std::to_string(v.value);
        if (!host.read_named(v.name)) {
            std::string known;
            for (const auto& name : host.named_variables()) known += (known.empty() ? "" : ", ") + name;
            report(what + ": the gauge registered no variable of that name" +
                   (known.empty() ? std::string(" (it has none)") : " (it has " + known + ")"));
            return kExitBadInput;
        }
        if (v.cycle >= o.cycles) {
            report(what + "@" + std::to_string(v.cycle + 1) + ": cycle " + std::to_string(v.cycle + 1) +
                   " is past the last cycle, " + std::to_string(o.cycles));
            return kExitBadInput;
        }
    }
    // Before each cycle its named writes go in, then its clicks, each in command-line order, so a
    // click's handler already sees the values written for that cycle.
    for (uint64_t n = 0; n < o.cycles; ++n) {
        for (const auto& v : o.named)
            if (v.cycle == n) host.write_named(v.name, v.value);
        for (const auto& c : o.clicks)
            if (c.cycle == n) host.click(*gauge, c.x, c.y);
        host.run_cycle(*gauge);
    }
    // Copied before kill, so the picture no longer depends on what the gauge does with its canvas
    // as it closes.
    const Canvas picture = gauge->canvas;
    host.kill(*gauge);

    if (o.trace)
        for (const auto& call : host.calls()) std::printf("%s\n", call.text.c_str());
    // The host's errors first: they tell why nothing may have been drawn.
    for (const auto& e : host.errors()) report(e);
    // The picture is written even when the host has recorded errors; the exit status below still
    // reports the run as failed.
    if (!write_png(picture, o.output, error)) return report(error), kExitRunFailed;
    return host.failed() ? kExitRunFailed : kExitOk;
}

}  // namespace gh::cli
