// Halvex: the decision height annunciator lamp, lettered DH, with its warning
// sound. The lamp is lit while (V73 - V2 / 256) - 2 lies below 30, and the
// "STOP" sound plays once each time it lights. The lamp's value callback holds
// all of the logic; initialize and kill wrap the standard routines with the
// sound's set-up and tear-down.
#include "frame/module.h"
#include "sound/output.h"

namespace {

extern GaugeHeader dh_gauge;
extern ElementHeader* dh_element_list[2];
extern MouseRect dh_mouse_rects[3];

using Routines = frame::StandardRoutines<&dh_gauge, dh_element_list, dh_mouse_rects>;

constexpr int kWarningSlot = 0;
constexpr double kLampThreshold = 30.0;

// Free-standing variables, bound at every initialize.
constinit ModuleVar var_1   = {.token = 1};
constinit ModuleVar var_333 = {.token = 333};
constinit ModuleVar var_335 = {.token = 335};
constinit ModuleVar var_2   = {.token = 2};

// True from the call that starts the warning until the next dark call.
constinit bool sound_started = false;

// The lamp's value callback, called by the host from UpdateElements with the
// lamp's source (token 73). Returns 1.0 (lit, bitmap 8195) or 0.0 (dark).
// A NaN quantity fails the comparison and lights the lamp. Variable 335 is
// refreshed on every call, after variable 2, though the lamp does not read it.
double GAUGE_API dh_lamp(ModuleVar* source) {
    frame::refresh_var(&var_2);
    const double v2 = var_2.value;
    frame::refresh_var(&var_335);
    const double v73 = source->value;

    const double q = (v73 - v2 / 256.0) - 2.0;
    if (q >= kLampThreshold) {
        sound_started = false;
        sound::SetSlotVolume(kWarningSlot, sound::kVolumeSilence);
        return 0.0;
    }
    if (!sound_started) {
        sound::SetSlotVolume(kWarningSlot, sound::kVolumeFull);
        sound::PlaySlot(kWarningSlot);
        sound_started = true;
    }
    return 1.0;
}

// Called by the host after install: sets up the sound before anything else,
// then binds the free-standing variables and initializes the elements.
void GAUGE_API dh_initialize() {
    sound::InitSound(sound::FindHostWindow());
    frame::bind_var(&var_1);
    frame::bind_var(&var_333);
    frame::bind_var(&var_335);
    frame::bind_var(&var_2);
    Routines::initialize();
}

// Called by the host last: buffers and device go first, then the standard kill.
void GAUGE_API dh_kill() {
    sound::ShutDownSound();
    Routines::kill();
}

// No host failure affects the lamp.
constinit FailureRecord dh_failures[] = {
    {.key = 0, .action = 0, .reserved = 0},
};

constinit IconElement dh_lamp_icon = {
    .header = {
        .element_type = Icon,
        .resource_id  = 8192,
        .position     = {.x = 0, .y = 0},
        .offset       = {.x = 0, .y = 0},
        .gauge_header = &dh_gauge,
        .next_list    = nullptr,
        .failure_list = dh_failures,
        .image_flags  = 0x7,
    },
    .source         = {.token = 73},
    .value_callback = dh_lamp,
    .icon_count     = 2,
};

constinit ElementHeader* dh_background_children[2] = {&dh_lamp_icon.header, nullptr};

constinit StaticImageElement dh_background = {
    .header = {
        .element_type = StaticImage,
        .resource_id  = 4096,
        .position     = {.x = 0, .y = 0},
        .offset       = {.x = 0, .y = 0},
        .gauge_header = &dh_gauge,
        .next_list    = dh_background_children,
        .failure_list = dh_failures,
        .image_flags  = 0x3,
    },
};

constinit ElementHeader* dh_element_list[2] = {&dh_background.header, nullptr};

constinit MouseRect dh_mouse_rects[3] = {
    {.kind = MouseParent,    .box = {}, .cursor = kNoCursor, .help_id = 0, .mouse_flags = 0, .event_id = 0, .mouse_function = nullptr, .api_data = 0},
    {.kind = MouseEndParent, .box = {}, .cursor = kNoCursor, .help_id = 0, .mouse_flags = 0, .event_id = 0, .mouse_function = nullptr, .api_data = 0},
    {.kind = MouseEnd,       .box = {}, .cursor = kNoCursor, .help_id = 0, .mouse_flags = 0, .event_id = 0, .mouse_function = nullptr, .api_data = 0},
};

constinit GaugeHeader dh_gauge = {
    .version      = kGaugeHeaderVersion,
    .gauge_name   = "Halvex",
    .element_list = dh_element_list,
    .query        = Routines::query,
    .install      = Routines::install,
    .initialize   = dh_initialize,
    .update       = Routines::update,
    .generate     = Routines::generate,
    .draw         = Routines::draw,
    .kill         = dh_kill,
    .reserved     = 0,
    .default_size = 150,
    .host_area    = {},
};

}  // namespace

extern "C" {
constinit ModuleLinkage Linkage = frame::module_linkage(&dh_gauge, frame::module_init, frame::module_deinit);
}
