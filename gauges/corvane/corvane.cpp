// Corvane: the "Fuel" fuel flow indicator. One needle over a 0 to 12000
// pounds-per-hour dial whose lower half takes 240 degrees of arc. All seven
// gauge routines are the standard ones; the clamp is the gauge's only logic.
#include "frame/module.h"
#include "gauges/corvane/geometry.h"

namespace {

using namespace corvane;

extern GaugeHeader fuel_gauge;
extern ElementHeader* fuel_element_list[2];
extern MouseRect fuel_mouse_rects[3];

using Routines = frame::StandardRoutines<&fuel_gauge, fuel_element_list, fuel_mouse_rects>;

// The needle's value callback, called by the host from UpdateElements with the
// needle's source. Holds the reading within the scale; NaN shows as 0.
double GAUGE_API fuel_flow_clamp(ModuleVar* source) {
    const double x = source->value;
    if (x > 12000.0) return 12000.0;
    if (x < 0.0 || x != x) return 0.0;
    return x;
}

constinit FailureRecord fuel_failures[] = {
    {.key = 1,  .action = 2, .reserved = 0},
    {.key = 10, .action = 1, .reserved = 0},
    {.key = 0,  .action = 0, .reserved = 0},
};

// Needle calibration: every 2000 pph, on the dial's marks, radius 125 about
// the face's centre (138, 138), clockwise from straight up.
constinit NonlinearityPoint fuel_scale[7] = {
    {.point = {.x = 138, .y =  13}, .value =     0.0, .reserved = {}},
    {.point = {.x = 260, .y = 116}, .value =  2000.0, .reserved = {}},
    {.point = {.x = 180, .y = 254}, .value =  4000.0, .reserved = {}},
    {.point = {.x =  29, .y = 199}, .value =  6000.0, .reserved = {}},
    {.point = {.x =  13, .y = 134}, .value =  8000.0, .reserved = {}},
    {.point = {.x =  34, .y =  68}, .value = 10000.0, .reserved = {}},
    {.point = {.x =  87, .y =  24}, .value = 12000.0, .reserved = {}},
};

constinit NeedleElement fuel_needle = {
    .header = {
        .element_type = Needle,
        .resource_id  = 300,
        .position     = {.x = kDialCentre.x, .y = kDialCentre.y},
        .offset       = {.x = kNeedlePivot.x, .y = kNeedlePivot.y},
        .gauge_header = &fuel_gauge,
        .next_list    = nullptr,
        .failure_list = fuel_failures,
        .image_flags  = 0x4003,
    },
    .source             = {.token = 138},
    .value_callback     = fuel_flow_clamp,
    .tip_point          = {.x = kNeedleTip.x, .y = kNeedleTip.y},
    .nonlinearity       = fuel_scale,
    .nonlinearity_count = 7,
    .needle_setting     = 6,
};

constinit ElementHeader* fuel_face_children[2] = {&fuel_needle.header, nullptr};

constinit StaticImageElement fuel_dial_face = {
    .header = {
        .element_type = StaticImage,
        .resource_id  = 200,
        .position     = {.x = kDialPosition.x, .y = kDialPosition.y},
        .offset       = {.x = 0, .y = 0},
        .gauge_header = &fuel_gauge,
        .next_list    = fuel_face_children,
        .failure_list = fuel_failures,
        .image_flags  = 0x4001,
    },
};

constinit ElementHeader* fuel_element_list[2] = {&fuel_dial_face.header, nullptr};

constinit MouseRect fuel_mouse_rects[3] = {
    {.kind = MouseParent,    .box = {}, .cursor = kNoCursor, .help_id = 0xA10E, .mouse_flags = 0, .event_id = 0, .mouse_function = nullptr, .api_data = 0},
    {.kind = MouseEndParent, .box = {}, .cursor = kNoCursor, .help_id = 0,      .mouse_flags = 0, .event_id = 0, .mouse_function = nullptr, .api_data = 0},
    {.kind = MouseEnd,       .box = {}, .cursor = kNoCursor, .help_id = 0,      .mouse_flags = 0, .event_id = 0, .mouse_function = nullptr, .api_data = 0},
};

constinit GaugeHeader fuel_gauge = {
    .version      = kGaugeHeaderVersion,
    .gauge_name   = "Fuel",
    .element_list = fuel_element_list,
    .query        = Routines::query,
    .install      = Routines::install,
    .initialize   = Routines::initialize,
    .update       = Routines::update,
    .generate     = Routines::generate,
    .draw         = Routines::draw,
    .kill         = Routines::kill,
    .reserved     = 0,
    .default_size = 276,
    .host_area    = {},
};

}  // namespace

// Corvane stores its one empty routine in both fields.
extern "C" {
constinit ModuleLinkage Linkage = frame::module_linkage(&fuel_gauge, frame::module_init, frame::module_init);
}
