// The host's panel service table: entry numbers and the routine types found
// there. The host stores the table's address in ImportTable entry 0; module
// code reads that address afresh at every call and calls one entry.
#pragma once

#include "records.h"

enum ServiceEntry : uint32_t {
    QueryElementsEntry        = 24,
    InstallElementsEntry      = 25,
    InitializeElementsEntry   = 26,
    UpdateElementsEntry       = 27,
    GenerateElementsEntry     = 28,
    PlotElementsEntry         = 29,
    KillElementsEntry         = 31,
    InstallMouseRectsEntry    = 32,
    RegisterMouseRectsEntry   = 33,
    UnregisterMouseRectsEntry = 34,
    RegisterNamedVarEntry     = 37,
    BindVarEntry              = 38,
    RefreshVarEntry           = 40,
    UnregisterNamedVarEntry   = 41,
};

// Number of entries in the host's table; entries the modules never use trap.
inline constexpr uint32_t kPanelServiceCount = 64;

// Type code that RegisterNamedVar is given for a 32-bit integer variable.
inline constexpr uint32_t kNamedVarInt32 = 19;

using QueryElementsFn        = uint32_t(GAUGE_API*)(ElementHeader* root);
using InstallElementsFn      = uint32_t(GAUGE_API*)(ElementHeader* root, uint32_t resource_handle);
using InitializeElementsFn   = uint32_t(GAUGE_API*)(ElementHeader* root);
using UpdateElementsFn       = uint32_t(GAUGE_API*)(ElementHeader* root);
using GenerateElementsFn     = uint32_t(GAUGE_API*)(ElementHeader* root, uint32_t phase);
using PlotElementsFn         = uint32_t(GAUGE_API*)(ElementHeader* root);
using KillElementsFn         = uint32_t(GAUGE_API*)(ElementHeader* root);
using InstallMouseRectsFn    = uint32_t(GAUGE_API*)(MouseRect* rects, GaugeHeader* header, uint32_t host_data_plus_4);
using RegisterMouseRectsFn   = uint32_t(GAUGE_API*)(MouseRect* rects, GaugeHeader* header);
using UnregisterMouseRectsFn = uint32_t(GAUGE_API*)(MouseRect* rects, GaugeHeader* header);
using RegisterNamedVarFn     = uint32_t(GAUGE_API*)(void* storage, uint32_t type, const char* name);
using BindVarFn              = uint32_t(GAUGE_API*)(ModuleVar* var);
using RefreshVarFn           = uint32_t(GAUGE_API*)(ModuleVar* var);
using UnregisterNamedVarFn   = uint32_t(GAUGE_API*)(const char* name);

// The table itself, as the host lays it out: entry n at byte offset 4n.
struct PanelServices {
    void* entry[kPanelServiceCount];
};
static_assert(sizeof(PanelServices) == 4 * kPanelServiceCount);
static_assert(offsetof(PanelServices, entry[QueryElementsEntry]) == 0x60);
static_assert(offsetof(PanelServices, entry[UnregisterNamedVarEntry]) == 0xA4);
