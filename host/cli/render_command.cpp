// `gaugehost render`: install, initialize, N panel cycles, kill; the picture
// of the last draw goes to a PNG file.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/art/art.h"
#include "host/cli/commands.h"
#include "host/cli/modules.h"
#include "host/panel/panel.h"
#include "host/panel/values.h"
#include "host/render/canvas.h"
#include "host/services/host.h"

namespace gh::cli {
namespace {

// The gauge as a panel shows it at the size of `drawn`.
render::Canvas on_panel(const panel::PanelGauge& drawn) {
    render::Canvas picture;
    picture.width = drawn.width;
    picture.height = drawn.height;
    picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height, panel::kPanelBackground);
    panel::draw_whole(picture, drawn);
    return picture;
}

// --size W or WxH, each 1 to the largest size a panel.cfg line may give.
void parse_size(const std::string& text, RenderOptions& o) {
    const size_t x = text.find('x');
    int64_t width = 0, height = 0;
    if (!panel::parse_whole_number(std::string_view(text).substr(0, x), 1, panel::kMaxGaugeSize, width) ||
        (x != std::string::npos && !panel::parse_whole_number(std::string_view(text).substr(x + 1), 1, panel::kMaxGaugeSize, height)))
        throw CLI::ValidationError("--size " + text + ": expected W or WxH in pixels, each 1 to " +
                                   std::to_string(panel::kMaxGaugeSize));
    o.width = static_cast<int>(width);
    if (x != std::string::npos) o.height = static_cast<int>(height);
}

int render(const RenderOptions& o, SoundSession& sound, art::ArtOverlay& art) {
    std::string error;
    const std::string painted = art.module_file(o.module_path, error);
    if (painted.empty()) return report(error), kExitBadInput;
    for (const std::string& warning : art.take_warnings()) report("warning: " + warning);
    if (auto problem = art.unused_problem(); !problem.empty()) return report(problem), kExitBadInput;
    const std::string module_path = sound.module_file(painted, error);
    if (module_path.empty()) return report(error), kExitBadInput;

    services::Host host;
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
    services::Gauge* gauge = module ? host.open_gauge(*module, o.gauge_name, error) : nullptr;
    if (gauge == nullptr) {
        report(error);
        return module == nullptr && host.load_failed_in_module_code() ? finished(kExitRunFailed) : kExitBadInput;
    }

    std::string gauge_name = o.gauge_name;
    for (const services::ListedGauge& listed : services::list_gauges(*module).gauges)
        if (gauge_name.empty() && listed.header == gauge->header) gauge_name = listed.name;
    // The trace is printed as it grows, so that a long run keeps no log.
    auto print_trace = [&] {
        for (const auto& call : host.calls()) std::printf("%s\n", traced_call(call, gauge_name).c_str());
        host.clear_calls();
    };
    // At a panel's size its needles on top are drawn on the picture, as a panel draws them.
    if (o.width) gauge->needles_apart = true;
    host.install(*gauge);
    host.initialize(*gauge);
    print_trace();
    // With --size, the picture and its clicks are at the size a panel draws;
    // without, the gauge's own.
    panel::PanelGauge drawn;
    drawn.gauge = gauge;
    drawn.width = gauge->canvas.width;
    drawn.height = gauge->canvas.height;
    if (o.width && !host.failed())
        if (auto why = panel::size_on_panel(*gauge, o.width, o.height, drawn); !why.empty()) {
            host.kill(*gauge);
            report(module->file_name() + ": " + why);
            return finished(kExitRunFailed);
        }
    for (const auto& c : o.inputs.clicks)
        if (c.x < 0 || c.y < 0 || c.x >= drawn.width || c.y >= drawn.height) {
            report("--click " + c.text + " lies outside the " + std::to_string(drawn.width) + " x " +
                   std::to_string(drawn.height) + (o.width ? " picture" : " gauge"));
            return kExitBadInput;
        }
    const auto in_gauge = [&](int v, double scale, int extent) {
        return std::min(static_cast<int>(std::floor(v / scale)), extent - 1);
    };
    // Named variables exist once install has registered them; one the host
    // refused to register is the module's fault, not the option's.
    if (auto problem = unknown_named_problem(o.inputs, host); !problem.empty()) {
        if (!host.failed()) return report(problem), kExitBadInput;
        for (const auto& e : host.errors()) report(e);
        return finished(kExitRunFailed);
    }
    drive_cycles(
        o.inputs, host,
        [&](size_t i) {
            host.click(*gauge, in_gauge(o.inputs.clicks[i].x, drawn.scale_x, gauge->canvas.width),
                       in_gauge(o.inputs.clicks[i].y, drawn.scale_y, gauge->canvas.height));
        },
        [&] {
            host.run_cycle(*gauge);
            print_trace();
        });
    const render::Canvas picture = o.width && !gauge->canvas.pixels.empty() ? on_panel(drawn) : gauge->canvas;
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
    command.add_option_function<std::string>(
        "--size", [&o](const std::string& text) { parse_size(text, o); },
        "Draw the gauge as a panel does at width W (its face scaled to W, its height kept in proportion) or at W x H, "
        "on the panel's background; --click then names pixels of that picture");
    command.add_flag("--trace", o.trace, "Print every service call the gauge makes, a variable's with its token");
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
