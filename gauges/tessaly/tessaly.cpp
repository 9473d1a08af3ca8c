// Tessaly: the "Pellwick omi lites" marker beacon lamps. Inner (white) at
// left, middle (amber) in the centre, outer (blue) at right, lit from the
// received-beacon variable or for 10 update cycles by a press on the lamp.
// The named variable "OMI_HILO" chooses the coloured or the all-black lamp set.
#include "frame/module.h"
#include "gauges/tessaly/geometry.h"

namespace {

using namespace tessaly;

extern GaugeHeader marker_gauge;
extern ElementHeader* marker_element_list[1];

using Routines = frame::StandardRoutines<&marker_gauge, marker_element_list>;

// The lamp index both lamp sets show: image k is resource_id + 3k.
enum LampIndex : int32_t {
    NoLamp     = -1,
    OuterLamp  = 0,
    MiddleLamp = 1,
    InnerLamp  = 2,
};

// Values of the received-beacon variable, token 354.
inline constexpr double kOuterBeacon  = 1.0;
inline constexpr double kMiddleBeacon = 2.0;
inline constexpr double kInnerBeacon  = 3.0;

// A press keeps its lamp lit for this many update calls.
inline constexpr int32_t kLampTestCycles = 10;

// Values of "OMI_HILO"; any other value leaves the lamp sets as they are.
inline constexpr int32_t kColouredLampSet = 0;
inline constexpr int32_t kBlackLampSet    = 1;

constinit int32_t inner_test_countdown  = 0;
constinit int32_t middle_test_countdown = 0;
constinit int32_t outer_test_countdown  = 0;

// Published as "OMI_HILO" while the gauge is installed; only other gauges write it.
constinit int32_t lamp_set_selector = 0;

constexpr const char kSelectorName[] = "OMI_HILO";

// Value callback of both lamp sets, called by the host from UpdateElements
// with the set's source (token 354). A received beacon overrides any test,
// and among running tests the outer wins over the middle, the middle over the
// inner. Reads the countdowns, changes nothing.
double GAUGE_API marker_lamp(ModuleVar* source) {
    int32_t lamp = NoLamp;
    if (inner_test_countdown > 0) lamp = InnerLamp;
    if (middle_test_countdown > 0) lamp = MiddleLamp;
    if (outer_test_countdown > 0) lamp = OuterLamp;
    const double beacon = source->value;
    if (beacon == kOuterBeacon) lamp = OuterLamp;
    if (beacon == kMiddleBeacon) lamp = MiddleLamp;
    if (beacon == kInnerBeacon) lamp = InnerLamp;
    return lamp;
}

// Mouse functions of the three test boxes, called by the host on a press.
// Each (re)starts its lamp's test; both arguments are ignored.
uint32_t GAUGE_API inner_lamp_test(uint32_t, uint32_t) {
    inner_test_countdown = kLampTestCycles;
    return 0;
}

uint32_t GAUGE_API middle_lamp_test(uint32_t, uint32_t) {
    middle_test_countdown = kLampTestCycles;
    return 0;
}

uint32_t GAUGE_API outer_lamp_test(uint32_t, uint32_t) {
    outer_test_countdown = kLampTestCycles;
    return 0;
}

constinit FailureRecord marker_failures[] = {
    {.key = 1, .action = 3, .reserved = 0},
    {.key = 0, .action = 0, .reserved = 0},
};

constinit IconElement coloured_lamp_set = {
    .header = {
        .element_type = Icon,
        .resource_id  = 8192,
        .position     = {.x = 0, .y = 0},
        .offset       = {.x = 0, .y = 0},
        .gauge_header = &marker_gauge,
        .next_list    = nullptr,
        .failure_list = marker_failures,
        .image_flags  = 0x7,
    },
    .source         = {.token = 354},
    .value_callback = marker_lamp,
    .icon_count     = 3,
};

constinit ElementHeader* black_lamp_set_children[2] = {&coloured_lamp_set.header, nullptr};

// Parent of the coloured set: hiding it must leave the coloured set drawn.
constinit IconElement black_lamp_set = {
    .header = {
        .element_type = Icon,
        .resource_id  = 12288,
        .position     = {.x = 0, .y = 0},
        .offset       = {.x = 0, .y = 0},
        .gauge_header = &marker_gauge,
        .next_list    = black_lamp_set_children,
        .failure_list = marker_failures,
        .image_flags  = 0x7,
    },
    .source         = {.token = 354},
    .value_callback = marker_lamp,
    .icon_count     = 3,
};

constinit ElementHeader* marker_face_children[2] = {&black_lamp_set.header, nullptr};

constinit StaticImageElement marker_face = {
    .header = {
        .element_type = StaticImage,
        .resource_id  = 4096,
        .position     = {.x = 0, .y = 0},
        .offset       = {.x = 0, .y = 0},
        .gauge_header = &marker_gauge,
        .next_list    = marker_face_children,
        .failure_list = nullptr,
        .image_flags  = 0x3,
    },
};

// A single entry with no null after it: every routine reads entry 0 alone.
constinit ElementHeader* marker_element_list[1] = {&marker_face.header};

// A test box as the mouse rectangle record holds it.
constexpr PixBox pix_box(geometry::Box b) { return {.x = b.x, .y = b.y, .width = b.width, .height = b.height}; }

// Test boxes over the white, amber and blue lens, in the face's pixels.
constinit MouseRect marker_mouse_rects[6] = {
    {.kind = MouseParent,    .box = {},                      .cursor = kNoCursor,   .help_id = 0xA41C, .mouse_flags = 0,               .event_id = 0, .mouse_function = nullptr,          .api_data = 0},
    {.kind = MouseChild,     .box = pix_box(kInnerTestBox),  .cursor = kHandCursor, .help_id = 0,      .mouse_flags = kMouseLeftClick, .event_id = 0, .mouse_function = inner_lamp_test,  .api_data = 0},
    {.kind = MouseChild,     .box = pix_box(kMiddleTestBox), .cursor = kHandCursor, .help_id = 0,      .mouse_flags = kMouseLeftClick, .event_id = 0, .mouse_function = middle_lamp_test, .api_data = 0},
    {.kind = MouseChild,     .box = pix_box(kOuterTestBox),  .cursor = kHandCursor, .help_id = 0,      .mouse_flags = kMouseLeftClick, .event_id = 0, .mouse_function = outer_lamp_test,  .api_data = 0},
    {.kind = MouseEndParent, .box = {},                      .cursor = kNoCursor,   .help_id = 0,      .mouse_flags = 0,               .event_id = 0, .mouse_function = nullptr,          .api_data = 0},
    {.kind = MouseEnd,       .box = {},                      .cursor = kNoCursor,   .help_id = 0,      .mouse_flags = 0,               .event_id = 0, .mouse_function = nullptr,          .api_data = 0},
};

// Install, called by the host first with the handle of the module's
// resources: the standard install with the selector published between the
// elements and the mouse rectangles, so the cookie is read after both.
void GAUGE_API marker_install(uint32_t resource_handle) {
    frame::install_elements(marker_element_list[0], resource_handle);
    frame::register_named_var(&lamp_set_selector, kNamedVarInt32, kSelectorName);
    frame::install_mouse_rects(marker_mouse_rects, &marker_gauge, frame::mouse_rects_cookie(marker_element_list));
    frame::register_mouse_rects(marker_mouse_rects, &marker_gauge);
}

// Update, called by the host on every panel cycle. The host evaluates both
// lamp sets first; then the selector picks the set drawn, and the running
// tests count down, so a press shows for exactly the next 10 updates.
void GAUGE_API marker_update() {
    frame::update_elements(marker_element_list[0]);
    const int32_t selector = lamp_set_selector;
    if (selector == kBlackLampSet) {
        frame::hide_element(coloured_lamp_set.header);
        frame::show_element(black_lamp_set.header);
    } else if (selector == kColouredLampSet) {
        frame::hide_element(black_lamp_set.header);
        frame::show_element(coloured_lamp_set.header);
    }
    if (inner_test_countdown > 0) --inner_test_countdown;
    if (middle_test_countdown > 0) --middle_test_countdown;
    if (outer_test_countdown > 0) --outer_test_countdown;
}

// Kill, called by the host last: the standard kill, then the selector is
// withdrawn. Countdowns, selector and hidden bits are left as they are.
void GAUGE_API marker_kill() {
    frame::unregister_mouse_rects(marker_mouse_rects, &marker_gauge);
    frame::kill_elements(marker_element_list[0]);
    frame::unregister_named_var(kSelectorName);
}

constinit GaugeHeader marker_gauge = {
    .version      = kGaugeHeaderVersion,
    .gauge_name   = "Pellwick omi lites",
    .element_list = marker_element_list,
    .query        = Routines::query,
    .install      = marker_install,
    .initialize   = Routines::initialize,
    .update       = marker_update,
    .generate     = Routines::generate,
    .draw         = Routines::draw,
    .kill         = marker_kill,
    .reserved     = 0,
    .default_size = 109,
    .host_area    = {},
};

}  // namespace

extern "C" {
constinit ModuleLinkage Linkage = frame::module_linkage(&marker_gauge, frame::module_init, frame::module_deinit);
}
