// Mirrow: the stall warning light. A red lamp lit while the stall warning
// variable (token 67) is above zero. The gauge's own update routine reads the
// variable and shows or hides the lamp; the host never evaluates the elements.
#include "frame/module.h"

namespace {

extern GaugeHeader stall_gauge;
extern ElementHeader* stall_element_list[1];

using Routines = frame::StandardRoutines<&stall_gauge, stall_element_list>;

// Outside the element tree: refreshed by the update routine itself.
constinit ModuleVar stall_warning = {.token = 67};

constinit FailureRecord stall_lamp_failures[] = {
    {.key = 1, .action = 2, .reserved = 0},
    {.key = 0, .action = 0, .reserved = 0},
};

// No variable, no callback, one image: shows bitmap 8192 whenever not hidden.
constinit IconElement stall_lamp = {
    .header = {
        .element_type = Icon,
        .resource_id  = 8192,
        .position     = {.x = 0, .y = 0},
        .offset       = {.x = 0, .y = 0},
        .gauge_header = &stall_gauge,
        .next_list    = nullptr,
        .failure_list = stall_lamp_failures,
        .image_flags  = 0x7,
    },
    .source         = {.token = 0},
    .value_callback = nullptr,
    .icon_count     = 1,
};

constinit ElementHeader* stall_background_children[2] = {&stall_lamp.header, nullptr};

constinit StaticImageElement stall_background = {
    .header = {
        .element_type = StaticImage,
        .resource_id  = 4096,
        .position     = {.x = 0, .y = 0},
        .offset       = {.x = 0, .y = 0},
        .gauge_header = &stall_gauge,
        .next_list    = stall_background_children,
        .failure_list = nullptr,
        .image_flags  = 0x3,
    },
};

// A single entry with no null after it: every routine reads entry 0 alone.
constinit ElementHeader* stall_element_list[1] = {&stall_background.header};

// Update, called by the host on every panel cycle. Refreshes the stall
// variable and lights the lamp while it is above zero (0, negatives and NaN
// leave it dark). Never calls UpdateElements; changes only ImageHidden.
void GAUGE_API stall_lamp_update() {
    frame::refresh_var(&stall_warning);
    if (stall_warning.value > 0.0) {
        frame::show_element(stall_lamp.header);
    } else {
        frame::hide_element(stall_lamp.header);
    }
}

constinit GaugeHeader stall_gauge = {
    .version      = kGaugeHeaderVersion,
    .gauge_name   = "Mirrow",
    .element_list = stall_element_list,
    .query        = Routines::query,
    .install      = Routines::install,
    .initialize   = Routines::initialize,
    .update       = stall_lamp_update,
    .generate     = Routines::generate,
    .draw         = Routines::draw,
    .kill         = Routines::kill,
    .reserved     = 0,
    .default_size = 60,
    .host_area    = {},
};

}  // namespace

extern "C" {
constinit ModuleLinkage Linkage = frame::module_linkage(&stall_gauge, frame::module_init, frame::module_deinit);
}
