// The module side of the frame: the two exported records, the calls into the
// host's panel services, and the standard gauge routines. Each module's one
// source file includes this header and defines its records as constinit data.
#pragma once

#include "frame/records.h"
#include "frame/services.h"

extern "C" {
// Filled by the host with the address of its PanelServices table.
extern ImportEntry ImportTable[2];
// Lists the module's one gauge header.
extern ModuleLinkage Linkage;
}

namespace frame {

// The service at `entry` of the host's table. The table address is read from
// ImportTable at every call and never kept.
template <typename Fn>
inline Fn service(ServiceEntry entry) {
    void* volatile* slot = &ImportTable[0].service_table;
    return reinterpret_cast<Fn>(static_cast<PanelServices*>(*slot)->entry[entry]);
}

inline void query_elements(ElementHeader* root) { service<QueryElementsFn>(QueryElementsEntry)(root); }
inline void install_elements(ElementHeader* root, uint32_t handle) { service<InstallElementsFn>(InstallElementsEntry)(root, handle); }
inline void initialize_elements(ElementHeader* root) { service<InitializeElementsFn>(InitializeElementsEntry)(root); }
inline void update_elements(ElementHeader* root) { service<UpdateElementsFn>(UpdateElementsEntry)(root); }
inline void generate_elements(ElementHeader* root, uint32_t phase) { service<GenerateElementsFn>(GenerateElementsEntry)(root, phase); }
inline void plot_elements(ElementHeader* root) { service<PlotElementsFn>(PlotElementsEntry)(root); }
inline void kill_elements(ElementHeader* root) { service<KillElementsFn>(KillElementsEntry)(root); }
inline void install_mouse_rects(MouseRect* rects, GaugeHeader* header, uint32_t third) { service<InstallMouseRectsFn>(InstallMouseRectsEntry)(rects, header, third); }
inline void register_mouse_rects(MouseRect* rects, GaugeHeader* header) { service<RegisterMouseRectsFn>(RegisterMouseRectsEntry)(rects, header); }
inline void unregister_mouse_rects(MouseRect* rects, GaugeHeader* header) { service<UnregisterMouseRectsFn>(UnregisterMouseRectsEntry)(rects, header); }
inline void register_named_var(void* storage, uint32_t type, const char* name) { service<RegisterNamedVarFn>(RegisterNamedVarEntry)(storage, type, name); }
inline void bind_var(ModuleVar* var) { service<BindVarFn>(BindVarEntry)(var); }
inline void refresh_var(ModuleVar* var) { service<RefreshVarFn>(RefreshVarEntry)(var); }
inline void unregister_named_var(const char* name) { service<UnregisterNamedVarFn>(UnregisterNamedVarEntry)(name); }

// The value InstallMouseRects receives: host_data of the root static image,
// read after InstallElements has set it, plus 4.
inline uint32_t mouse_rects_cookie(ElementHeader** element_list) {
    auto* root = reinterpret_cast<volatile StaticImageElement*>(element_list[0]);
    return root->host_data + 4;
}

// The standard gauge routines of one gauge. `Header` is the gauge's header,
// `List` its element list (entry 0 is the root static image) and `Rects` its
// mouse rectangle list, or nullptr for a gauge without one. The host calls
// install first, then initialize, then update, generate and draw on every
// panel cycle, kill last and query when it likes. Each routine only hands the
// root (and the rectangles) to the host: no state, no allocation.
template <GaugeHeader* Header, ElementHeader** List, MouseRect* Rects = nullptr>
struct StandardRoutines {
    static void GAUGE_API query() { query_elements(Header->element_list[0]); }

    static void GAUGE_API install(uint32_t resource_handle) {
        install_elements(List[0], resource_handle);
        if constexpr (Rects != nullptr) {
            install_mouse_rects(Rects, Header, mouse_rects_cookie(List));
            register_mouse_rects(Rects, Header);
        }
    }

    static void GAUGE_API initialize() { initialize_elements(List[0]); }
    static void GAUGE_API update() { update_elements(List[0]); }
    static void GAUGE_API generate(uint32_t phase) { generate_elements(List[0], phase); }
    static void GAUGE_API draw() { plot_elements(List[0]); }

    static void GAUGE_API kill() {
        if constexpr (Rects != nullptr) unregister_mouse_rects(Rects, Header);
        kill_elements(List[0]);
    }
};

// Module init and deinit: modules keep no module-wide state to set up.
void GAUGE_API module_init();
void GAUGE_API module_deinit();

// The exported Linkage of a module whose one gauge is `gauge`. Corvane stores
// module_init in both routine fields; the other modules store both routines.
constexpr ModuleLinkage module_linkage(GaugeHeader* gauge, ModuleRoutine init, ModuleRoutine deinit) {
    return {
        .module_id       = kModuleId,
        .module_init     = init,
        .module_deinit   = deinit,
        .module_flags    = 0,
        .module_priority = 0,
        .module_version  = 0,
        .gauge_headers   = {gauge, nullptr},
    };
}

// Sets or clears ImageHidden, leaving every other flag bit as it was.
inline void hide_element(ElementHeader& element) { element.image_flags |= ImageHidden; }
inline void show_element(ElementHeader& element) { element.image_flags &= ~ImageHidden; }

}  // namespace frame
