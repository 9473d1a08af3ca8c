// `gaugehost render`: install, initialize, N panel cycles, kill; the picture
// of the last draw goes to a PNG file.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/art/art.h"
#include "host/cli/commands.h"
#include "host/render/canvas.h"
#include "host/services/host.h"

namespace gh::cli {
namespace {

int render(const RenderOptions& o, SoundSession& sound, art::ArtOverlay& art) {
    std::string error;
    const std::string painted = art.module_file(o.module_path, error);
    if (painted.empty()) return report(error), kExitBadInput;
    for (const std::string& warning : art.take_warnings()) report("warning: " + warning);
    if (auto problem = art.unused_problem(); !problem.empty()) return report(problem), kExitBadInput;
    const std::string module_path = sound.module_file(painted, error);
    if (module_path.empty()) return report(error), kExitBadInput;

    Host host;
    sound.apply(host.session());
    // Once the run has started, whatever its end: unload the module, and every
    // object it was given must be gone; the capture is written.
    auto finished = [&](int status) {
        host.unload();
        for (const auto& problem : sound.finish(host.session())) {
            report(problem);
            status = kExitRunFailed;
        }
        return status;
    };
    host.set_call_log(o.trace);
    host.set_full_redraw(o.full_redraw);
    set_starting_values(o.inputs, host);
    pe::Module* module = host.load(module_path, error);
    Gauge* gauge = module ? host.open_gauge(*module, o.gauge_name, error) : nullptr;
    if (gauge == nullptr) {
        report(error);
        return module == nullptr && host.load_failed_in_module_code() ? finished(kExitRunFailed) : kExitBadInput;
    }

    // The trace is printed as it grows, so that a long run keeps no log.
    auto print_trace = [&] {
        for (const auto& call : host.calls()) std::printf("%s\n", call.text.c_str());
        host.clear_calls();
    };
    host.install(*gauge);
    host.initialize(*gauge);
    print_trace();
    for (const auto& c : o.inputs.clicks)
        if (c.x < 0 || c.y < 0 || c.x >= gauge->canvas.width || c.y >= gauge->canvas.height) {
            report("--click " + c.text + " lies outside the " + std::to_string(gauge->canvas.width) + " x " +
                   std::to_string(gauge->canvas.height) + " gauge");
            return kExitBadInput;
        }
    // Named variables exist once install has registered them; one the host
    // refused to register is the module's fault, not the option's.
    if (auto problem = unknown_named_problem(o.inputs, host); !problem.empty()) {
        if (!host.failed()) return report(problem), kExitBadInput;
        for (const auto& e : host.errors()) report(e);
        return finished(kExitRunFailed);
    }
    drive_cycles(
        o.inputs, host, [&](size_t i) { host.click(*gauge, o.inputs.clicks[i].x, o.inputs.clicks[i].y); },
        [&] {
            host.run_cycle(*gauge);
            print_trace();
        });
    const Canvas picture = gauge->canvas;
    host.kill(*gauge);
    host.unload();
    print_trace();

    // The host's errors first: they tell why nothing may have been drawn.
    for (const auto& e : host.errors()) report(e);
    int status = host.failed() ? kExitRunFailed : kExitOk;
    // A gauge the host could not install drew nothing; its errors said why.
    if (!(host.failed() && picture.pixels.empty()) && !write_png_file(picture, o.output, error))
        report(error), status = kExitRunFailed;
    return finished(status);
}

}  // namespace

void declare_render_options(CLI::App& command, RenderOptions& o) {
    declare_module_file(command, o.module_path);
    declare_picture_output(command, o.output);
    declare_gauge_name(command, o.gauge_name, "the module's first gauge");
    declare_cycle_inputs(command, o.inputs, "gauge");
    declare_sound_options(command, o.sound);
    declare_art_option(command, o.art);
    command.add_flag("--trace", o.trace, "Print every service call the gauge makes");
    declare_full_redraw(command, o.full_redraw);
}

int run_render(const RenderOptions& o) {
    if (auto problem = late_input_problem(o.inputs); !problem.empty()) return report(problem), kExitBadInput;
    if (auto problem = same_output_problem(o.output, o.sound.wav_output); !problem.empty())
        return report(problem), kExitBadInput;
    art::ArtOverlay art;
    std::string error;
    for (const std::string& spec : o.art)
        if (!art.add(spec, error)) return report(error), kExitBadInput;
    SoundSession sound(o.sound);
    return render(o, sound, art);
}

}  // namespace gh::cli
