// The panel service table: the entries modules call through their
// ImportTable, each logging its call and handing the work to the host, and a
// trap in every entry no module uses.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utility>

#include "host/base/text.h"
#include "host/guard/guard.h"
#include "host/services/internal.h"

namespace gh::services {
namespace {

// The loaded module holding `p`, if any.
const pe::Module* owner(const std::vector<std::unique_ptr<pe::Module>>& modules, const void* p) {
    for (const auto& m : modules)
        if (m->contains(p)) return m.get();
    return nullptr;
}

}  // namespace

void Host::Impl::log_call(uint32_t entry, std::initializer_list<uint32_t> args, const char* name_arg,
                          size_t name_index, std::optional<uint32_t> token) {
    Host& h = host();
    ServiceCall call;
    call.entry = entry;
    call.service = service_name(entry);
    call.args = args;
    call.token = token;
    // Built in place: with the log on, every call of every cycle comes here.
    std::string& text = call.text;
    text.reserve(call.service.size() + 2 + 12 * call.args.size());
    text += call.service;
    text += '(';
    for (size_t i = 0; i < call.args.size(); ++i) {
        if (i) text += ", ";
        if (name_arg && i == name_index) {
            auto s = read_string(owner(h.modules_, name_arg), name_arg);
            if (s) {
                text += '"';
                text += base::excerpt(*s);
                text += '"';
                continue;
            }
        }
        base::append_hex(text, call.args[i], 8);
    }
    text += ')';
    h.keep_call(std::move(call));
}

void Host::Impl::log_var_call(uint32_t entry, const ModuleVar* var) {
    Host& h = host();
    std::optional<uint32_t> token;
    if (const pe::Module* m = owner(h.modules_, var); m && m->contains(var, sizeof(ModuleVar))) token = var->token;
    log(entry, {addr(var)}, nullptr, 0, token);
}

std::optional<std::string> Host::Impl::name_arg(const char* name) {
    return read_string(owner(host().modules_, name), name);
}

void Host::Impl::register_named(const std::string& name, void* storage, uint32_t type, const pe::Module* caller) {
    Host& h = host();
    // The host writes a named variable whenever asked, so its storage must be
    // the registering module's own data; code built into the host is trusted.
    if (const pe::Module* m = caller; m && !m->writable(storage, sizeof(int32_t))) {
        h.fail("RegisterNamedVar: storage " + base::hex(addr(storage), 8) + " of \"" + base::excerpt(name) +
               "\" lies outside the writable data of " + m->file_name());
        return;
    }
    h.named_[name] = {storage, type};
}
void Host::Impl::unregister_named(const std::string& name) { host().named_.erase(name); }

void Host::Impl::bind(ModuleVar* var) {
    auto& bound = host().bound_;
    if (std::find(bound.begin(), bound.end(), var) == bound.end()) bound.push_back(var);
    var->value = host().token(var->token);
}

void Host::Impl::record_trap(uint32_t entry) {
    Host& h = host();
    if (!h.log_calls_) return;
    ServiceCall call;
    call.entry = entry;
    call.service = "entry " + std::to_string(entry);
    call.text = call.service + "(?)";
    h.keep_call(std::move(call));
}

// ---------------------------------------------------------------------------
// The service table's entries, named as the service list names them.

namespace {

using Impl = Host::Impl;

uint32_t HOST_SERVICE QueryElements(ElementHeader* root) {
    Impl::log(QueryElementsEntry, {addr(root)});
    Impl::gauge_of_root("QueryElements", root);
    return 0;
}

uint32_t HOST_SERVICE InstallElements(ElementHeader* root, uint32_t resource_handle) {
    Impl::log(InstallElementsEntry, {addr(root), resource_handle});
    if (Gauge* g = Impl::gauge_of_root("InstallElements", root)) Impl::install_elements(*g, resource_handle);
    return 0;
}

uint32_t HOST_SERVICE InitializeElements(ElementHeader* root) {
    Impl::log(InitializeElementsEntry, {addr(root)});
    Impl::gauge_of_root("InitializeElements", root);
    return 0;
}

uint32_t HOST_SERVICE UpdateElements(ElementHeader* root) {
    Impl::log(UpdateElementsEntry, {addr(root)});
    if (Gauge* g = Impl::gauge_of_root("UpdateElements", root)) Impl::update_elements(Impl::host(), *g);
    return 0;
}

uint32_t HOST_SERVICE GenerateElements(ElementHeader* root, uint32_t phase) {
    Impl::log(GenerateElementsEntry, {addr(root), phase});
    Impl::gauge_of_root("GenerateElements", root);
    return 0;
}

uint32_t HOST_SERVICE PlotElements(ElementHeader* root) {
    Impl::log(PlotElementsEntry, {addr(root)});
    if (Gauge* g = Impl::gauge_of_root("PlotElements", root)) Impl::plot_elements(Impl::host(), *g);
    return 0;
}

uint32_t HOST_SERVICE KillElements(ElementHeader* root) {
    Impl::log(KillElementsEntry, {addr(root)});
    if (Gauge* g = Impl::gauge_of_root("KillElements", root)) {
        g->elements.clear();
        ++g->looks_version;
        g->installed = false;
        g->drawn = false;
    }
    return 0;
}

uint32_t HOST_SERVICE InstallMouseRects(MouseRect* rects, GaugeHeader* header, uint32_t third) {
    Impl::log(InstallMouseRectsEntry, {addr(rects), addr(header), third});
    if (Gauge* g = Impl::gauge_of_header("InstallMouseRects", header)) {
        g->mouse_rects = rects;
        g->host_block[1] = addr(rects);
        const uint32_t expected = addr(g->host_block) + 4;
        // An install the host refused handed out no host_data to pass on.
        if (third != expected && g->installed)
            Impl::host().fail("InstallMouseRects: third argument " + base::hex(third, 8) + " is not host_data + 4 (" +
                              base::hex(expected, 8) + ")");
    }
    return 0;
}

uint32_t HOST_SERVICE RegisterMouseRects(MouseRect* rects, GaugeHeader* header) {
    Impl::log(RegisterMouseRectsEntry, {addr(rects), addr(header)});
    if (Gauge* g = Impl::gauge_of_header("RegisterMouseRects", header)) {
        g->mouse_rects = rects;
        g->mouse_registered = true;
    }
    return 0;
}

uint32_t HOST_SERVICE UnregisterMouseRects(MouseRect* rects, GaugeHeader* header) {
    Impl::log(UnregisterMouseRectsEntry, {addr(rects), addr(header)});
    if (Gauge* g = Impl::gauge_of_header("UnregisterMouseRects", header)) {
        g->mouse_rects = nullptr;
        g->mouse_registered = false;
    }
    return 0;
}

uint32_t HOST_SERVICE RegisterNamedVar(void* storage, uint32_t type, const char* name) {
    Impl::log(RegisterNamedVarEntry, {addr(storage), type, addr(name)}, name, 2);
    auto text = Impl::name_arg(name);
    if (!text) return Impl::host().fail("RegisterNamedVar: unreadable name at " + base::hex(addr(name), 8)), 0;
    Impl::register_named(*text, storage, type, module_in_call());
    return 0;
}

uint32_t HOST_SERVICE BindVar(ModuleVar* var) {
    Impl::log_var(BindVarEntry, var);
    if (var != nullptr) Impl::bind(var);
    return 0;
}

uint32_t HOST_SERVICE RefreshVar(ModuleVar* var) {
    Impl::log_var(RefreshVarEntry, var);
    if (var != nullptr) var->value = Impl::host().token(var->token);
    return 0;
}

uint32_t HOST_SERVICE UnregisterNamedVar(const char* name) {
    Impl::log(UnregisterNamedVarEntry, {addr(name)}, name, 0);
    auto text = Impl::name_arg(name);
    if (!text) return Impl::host().fail("UnregisterNamedVar: unreadable name at " + base::hex(addr(name), 8)), 0;
    Impl::unregister_named(*text);
    return 0;
}

// An entry the modules never use: the call is recorded and the host unwinds
// to the guard around the module code that made it, since it cannot know how
// many arguments to pop.
[[noreturn]] __attribute__((noinline)) void trapped(uint32_t entry) {
    {
        Impl::record_trap(entry);
        Impl::host().fail("unexpected service " + std::to_string(entry));
    }
    if (!guard::active()) {
        std::fprintf(stderr, "gaugehost: unexpected service %u outside any module call\n", entry);
        std::abort();
    }
    guard::unwind();
}

template <uint32_t N>
uint32_t HOST_SERVICE trap() {
    trapped(N);
}

template <uint32_t... N>
constexpr PanelServices trap_table(std::integer_sequence<uint32_t, N...>) {
    return PanelServices{{reinterpret_cast<void*>(&trap<N>)...}};
}

}  // namespace

PanelServices service_table() {
    PanelServices table = trap_table(std::make_integer_sequence<uint32_t, kPanelServiceCount>{});
    // The argument words each entry's crossing copies: a service's own count,
    // the most for a trap.
    uint32_t words[kPanelServiceCount];
    std::fill(std::begin(words), std::end(words), guard::kHostEntryArguments);
#define HOST_BIND_SERVICE(name, number, arguments, parameters)                        \
    table.entry[name##Entry] = reinterpret_cast<void*>(static_cast<name##Fn>(&name)); \
    words[name##Entry] = arguments;
    GAUGE_PANEL_SERVICES(HOST_BIND_SERVICE)
#undef HOST_BIND_SERVICE
    // Module code reaches every entry through a crossing that restores the
    // host's CPU state first.
    for (uint32_t i = 0; i < kPanelServiceCount; ++i) {
        void*& entry = table.entry[i];
        entry = const_cast<void*>(guard::host_entry(entry, words[i]));
        if (entry == nullptr) {
            std::fprintf(stderr, "gaugehost: no memory for the panel service entries\n");
            std::abort();
        }
    }
    return table;
}

}  // namespace gh::services
