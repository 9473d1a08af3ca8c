// The records a gauge module shares with the panel host.
//
// Both sides compile this header: the modules with mingw-w64 for i686 Windows,
// and gaugehost with -m32 on Linux. Every record is plain data with 32-bit
// pointers, laid out field after field with no gaps; the host reads them at
// fixed offsets, so each size and offset is checked right beside its record.
#pragma once

#include <cstddef>
#include <cstdint>

// The 32-bit Windows standard calling convention: the callee pops its
// arguments. Every gauge routine, value callback, mouse function and panel
// service uses it.
#define GAUGE_API __attribute__((stdcall))

// A 64-bit float may sit on an offset that is only a multiple of 4 (ModuleVar
// value at 12). The Windows ABI would align it to 8, so every record is packed
// to 4 in both builds.
#pragma pack(push, 4)

struct GaugeHeader;
struct ElementHeader;
struct ModuleVar;

using ModuleRoutine   = void(GAUGE_API*)();
using GaugeRoutine    = void(GAUGE_API*)();
using InstallRoutine  = void(GAUGE_API*)(uint32_t resource_handle);
using GenerateRoutine = void(GAUGE_API*)(uint32_t phase);
using MouseFunction   = uint32_t(GAUGE_API*)(uint32_t arg1, uint32_t arg2);
using ValueCallback   = double(GAUGE_API*)(ModuleVar* source);

// A pixel position, x to the right and y downwards.
struct PixPoint {
    int32_t x;  // 0x00
    int32_t y;  // 0x04
};
static_assert(sizeof(PixPoint) == 8);
static_assert(offsetof(PixPoint, y) == 0x04);

// A rectangle in gauge pixels.
struct PixBox {
    int32_t x;       // 0x00
    int32_t y;       // 0x04
    int32_t width;   // 0x08
    int32_t height;  // 0x0C
};
static_assert(sizeof(PixBox) == 16);
static_assert(offsetof(PixBox, height) == 0x0C);

// ---------------------------------------------------------------------------
// Module linkage: the two exported records through which the host first
// meets a module.

// Exported as `Linkage`: the module's gauges and its module-wide routines.
struct ModuleLinkage {
    uint32_t      module_id;         // 0x00 always 0x13
    ModuleRoutine module_init;       // 0x04
    ModuleRoutine module_deinit;     // 0x08
    uint32_t      module_flags;      // 0x0C
    uint32_t      module_priority;   // 0x10
    uint32_t      module_version;    // 0x14
    GaugeHeader*  gauge_headers[2];  // 0x18 one header, then null
};
static_assert(sizeof(ModuleLinkage) == 32);
static_assert(offsetof(ModuleLinkage, module_init) == 0x04);
static_assert(offsetof(ModuleLinkage, module_deinit) == 0x08);
static_assert(offsetof(ModuleLinkage, module_flags) == 0x0C);
static_assert(offsetof(ModuleLinkage, module_priority) == 0x10);
static_assert(offsetof(ModuleLinkage, module_version) == 0x14);
static_assert(offsetof(ModuleLinkage, gauge_headers) == 0x18);

inline constexpr uint32_t kModuleId = 0x13;

// One entry of the exported `ImportTable`; the host fills service_table.
struct ImportEntry {
    uint32_t service_id;     // 0x00
    void*    service_table;  // 0x04 null in the module
};
static_assert(sizeof(ImportEntry) == 8);
static_assert(offsetof(ImportEntry, service_table) == 0x04);

// service_id of the entry that receives the panel service table.
inline constexpr uint32_t kPanelServicesId = 0x0F;

// ---------------------------------------------------------------------------
// Gauge header and mouse rectangles.

struct GaugeHeader {
    uint32_t         version;       // 0x00 always 610
    const char*      gauge_name;    // 0x04
    ElementHeader**  element_list;  // 0x08 entry 0 is the root
    GaugeRoutine     query;         // 0x0C
    InstallRoutine   install;       // 0x10
    GaugeRoutine     initialize;    // 0x14
    GaugeRoutine     update;        // 0x18
    GenerateRoutine  generate;      // 0x1C
    GaugeRoutine     draw;          // 0x20
    GaugeRoutine     kill;          // 0x24
    uint32_t         reserved;      // 0x28
    uint32_t         default_size;  // 0x2C
    uint32_t         host_area[10]; // 0x30 host's
};
static_assert(sizeof(GaugeHeader) == 88);
static_assert(offsetof(GaugeHeader, gauge_name) == 0x04);
static_assert(offsetof(GaugeHeader, element_list) == 0x08);
static_assert(offsetof(GaugeHeader, query) == 0x0C);
static_assert(offsetof(GaugeHeader, install) == 0x10);
static_assert(offsetof(GaugeHeader, initialize) == 0x14);
static_assert(offsetof(GaugeHeader, update) == 0x18);
static_assert(offsetof(GaugeHeader, generate) == 0x1C);
static_assert(offsetof(GaugeHeader, draw) == 0x20);
static_assert(offsetof(GaugeHeader, kill) == 0x24);
static_assert(offsetof(GaugeHeader, reserved) == 0x28);
static_assert(offsetof(GaugeHeader, default_size) == 0x2C);
static_assert(offsetof(GaugeHeader, host_area) == 0x30);

inline constexpr uint32_t kGaugeHeaderVersion = 610;

enum MouseRectKind : uint32_t {
    MouseEnd       = 0,
    MouseParent    = 1,
    MouseChild     = 2,
    MouseEndParent = 3,
};

struct MouseRect {
    uint32_t      kind;            // 0x00 MouseRectKind
    PixBox        box;             // 0x04
    int32_t       cursor;          // 0x14 -1 for none
    uint32_t      help_id;         // 0x18 0 for none
    uint32_t      mouse_flags;     // 0x1C events that call mouse_function
    uint32_t      event_id;        // 0x20
    MouseFunction mouse_function;  // 0x24
    uint32_t      api_data;        // 0x28
};
static_assert(sizeof(MouseRect) == 44);
static_assert(offsetof(MouseRect, box) == 0x04);
static_assert(offsetof(MouseRect, cursor) == 0x14);
static_assert(offsetof(MouseRect, help_id) == 0x18);
static_assert(offsetof(MouseRect, mouse_flags) == 0x1C);
static_assert(offsetof(MouseRect, event_id) == 0x20);
static_assert(offsetof(MouseRect, mouse_function) == 0x24);
static_assert(offsetof(MouseRect, api_data) == 0x28);

inline constexpr int32_t  kNoCursor       = -1;
inline constexpr int32_t  kHandCursor     = 5;
inline constexpr uint32_t kMouseLeftClick = 0x20000000;

// ---------------------------------------------------------------------------
// Display elements.

enum ElementType : uint32_t {
    StaticImage = 0,
    Needle      = 1,
    Icon        = 4,
};

// Image flag bits. Only ImageHidden is ever changed by module code.
inline constexpr uint32_t ImageHidden = 0x40000000;

// A failure binding; a list ends with a record whose key is 0.
struct FailureRecord {
    uint32_t key;       // 0x00
    uint32_t action;    // 0x04
    uint32_t reserved;  // 0x08
};
static_assert(sizeof(FailureRecord) == 12);
static_assert(offsetof(FailureRecord, action) == 0x04);
static_assert(offsetof(FailureRecord, reserved) == 0x08);

// The binding of one host variable by token. Module code reads only value.
struct ModuleVar {
    uint32_t token;        // 0x00 0 binds nothing
    uint32_t reserved1[2]; // 0x04 host's
    double   value;        // 0x0C
    uint32_t reserved2[2]; // 0x14 host's
};
static_assert(sizeof(ModuleVar) == 28);
static_assert(offsetof(ModuleVar, reserved1) == 0x04);
static_assert(offsetof(ModuleVar, value) == 0x0C);
static_assert(offsetof(ModuleVar, reserved2) == 0x14);

// One calibration point of a needle: at `value` the tip points at `point`.
struct NonlinearityPoint {
    PixPoint point;        // 0x00
    double   value;        // 0x08
    uint32_t reserved[2];  // 0x10
};
static_assert(sizeof(NonlinearityPoint) == 24);
static_assert(offsetof(NonlinearityPoint, value) == 0x08);
static_assert(offsetof(NonlinearityPoint, reserved) == 0x10);

// The first 60 bytes of every element record.
struct ElementHeader {
    uint32_t        element_type;  // 0x00 ElementType
    uint32_t        resource_id;   // 0x04 bitmap id (an icon's image 0)
    PixPoint        position;      // 0x08 where `offset` is drawn
    uint32_t        reserved1[2];  // 0x10 host's
    PixPoint        offset;        // 0x18 point of the bitmap placed at position
    GaugeHeader*    gauge_header;  // 0x20
    uint32_t        reserved2;     // 0x24 host's
    ElementHeader** next_list;     // 0x28 children, ended by null
    FailureRecord*  failure_list;  // 0x2C
    uint32_t        image_flags;   // 0x30
    uint32_t        reserved3[2];  // 0x34 host's
};
static_assert(sizeof(ElementHeader) == 60);
static_assert(offsetof(ElementHeader, resource_id) == 0x04);
static_assert(offsetof(ElementHeader, position) == 0x08);
static_assert(offsetof(ElementHeader, reserved1) == 0x10);
static_assert(offsetof(ElementHeader, offset) == 0x18);
static_assert(offsetof(ElementHeader, gauge_header) == 0x20);
static_assert(offsetof(ElementHeader, reserved2) == 0x24);
static_assert(offsetof(ElementHeader, next_list) == 0x28);
static_assert(offsetof(ElementHeader, failure_list) == 0x2C);
static_assert(offsetof(ElementHeader, image_flags) == 0x30);
static_assert(offsetof(ElementHeader, reserved3) == 0x34);

// A bitmap drawn unchanged; the root of every gauge.
struct StaticImageElement {
    ElementHeader header;        // 0x00
    uint32_t      host_data;     // 0x3C set by InstallElements
    uint32_t      host_area[4];  // 0x40 host's
};
static_assert(sizeof(StaticImageElement) == 80);
static_assert(offsetof(StaticImageElement, host_data) == 0x3C);
static_assert(offsetof(StaticImageElement, host_area) == 0x40);

// A bitmap turned about `offset` to the direction its calibration gives.
struct NeedleElement {
    ElementHeader      header;              // 0x00
    ModuleVar          source;              // 0x3C
    ValueCallback      value_callback;      // 0x58
    uint32_t           reserved[3];         // 0x5C host's
    PixPoint           tip_point;           // 0x68
    NonlinearityPoint* nonlinearity;        // 0x70
    uint32_t           nonlinearity_count;  // 0x74
    uint32_t           needle_setting;      // 0x78
    uint32_t           host_area[25];       // 0x7C host's
};
static_assert(sizeof(NeedleElement) == 224);
static_assert(offsetof(NeedleElement, source) == 0x3C);
static_assert(offsetof(NeedleElement, value_callback) == 0x58);
static_assert(offsetof(NeedleElement, reserved) == 0x5C);
static_assert(offsetof(NeedleElement, tip_point) == 0x68);
static_assert(offsetof(NeedleElement, nonlinearity) == 0x70);
static_assert(offsetof(NeedleElement, nonlinearity_count) == 0x74);
static_assert(offsetof(NeedleElement, needle_setting) == 0x78);
static_assert(offsetof(NeedleElement, host_area) == 0x7C);

// One of icon_count images (resource_id + 3k), or none, chosen by a value.
struct IconElement {
    ElementHeader header;          // 0x00
    ModuleVar     source;          // 0x3C
    ValueCallback value_callback;  // 0x58
    uint32_t      reserved[5];     // 0x5C host's
    uint32_t      icon_count;      // 0x70
    uint32_t      host_area[5];    // 0x74 host's
};
static_assert(sizeof(IconElement) == 136);
static_assert(offsetof(IconElement, source) == 0x3C);
static_assert(offsetof(IconElement, value_callback) == 0x58);
static_assert(offsetof(IconElement, reserved) == 0x5C);
static_assert(offsetof(IconElement, icon_count) == 0x70);
static_assert(offsetof(IconElement, host_area) == 0x74);

// Resource ids of an icon's images lie this far apart.
inline constexpr uint32_t kIconImageStride = 3;

#pragma pack(pop)
