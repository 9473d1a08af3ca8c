// `gaugehost serve`: the live bench. One window of a panel.cfg runs in real
// time and shows in a browser page, with every variable, click and sound,
// and its layout can be edited and saved back (docs/protocol.md).
#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/art/art.h"
#include "host/base/text.h"
#include "host/cli/allocations.h"
#include "host/cli/commands.h"
#include "host/cli/modules.h"
#include "host/serve/live_panel.h"
#include "host/serve/server.h"

namespace gh::cli {

// Turns the parsed options into a live bench and its ending into an exit code.
// declare_serve_options binds the command line to a ServeOptions, which run_serve then reads: it
// fills the bench setup, opens the panel, gets the server's secret and hands both to run_server.
// Whatever stops the bench from being served ends in kExitBadInput; problems the panel tells at
// its finish, after it was served, end in kExitRunFailed.
int run_serve(const ServeOptions& o) {
    if (!o.allow_hosts.empty() && !o.bind_given)
        return report("--allow-host needs --bind: on 127.0.0.1 only this machine's pages reach the bench"), kExitBadInput;
    serve::BenchSetup setup;
    setup.config_path = o.config;
    setup.window = o.window;
    setup.gauge_dir = o.gauge_dir;
    // With no folder given, the lookup starts from the config's path and writes its find into the
    // setup. This refusal adds no report of its own here.
    if (setup.gauge_dir.empty() && !find_default_gauges(o.config, setup.gauge_dir)) return kExitBadInput;
    setup.rate = o.rate;
    setup.range_of = known_range;
    setup.label_of = known_label;
    std::string error;
    art::ArtOverlay art;
    for (const std::string& spec : o.art)
        if (!art.add(spec, error)) return report(error), kExitBadInput;
    // The setup holds only a pointer, so the overlay is declared before the panel and is destroyed
    // after it.
    if (!art.empty()) setup.art = &art;
    keep_large_blocks_in_heap();  // every cycle frees a frame of megabytes
    serve::LivePanel panel;
    if (!panel.open(setup, error)) return report(error), kExitBadInput;
    for (const std::string& warning : art.take_warnings()) report("warning: " + warning);
    // Asked only after open, which is where the panel gets the overlay; a problem here ends the
    // command before a server starts.
    if (auto problem = art.unused_problem(); !problem.empty()) return report(problem), kExitBadInput;

    serve::ServerOptions server;
    if (!(o.token_file.empty() ? serve::make_secret(server.secret, error)
                               : serve::read_secret_file(o.token_file, server.secret, error)))
        return report(error), kExitBadInput;
    server.bind = o.bind;
    server.bind_given = o.bind_given;
    server.port = o.port;
    server.allow_hosts = o.allow_hosts;
    std::vector<std::string> problems;
    // The panel is finished through the callback when serving succeeds, and by the next line when
    // run_server returns false, so its problems are collected either way.
    const bool served = serve::run_server(panel, server, error, [&] { problems = panel.finish(); });
    if (!served) problems = panel.finish();
    int status = kExitOk;
    // Every problem is printed before the status is settled. With two problems and a failed
    // server, both are reported, then the server's error, and kExitBadInput wins over
    // kExitRunFailed.
    for (const std::string& problem : problems) {
        report(problem);
        status = kExitRunFailed;
    }
    if (!served) return report(error), kExitBadInput;
    return status;
}

void declare_serve_options(CLI::App& command, ServeOptions& options) {
    // The --bind callback runs at parse time, after this function has returned, so it captures
    // this pointer by value; the options must outlive the parse.
    ServeOptions* o = &options;
    declare_panel_file(command, o->config);
    declare_window(command, o->window, "every window that has gauges");
    declare_found_gauge_dir(command, o->gauge_dir);
    command.add_option("--port", o->port, "TCP port; 0 picks a free one (default 8098)")->capture_default_str();
    command.add_option_function<std::string>(
        "--bind",
        [o](const std::string& address) {
            o->bind = address;
            o->bind_given = true;
        },
        "Listen on this address instead of 127.0.0.1 (prints a warning)");
    command.add_option("--allow-host", o->allow_hosts, "With --bind, a further host name the page may use (repeatable)");
    command.add_option("--token-file", o->token_file,
                       "Read the secret the page must carry from the first line of this file (32 to 256 printable "
                       "ASCII characters) instead of making a random one");
    command.add_option("--rate", o->rate, "Panel cycles per second (default 18)")->check(CLI::Range(1u, 100u));
    declare_art_option(command, o->art);
}

}  // namespace gh::cli
