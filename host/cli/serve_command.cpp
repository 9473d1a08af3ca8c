// `gaugehost serve`: the live bench. One window of a panel.cfg runs in real
// time and shows in a browser page, with every variable, click and sound,
// and its layout can be edited and saved back (docs/protocol.md).
#include <CLI/CLI.hpp>

#include <strings.h>

#include <cstdio>

#include "host/cli/commands.h"
#include "host/serve/live_panel.h"
#include "host/serve/server.h"

namespace gh::cli {
namespace {

using serve::TokenRange;

// How the page offers the tokens of the known gauges, in the units the
// gauges read: Zendor's RPM runs 0 to 100 although its needle table is in
// dial units, token 354 names a marker beacon, token 67 is a flag.
struct TokenRow {
    const char* module;
    uint32_t    token;
    TokenRange  range;
};

const TokenRow kTokenRanges[] = {
    {.module = "Corvane", .token = 138, .range = {.kind = TokenRange::Continuous, .low = 0, .high = 12000, .choices = {}}},
    {.module = "Zendor",  .token = 624, .range = {.kind = TokenRange::Continuous, .low = 0, .high = 100,   .choices = {}}},
    {.module = "Zendor",  .token = 643, .range = {.kind = TokenRange::Continuous, .low = 0, .high = 100,   .choices = {}}},
    {.module = "Tessaly", .token = 354, .range = {.kind = TokenRange::Choice,     .low = 0, .high = 3,     .choices = {"none", "outer", "middle", "inner"}}},
    {.module = "Mirrow",  .token = 67,  .range = {.kind = TokenRange::Flag,       .low = 0, .high = 1,     .choices = {}}},
    {.module = "Halvex",  .token = 73,  .range = {.kind = TokenRange::Continuous, .low = 0, .high = 500,   .choices = {}}},
    {.module = "Halvex",  .token = 2,   .range = {.kind = TokenRange::Continuous, .low = 0, .high = 65536, .choices = {}}},
    {.module = "Halvex",  .token = 335, .range = {.kind = TokenRange::Whole,      .low = 0, .high = 3,     .choices = {}}},
};

std::optional<TokenRange> known_range(const std::string& module, uint32_t token) {
    for (const TokenRow& row : kTokenRanges)
        if (row.token == token && strcasecmp(row.module, module.c_str()) == 0) return row.range;
    return std::nullopt;
}

}  // namespace

int run_serve(const ServeOptions& o) {
    if (!o.allow_hosts.empty() && !o.bind_given)
        return report("--allow-host needs --bind: on 127.0.0.1 only this machine's pages reach the bench"), kExitBadInput;
    serve::BenchSetup setup;
    setup.config_path = o.config;
    setup.window = o.window;
    setup.gauge_dir = o.gauge_dir;
    setup.rate = o.rate;
    setup.range_of = known_range;
    serve::LivePanel panel;
    std::string error;
    if (!panel.open(setup, error)) return report(error), kExitBadInput;

    serve::ServerOptions server;
    server.bind = o.bind;
    server.bind_given = o.bind_given;
    server.port = o.port;
    server.allow_hosts = o.allow_hosts;
    if (o.bind_given)
        report("warning: --bind " + o.bind + " lets other machines drive this bench and write its panel.cfg");
    const bool served = serve::run_server(panel, server, error);
    int status = kExitOk;
    for (const std::string& problem : panel.finish()) {
        report(problem);
        status = kExitRunFailed;
    }
    if (!served) return report(error), kExitBadInput;
    return status;
}

void declare_serve_options(CLI::App& command, ServeOptions& options) {
    ServeOptions* o = &options;
    command.add_option("config", o->config, "Panel configuration (panel.cfg)")->required()->check(CLI::ExistingFile);
    command.add_option("--window", o->window, "Window number N of [WindowNN] (default: the first in the file)")
        ->check(CLI::Range(0, 9999));
    command.add_option("--gauges", o->gauge_dir, "Folder holding the .gau modules")
        ->capture_default_str()
        ->check(CLI::ExistingDirectory);
    command.add_option("--port", o->port, "TCP port; 0 picks a free one (default 8098)")->capture_default_str();
    command.add_option_function<std::string>(
        "--bind",
        [o](const std::string& address) {
            o->bind = address;
            o->bind_given = true;
        },
        "Listen on this address instead of 127.0.0.1 (prints a warning)");
    command.add_option("--allow-host", o->allow_hosts, "With --bind, a further host name the page may use (repeatable)");
    command.add_option("--rate", o->rate, "Panel cycles per second (default 18)")->check(CLI::Range(1u, 100u));
}

}  // namespace gh::cli
