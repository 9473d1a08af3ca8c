// The host's panel service table: entry numbers and the routine types found
// there. The host stores the table's address in ImportTable entry 0; module
// code reads that address afresh at every call and calls one entry.
#pragma once

#include "frame/records.h"

// Every service the modules call, one row each: name, entry number, argument
// count and parameters. The entry enum, the routine types and the names
// below are made from this list, and so are the host's table, the bench's
// probes and winhost's table.
#define GAUGE_PANEL_SERVICES(X)                                                                        \
    X(QueryElements,        24, 1, (ElementHeader * root))                                             \
    X(InstallElements,      25, 2, (ElementHeader * root, uint32_t resource_handle))                   \
    X(InitializeElements,   26, 1, (ElementHeader * root))                                             \
    X(UpdateElements,       27, 1, (ElementHeader * root))                                             \
    X(GenerateElements,     28, 2, (ElementHeader * root, uint32_t phase))                             \
    X(PlotElements,         29, 1, (ElementHeader * root))                                             \
    X(KillElements,         31, 1, (ElementHeader * root))                                             \
    X(InstallMouseRects,    32, 3, (MouseRect * rects, GaugeHeader * header, uint32_t host_data_plus_4)) \
    X(RegisterMouseRects,   33, 2, (MouseRect * rects, GaugeHeader * header))                          \
    X(UnregisterMouseRects, 34, 2, (MouseRect * rects, GaugeHeader * header))                          \
    X(RegisterNamedVar,     37, 3, (void* storage, uint32_t type, const char* name))                   \
    X(BindVar,              38, 1, (ModuleVar * var))                                                  \
    X(RefreshVar,           40, 1, (ModuleVar * var))                                                  \
    X(UnregisterNamedVar,   41, 1, (const char* name))

// QueryElementsEntry = 24, ...
enum ServiceEntry : uint32_t {
#define GAUGE_SERVICE_ENTRY(name, number, arguments, parameters) name##Entry = number,
    GAUGE_PANEL_SERVICES(GAUGE_SERVICE_ENTRY)
#undef GAUGE_SERVICE_ENTRY
};

// QueryElementsFn, ...: every service returns a 32-bit value.
#define GAUGE_SERVICE_TYPE(name, number, arguments, parameters) using name##Fn = uint32_t(GAUGE_API*) parameters;
GAUGE_PANEL_SERVICES(GAUGE_SERVICE_TYPE)
#undef GAUGE_SERVICE_TYPE

// Number of entries in the host's table; entries the modules never use trap.
inline constexpr uint32_t kPanelServiceCount = 64;

// Type code that RegisterNamedVar is given for a 32-bit integer variable.
inline constexpr uint32_t kNamedVarInt32 = 19;

// One row of the list, for the host's own use.
struct PanelService {
    ServiceEntry entry;
    const char*  name;       // "QueryElements"
    uint32_t     arguments;  // 32-bit arguments the callee pops
};

inline constexpr PanelService kPanelServices[] = {
#define GAUGE_SERVICE_ROW(name, number, arguments, parameters) {name##Entry, #name, arguments},
    GAUGE_PANEL_SERVICES(GAUGE_SERVICE_ROW)
#undef GAUGE_SERVICE_ROW
};

// The name of the service at `entry`, or null for an entry no module uses.
constexpr const char* service_name(uint32_t entry) {
    for (const PanelService& s : kPanelServices)
        if (s.entry == entry) return s.name;
    return nullptr;
}

// Each row's argument count is its parameter count, and its number an entry
// of the table.
template <typename... Parameters>
constexpr uint32_t service_parameter_count(uint32_t(GAUGE_API*)(Parameters...)) {
    return sizeof...(Parameters);
}
#define GAUGE_SERVICE_CHECK(name, number, arguments, parameters)                           \
    static_assert(service_parameter_count(static_cast<name##Fn>(nullptr)) == arguments, \
                  #name "'s argument count");                                          \
    static_assert(number < kPanelServiceCount, #name "'s entry number");
GAUGE_PANEL_SERVICES(GAUGE_SERVICE_CHECK)
#undef GAUGE_SERVICE_CHECK

// The table itself, as the host lays it out: entry n at byte offset 4n.
struct PanelServices {
    void* entry[kPanelServiceCount];
};
static_assert(sizeof(PanelServices) == 4 * kPanelServiceCount);
static_assert(offsetof(PanelServices, entry[QueryElementsEntry]) == 0x60);
static_assert(offsetof(PanelServices, entry[UnregisterNamedVarEntry]) == 0xA4);
