// What the files of the services layer share: the active host, its inner
// workings (Host::Impl), the guarded call into module code, and the bounds
// that keep malformed records from running away. Included by this layer's
// own files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "host/base/text.h"
#include "host/guard/guard.h"
#include "host/platform/session.h"
#include "host/services/host.h"

namespace gh::services {

// Host functions that module code calls: Windows calling convention, and a
// realigned stack since the caller only keeps 4-byte alignment.
#define HOST_SERVICE __attribute__((stdcall, force_align_arg_pointer))

inline constexpr size_t kMaxElements = 256;
inline constexpr size_t kMaxChildren = 64;  // of an element, and gauges of a module
inline constexpr size_t kMaxDepth = 32;
inline constexpr uint32_t kMaxIconImages = 64;
inline constexpr uint32_t kMaxTablePoints = 1024;
inline constexpr size_t kMaxMouseRects = 256;
inline constexpr size_t kMaxName = 256;
inline constexpr uint32_t kSectionWritable = 0x80000000;  // IMAGE_SCN_MEM_WRITE
// Element positions and offsets beyond this are garbage; it keeps every sum
// of them down the tree, and every pixel sum when drawing, within an int.
inline constexpr int32_t kMaxElementCoordinate = 1 << 16;

inline uint32_t addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A NUL-terminated string, bounded by the module that holds it; records built
// in the host's own memory (module null) are trusted up to kMaxName.
std::optional<std::string> read_string(const pe::Module* module, const char* s);

// Calls module code at `routine` (stdcall) through the call guard, with `host`
// and its platform session current for the services and stubs that module
// code reaches, and `gauge` with its module as the ones in call. A fault, an
// overrun or a wrong stack is recorded on `host` as "`what`: ..."
// and stops `gauge`, when given: it is not called again for the rest of the
// run. An unwind (a service the host could not return from) has its message
// already. The result is ok() when the call returned.
guard::Result call_module(Host& host, Gauge* gauge, const char* what, const void* routine,
                          std::initializer_list<uint32_t> args, guard::Returns returns = guard::Returns::Integer);
// The module whose code call_module is running now, innermost call first;
// null outside any call or for code built into the host. A service learns
// from it which module called.
const pe::Module* module_in_call();

// Makes `host` the one the services reach, and its session the one the
// platform stubs serve, until the scope ends: set around every call into
// module code, including a module's entry routine as it loads and unloads.
class HostScope {
public:
    // Around a module's entry routine: the gauge and module in call stay.
    explicit HostScope(Host& host);
    // Around a routine: `gauge` is the gauge it runs for, if any, which the
    // services try first for the gauge a call is about; `module` the module
    // it lies in, which becomes module_in_call() (null: host code).
    HostScope(Host& host, Gauge* gauge, const pe::Module* module);
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

    static const pe::Module* module_of(const Host& host) { return host.module_in_call_; }

private:
    Host*                     outer_;
    Gauge*                    outer_gauge_;
    const pe::Module*         outer_module_;
    platform::Session::Scope  session_;
};

// Inside a HostScope of `host`: makes `gauge` and `module` the ones in call
// until the scope ends, as HostScope's routine form does. The panel cycle
// sets the host current once and this around each routine.
class CallScope {
public:
    CallScope(Host& host, Gauge* gauge, const pe::Module* module)
        : host_(host), outer_gauge_(host.gauge_in_call_), outer_module_(host.module_in_call_) {
        host.gauge_in_call_ = gauge;
        host.module_in_call_ = module;
    }
    ~CallScope() {
        host_.gauge_in_call_ = outer_gauge_;
        host_.module_in_call_ = outer_module_;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Host&             host_;
    Gauge*            outer_gauge_;
    const pe::Module* outer_module_;
};

// The table of every entry, the unused ones trapping (service_table.cpp).
PanelServices service_table();

struct Host::Impl {
    // The host whose module code is running now, set by HostScope only.
    static inline Host* current = nullptr;
    // The host whose module code is running now (HostScope); services reach
    // it through this, since the service table carries no context.
    static Host& host() {
        if (current == nullptr) [[unlikely]] outside_any_host();
        return *current;
    }
    [[noreturn]] static void outside_any_host();

    // service_table.cpp: the call log and the registries the services keep.
    // Every service logs its call, so with the log off this costs one test.
    static void log(uint32_t entry, std::initializer_list<uint32_t> args, const char* name_arg = nullptr,
                    size_t name_index = 0, std::optional<uint32_t> token = std::nullopt) {
        if (host().log_calls_) [[unlikely]] log_call(entry, args, name_arg, name_index, token);
    }
    static void log_call(uint32_t entry, std::initializer_list<uint32_t> args, const char* name_arg, size_t name_index,
                         std::optional<uint32_t> token);
    // The same for a service given a variable: the call keeps its token.
    static void log_var(uint32_t entry, const ModuleVar* var) {
        if (host().log_calls_) [[unlikely]] log_var_call(entry, var);
    }
    static void log_var_call(uint32_t entry, const ModuleVar* var);
    static void record_trap(uint32_t entry);
    // A call into module code begins: when it is not nested in another, the
    // log's bound per call starts again.
    static void begin_call(Host& host) {
        if (host.log_calls_ && !guard::active()) host.logged_in_call_ = {};
    }
    static std::optional<std::string> name_arg(const char* name);
    // `caller` is the module whose code called the service (module_in_call):
    // storage must lie in its writable sections.
    static void register_named(const std::string& name, void* storage, uint32_t type, const pe::Module* caller);
    static void unregister_named(const std::string& name);
    static void bind(ModuleVar* var);
    // The open gauge a service call is for: the gauge whose code made it,
    // when the root or header is its own, else the one the host's index
    // gives; null, with a host error, when it is no open gauge's.
    static Gauge* gauge_of_root(const char* service, ElementHeader* root) {
        Host& h = host();
        if (Gauge* g = h.gauge_in_call_; g != nullptr && g->root == root) [[likely]] return g;
        return find_gauge(h, h.by_root_, root, service, "root");
    }
    static Gauge* gauge_of_header(const char* service, GaugeHeader* header) {
        Host& h = host();
        if (Gauge* g = h.gauge_in_call_; g != nullptr && g->header == header) [[likely]] return g;
        return find_gauge(h, h.by_header_, header, service, "header");
    }
    static Gauge* find_gauge(Host& h, const std::unordered_map<const void*, Gauge*>& index, const void* key,
                             const char* service, const char* what);

    // elements.cpp: collect, install, update and plot an element tree.
    // A record the host may read: inside the gauge's module, or anywhere for
    // a gauge built in memory.
    static bool readable(const Gauge& g, const void* p, uint32_t size);
    // `sampled`: the bitmap is resampled (a needle's), so its words for
    // sampling are made once here.
    static const render::Bitmap* bitmap(Gauge& g, uint32_t handle, uint32_t id, bool sampled = false);
    static bool collect(Gauge& g, uint32_t handle, ElementHeader* element, PixPoint frame, size_t depth);
    static void install_elements(Gauge& g, uint32_t handle);
    // `h` is the host in call, handed down by the service.
    static void update_elements(Host& h, Gauge& g);
    static void plot_elements(Host& h, Gauge& g);

    // mouse.cpp: the innermost registered rectangle holding (x, y) and the
    // enclosing parents at that point, outermost first.
    static std::vector<const MouseRect*> hit(const Gauge& g, int x, int y);
};

// Records a call into module code that did not return, as call_module says.
__attribute__((cold)) void call_failed(Host& host, Gauge* gauge, const char* what, const guard::Result& r);

// guarded_call for a caller that has made `host` current and `gauge` and its
// module the ones in call already.
__attribute__((always_inline)) inline guard::Result call_in_call(Host& host, Gauge* gauge, const char* what,
                                                                 const void* routine, const uint32_t* args,
                                                                 uint32_t count, guard::Returns returns) {
    Host::Impl::begin_call(host);
    guard::Result r = guard::call(routine, args, count, guard::Convention::Stdcall, returns);
    if (!r.ok()) [[unlikely]] call_failed(host, gauge, what, r);
    return r;
}

// call_module's work, inline where the panel cycle calls module code: the
// gauge and its module are made the ones in call around call_in_call; with
// `host_current`, the caller runs inside a HostScope of `host` already.
template <bool host_current = false>
__attribute__((always_inline)) inline guard::Result guarded_call(Host& host, Gauge* gauge, const char* what,
                                                                 const void* routine, const uint32_t* args, uint32_t count,
                                                                 guard::Returns returns) {
    // The gauge knows its module; code called for no gauge is looked up.
    const pe::Module* module = gauge ? gauge->module : host.session().find_module_containing(routine);
    if constexpr (host_current) {
        CallScope scope(host, gauge, module);
        return call_in_call(host, gauge, what, routine, args, count, returns);
    } else {
        HostScope scope(host, gauge, module);
        return call_in_call(host, gauge, what, routine, args, count, returns);
    }
}

}  // namespace gh::services
