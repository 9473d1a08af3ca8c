// Zendor: the twin RPM indicator. Needles G (token 624) and D (token 643) over
// one dial marked 0 to 25 thousand rpm that runs one and a quarter turns. All
// seven gauge routines are the standard ones; the RPM callback is the logic.
#include "frame/module.h"
#include "gauges/zendor/geometry.h"

namespace {

using namespace zendor;

extern GaugeHeader rpm_gauge;
extern ElementHeader* rpm_element_list[2];

using Routines = frame::StandardRoutines<&rpm_gauge, rpm_element_list>;

// Value callback of both needles, called by the host from UpdateElements with
// the needle's source. A quarter of the variable, held within the scale; NaN
// shows as 0. Changes nothing and calls no service.
double GAUGE_API rpm_needle_value(ModuleVar* source) {
    const double x = source->value / 4.0;
    if (x > 25.0) return 25.0;
    if (x < 0.0 || x != x) return 0.0;
    return x;
}

constinit FailureRecord rpm_failures[] = {
    {.key = 20, .action = 2, .reserved = 0},
    {.key = 0,  .action = 0, .reserved = 0},
};

// Needle calibration: a quarter turn clockwise per 5, radius 125 about the
// dial's centre (150, 150); the last two points repeat the first two, a turn on.
constinit NonlinearityPoint rpm_scale_g[6] = {
    {.point = {.x = 150, .y =  25}, .value =  0.0, .reserved = {}},
    {.point = {.x = 275, .y = 150}, .value =  5.0, .reserved = {}},
    {.point = {.x = 150, .y = 275}, .value = 10.0, .reserved = {}},
    {.point = {.x =  25, .y = 150}, .value = 15.0, .reserved = {}},
    {.point = {.x = 150, .y =  25}, .value = 20.0, .reserved = {}},
    {.point = {.x = 275, .y = 150}, .value = 25.0, .reserved = {}},
};

// Needle D has a table of its own, point for point the same.
constinit NonlinearityPoint rpm_scale_d[6] = {
    {.point = {.x = 150, .y =  25}, .value =  0.0, .reserved = {}},
    {.point = {.x = 275, .y = 150}, .value =  5.0, .reserved = {}},
    {.point = {.x = 150, .y = 275}, .value = 10.0, .reserved = {}},
    {.point = {.x =  25, .y = 150}, .value = 15.0, .reserved = {}},
    {.point = {.x = 150, .y =  25}, .value = 20.0, .reserved = {}},
    {.point = {.x = 275, .y = 150}, .value = 25.0, .reserved = {}},
};

constinit NeedleElement rpm_needle_d = {
    .header = {
        .element_type = Needle,
        .resource_id  = 12288,
        .position     = {.x = kDialCentre.x, .y = kDialCentre.y},
        .offset       = {.x = kNeedlePivot.x, .y = kNeedlePivot.y},
        .gauge_header = &rpm_gauge,
        .next_list    = nullptr,
        .failure_list = rpm_failures,
        .image_flags  = 0x4083,
    },
    .source             = {.token = 643},
    .value_callback     = rpm_needle_value,
    .tip_point          = {.x = kNeedleTip.x, .y = kNeedleTip.y},
    .nonlinearity       = rpm_scale_d,
    .nonlinearity_count = 6,
    .needle_setting     = 6,
};

constinit ElementHeader* rpm_needle_g_children[2] = {&rpm_needle_d.header, nullptr};

constinit NeedleElement rpm_needle_g = {
    .header = {
        .element_type = Needle,
        .resource_id  = 8192,
        .position     = {.x = kDialCentre.x, .y = kDialCentre.y},
        .offset       = {.x = kNeedlePivot.x, .y = kNeedlePivot.y},
        .gauge_header = &rpm_gauge,
        .next_list    = rpm_needle_g_children,
        .failure_list = rpm_failures,
        .image_flags  = 0x4083,
    },
    .source             = {.token = 624},
    .value_callback     = rpm_needle_value,
    .tip_point          = {.x = kNeedleTip.x, .y = kNeedleTip.y},
    .nonlinearity       = rpm_scale_g,
    .nonlinearity_count = 6,
    .needle_setting     = 6,
};

constinit ElementHeader* rpm_dial_children[2] = {&rpm_needle_g.header, nullptr};

constinit StaticImageElement rpm_dial = {
    .header = {
        .element_type = StaticImage,
        .resource_id  = 4096,
        .position     = {.x = 0, .y = 0},
        .offset       = {.x = 0, .y = 0},
        .gauge_header = &rpm_gauge,
        .next_list    = rpm_dial_children,
        .failure_list = nullptr,
        .image_flags  = 0x4001,
    },
};

constinit ElementHeader* rpm_element_list[2] = {&rpm_dial.header, nullptr};

constinit GaugeHeader rpm_gauge = {
    .version      = kGaugeHeaderVersion,
    .gauge_name   = "Zendor",
    .element_list = rpm_element_list,
    .query        = Routines::query,
    .install      = Routines::install,
    .initialize   = Routines::initialize,
    .update       = Routines::update,
    .generate     = Routines::generate,
    .draw         = Routines::draw,
    .kill         = Routines::kill,
    .reserved     = 0,
    .default_size = 90,
    .host_area    = {},
};

}  // namespace

extern "C" {
constinit ModuleLinkage Linkage = frame::module_linkage(&rpm_gauge, frame::module_init, frame::module_deinit);
}
