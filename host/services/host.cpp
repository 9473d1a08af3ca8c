// The host proper: loading and unloading modules, the walk of a module's
// gauge headers, the variable store and named variables, and every call of
// a gauge routine through the guard, with the host and its session current.
#include "host/services/host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/base/text.h"
#include "host/guard/guard.h"
#include "host/platform/session.h"
#include "host/services/internal.h"

namespace gh::services {
namespace {

// Off the panel cycle's path, so that the calls stay lean.
__attribute__((noinline, cold)) void routine_outside(Host& h, const char* what) {
    // The error is recorded without stopping the gauge, so its other routines can still be called,
    // and a repeat of the same message right after is counted on one line by fail().
    h.fail(std::string("gauge routine ") + what + " is not in the module");
}

// Calls one of the gauge's routines through the guard, after checking that
// the routine lies in the gauge's module.
template <typename Routine, typename... Args>
__attribute__((always_inline)) inline void call_routine(Host& h, Gauge& g, const char* what, Routine routine, Args... args) {
    if (g.stopped) return;
    // A gauge built in memory has no module to check against, so for it null is the one pointer
    // refused here.
    if (routine == nullptr || (g.module && !g.module->contains(reinterpret_cast<const void*>(routine)))) [[unlikely]]
        return routine_outside(h, what);
    // The extra word keeps the array from having zero length when a routine takes no arguments.
    // The count passed on is sizeof...(Args), so the spare word is not among the arguments.
    const uint32_t words[sizeof...(Args) + 1] = {static_cast<uint32_t>(args)...};
    guarded_call(h, &g, what, reinterpret_cast<const void*>(routine), words, sizeof...(Args), guard::Returns::Integer);
}

// The panel cycle's call of one of the gauge's routines, with the gauge and
// its module in call already: the routine is checked against the module only
// when the header's pointer differs from the one last found inside it.
template <typename... Args>
__attribute__((always_inline)) inline void cycle_routine(Host& h, Gauge& g, const char* what, const void* routine,
                                                         const void*& checked, Args... args) {
    // Tested before each routine, not just once per gauge: when update faults, call_failed sets
    // the flag and the same cycle's generate and draw are skipped here.
    if (g.stopped) return;
    // The null test is needed beside the comparison because `checked` starts out null, and a null
    // routine would otherwise match it and be called.
    if (routine != checked || routine == nullptr) [[unlikely]] {
        if (routine == nullptr || (g.module && !g.module->contains(routine))) return routine_outside(h, what);
        // Stored after the check has passed, so a refused pointer is looked at and reported again
        // on the next cycle.
        checked = routine;
    }
    const uint32_t words[sizeof...(Args) + 1] = {static_cast<uint32_t>(args)...};
    call_in_call(h, &g, what, routine, words, sizeof...(Args), guard::Returns::Integer);
}

// Makes `gauge` the first the index gives for `key`, unless one is there.
void index_gauge(std::unordered_map<const void*, Gauge*>& index, const void* key, Gauge* gauge) {
    // try_emplace leaves an existing entry alone, which keeps the first opened gauge in front. A
    // gauge without a root is not indexed, so a lookup of null cannot find it.
    if (key != nullptr) index.try_emplace(key, gauge);
}

}  // namespace

// Turns a failed run into a host error and takes the gauge out of service. A run that ended as
// Unwound is left alone: no error is recorded and the gauge may be called again.
void call_failed(Host& host, Gauge* gauge, const char* what, const guard::Result& r) {
    if (r.outcome == guard::Outcome::Unwound) return;
    std::string message = std::string(what) + " routine: " + guard::describe(r);
    if (gauge) {
        // call_routine and cycle_routine both test this flag, so it ends the calls of this gauge
        // while other gauges carry on.
        gauge->stopped = true;
        gauge->stop_reason = message;
    }
    host.fail(std::move(message));
}

// With no host current there is no error list to write to, so the message goes to stderr and the
// process ends.
void Host::Impl::outside_any_host() {
    std::fprintf(stderr, "gaugehost: a panel service was reached outside any host's call into module code\n");
    std::abort();
}

// Looks up the gauge a service call is about by the address the module passed. An unknown address
// is recorded as an error and gives null, which the caller has to handle.
Gauge* Host::Impl::find_gauge(Host& h, const std::unordered_map<const void*, Gauge*>& index, const void* key,
                              const char* service, const char* what) {
    if (auto it = index.find(key); it != index.end()) return it->second;
    h.fail(std::string(service) + ": " + base::hex(addr(key), 8) + " is not the " + what + " of an open gauge");
    return nullptr;
}

// Saves what was current before and puts this host in its place. The gauge and module in call stay
// as they were; the three-argument constructor changes them.
HostScope::HostScope(Host& host)
    : outer_(Host::Impl::current), outer_gauge_(host.gauge_in_call_), outer_module_(host.module_in_call_),
      session_(host.session_) {
    Host::Impl::current = &host;
}

// Delegating first matters: the old gauge and module are saved before these two lines overwrite
// them.
HostScope::HostScope(Host& host, Gauge* gauge, const pe::Module* module) : HostScope(host) {
    host.module_in_call_ = module;
    host.gauge_in_call_ = gauge;
}

HostScope::~HostScope() {
    // The host is found through `current`, not kept in the scope, so scopes must end in the
    // reverse order of their making. `current` itself is put back last because the host is read
    // from it.
    Host& host = *Host::Impl::current;
    host.module_in_call_ = outer_module_;
    host.gauge_in_call_ = outer_gauge_;
    Host::Impl::current = outer_;
}

// Copies a string out of module memory. Null, a byte outside the module, or no terminator within
// kMaxName bytes gives nullopt, so the longest string accepted has kMaxName - 1 characters. With a
// null module there is no range check.
std::optional<std::string> read_string(const pe::Module* module, const char* s) {
    if (s == nullptr) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < kMaxName; ++i) {
        // Each byte is checked before it is read, so a string whose terminator is the module's
        // last byte is still accepted.
        if (module && !module->contains(s + i)) return std::nullopt;
        if (s[i] == '\0') return out;
        out += s[i];
    }
    return std::nullopt;
}

const pe::Module* module_in_call() {
    return Host::Impl::current ? HostScope::module_of(*Host::Impl::current) : nullptr;
}

guard::Result call_module(Host& host, Gauge* gauge, const char* what, const void* routine,
                          std::initializer_list<uint32_t> args, guard::Returns returns) {
    return guarded_call(host, gauge, what, routine, args.begin(), static_cast<uint32_t>(args.size()), returns);
}

// Each host holds its own copy of the table. Loaded modules keep the address of that copy, so it
// must stay in place while they are loaded.
Host::Host() : services_(service_table()) {}

Host::~Host() { unload(); }

// A second call finds the lists empty and does nothing more, so the destructor may follow an
// explicit unload.
void Host::unload() {
    HostScope scope(*this);
    // Done before any entry routine runs, so that nothing reached from there calls a routine of a
    // gauge whose module is going.
    for (auto& g : gauges_)
        if (g->module != nullptr) g->stopped = true;
    // A module that fails to detach is recorded and the remaining ones are still detached.
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
        if (std::string problem = (*it)->detach(); !problem.empty()) fail(std::move(problem));
    // The gauges and their indexes last until the entry routines have run, because a service
    // called from one may still look a gauge up. The modules go last, since the gauges point into
    // them.
    gauges_.clear();
    by_root_.clear();
    by_header_.clear();
    modules_.clear();
}

Host::Registries Host::registries() const {
    return {.gauges = gauges_.size(), .modules = modules_.size(), .named = named_.size(), .bound = bound_.size(),
            .variables = variables_.size(), .bitmaps = provided_.size() + decoded_.size(), .calls = calls_.size(),
            .errors = errors_.size()};
}

void Host::fail(std::string message) {
    // A module that repeats a failing call in a loop gives one line.
    if (!errors_.empty() && message == last_error_) {
        // Built from the message without its count, so the third time in a row reads "(3 times)"
        // and the next comparison still matches.
        errors_.back() = last_error_ + " (" + std::to_string(++repeats_) + " times)";
        return;
    }
    last_error_ = message;
    repeats_ = 1;
    if (errors_.size() < kMaxErrors) return errors_.push_back(std::move(message));
    // One more line is added at the first overflow and then rewritten, so the list holds at most
    // kMaxErrors + 1 lines: with 256 kept, the 258th line's worth of errors turns the last into
    // "... 2 more errors".
    if (errors_dropped_++ == 0) errors_.emplace_back();
    errors_.back() = "... " + std::to_string(errors_dropped_) + " more errors";
    // Forgotten so that a repeat of a dropped error is counted as another dropped one. Otherwise
    // the repeat branch would overwrite the "more errors" line.
    last_error_.clear();
}

// The slow path of token(): finds the value and remembers where it lies for the next read.
// Pointers to unordered_map values survive a rehash, which is what lets the address be kept.
double Host::look_up_token(uint32_t token) const {
    static constexpr double kNeverSet = 0.0;
    auto it = variables_.find(token);
    // The slot is picked by remainder, so with 16 slots tokens 3 and 19 displace each other, which
    // costs a lookup but not a wrong value. An unset token points at the shared zero until
    // set_token clears the slot.
    tokens_seen_[token % kTokensSeen] = {token, it == variables_.end() ? &kNeverSet : &it->second};
    return it == variables_.end() ? 0.0 : it->second;
}

bool Host::write_named(std::string_view name, int32_t value) {
    auto it = named_.find(name);
    if (it == named_.end() || it->second.type != kNamedVarInt32 || it->second.storage == nullptr) return false;
    // The storage belongs to a module and may have any alignment, which memcpy allows and a plain
    // int32_t store does not.
    std::memcpy(it->second.storage, &value, sizeof value);
    return true;
}

std::optional<int32_t> Host::read_named(std::string_view name) const {
    auto it = named_.find(name);
    if (it == named_.end() || it->second.type != kNamedVarInt32 || it->second.storage == nullptr) return std::nullopt;
    int32_t value;
    std::memcpy(&value, it->second.storage, sizeof value);
    return value;
}

std::vector<std::string> Host::named_variables() const {
    std::vector<std::string> names;
    // The map is ordered, so the names come out sorted.
    for (const auto& [name, var] : named_) names.push_back(name);
    return names;
}

pe::Module* Host::load(const std::string& path, std::string& error) {
    for (auto& m : modules_)
        if (m->path() == path) return m.get();
    pe::LoadOptions options;
    // Cleared before the attempt so that it speaks of this load. Returning an already loaded
    // module above leaves it unchanged.
    load_failed_in_module_code_ = false;
    options.module_code_failed = &load_failed_in_module_code_;
    // The entry routine runs as the module loads, and again should it be
    // refused below.
    HostScope scope(*this);
    auto module = session_.load_module(path, options, error);
    if (!module) return nullptr;
    // From here a refusal destroys the local module on return. It is declared after `scope`, so
    // that happens while this host is still current.
    auto* imports = static_cast<ImportEntry*>(module->export_by_name("ImportTable"));
    if (imports == nullptr || !module->contains(imports, sizeof(ImportEntry))) {
        error = module->file_name() + " has no ImportTable export";
        return nullptr;
    }
    // The host writes the service table's address there.
    if (!module->writable(imports, sizeof(ImportEntry))) {
        error = module->file_name() + ": ImportTable lies outside the module's writable data";
        return nullptr;
    }
    imports[0].service_table = &services_;
    // The vector holds owning pointers, so the module addresses handed out and kept in gauges stay
    // valid as it grows.
    modules_.push_back(std::move(module));
    return modules_.back().get();
}

Gauge* Host::open_gauge(pe::Module& module, std::string_view gauge_name, std::string& error) {
    const GaugeList list = list_gauges(module);
    if (!list.has_linkage) {
        error = module.file_name() + " has no Linkage export";
        return nullptr;
    }
    std::string names;
    for (const ListedGauge& listed : list.gauges) {
        // Names passed over are gathered for the error message at the end. An empty gauge_name
        // skips this branch, so the first gauge listed is taken.
        if (!gauge_name.empty() && listed.name != gauge_name) {
            names += (names.empty() ? "" : ", ") + ("\"" + base::excerpt(listed.name) + "\"");
            continue;
        }
        GaugeHeader* header = listed.header;
        // The order of the tests matters: the first makes the 4-byte pointer at element_list[0]
        // readable, and the second then checks the whole root record it points to.
        if (!module.contains(header->element_list, 4) || !module.contains(header->element_list[0], sizeof(ElementHeader))) {
            error = module.file_name() + ": gauge \"" + base::excerpt(listed.name) + "\" has no usable root element";
            return nullptr;
        }
        auto g = std::make_unique<Gauge>();
        g->module = &module;
        g->header = header;
        g->resource_handle = module.base();
        g->root = header->element_list[0];
        index_gauge(by_root_, g->root, g.get());
        index_gauge(by_header_, g->header, g.get());
        gauges_.push_back(std::move(g));
        return gauges_.back().get();
    }
    // A walk that stopped early explains the miss better than "no gauge named", since the wanted
    // gauge may come after the bad header. Gauges listed before that header can still be opened.
    if (!list.problem.empty()) error = list.problem;
    else
        error = gauge_name.empty() ? module.file_name() + " lists no gauge"
                                   : module.file_name() + " has no gauge named \"" + base::excerpt(gauge_name) + "\"" +
                                         (names.empty() ? "" : " (it has " + names + ")");
    return nullptr;
}

GaugeList list_gauges(const pe::Module& module) {
    GaugeList list;
    auto* linkage = static_cast<ModuleLinkage*>(module.export_by_name("Linkage"));
    // Just the fixed part ahead of gauge_headers is checked here, because the length of the list
    // is not known yet; each slot is checked as the walk reaches it.
    if (linkage == nullptr || !module.contains(linkage, offsetof(ModuleLinkage, gauge_headers))) return list;
    list.has_linkage = true;
    for (size_t i = 0; i < kMaxChildren; ++i) {
        GaugeHeader* const* slot = &linkage->gauge_headers[0] + i;
        if (!module.contains(slot, 4)) break;
        GaugeHeader* header = *slot;
        // A null slot ends the list in the ordinary way, with no problem reported, and so does a
        // slot outside the module. An unusable header ends it with a problem, and the headers
        // already found are kept.
        if (header == nullptr) break;
        if (!module.contains(header, sizeof(GaugeHeader))) {
            list.problem = module.file_name() + ": gauge header " + base::hex(addr(header), 8) + " lies outside the module";
            break;
        }
        auto name = read_string(&module, header->gauge_name);
        if (!name) {
            list.problem = module.file_name() + ": gauge header " + base::hex(addr(header), 8) + " has an unreadable name";
            break;
        }
        list.gauges.push_back({.header = header, .name = *name});
    }
    return list;
}

// Nothing is checked against a module here, and the gauge keeps a pointer to the caller's header,
// so the records must outlive it.
Gauge* Host::open_gauge(GaugeHeader& header, uint32_t resource_handle) {
    auto g = std::make_unique<Gauge>();
    g->header = &header;
    g->resource_handle = resource_handle;
    g->root = header.element_list ? header.element_list[0] : nullptr;
    index_gauge(by_root_, g->root, g.get());
    index_gauge(by_header_, g->header, g.get());
    gauges_.push_back(std::move(g));
    return gauges_.back().get();
}

void Host::close(Gauge& g) {
    // This destroys the gauge. Below, `g` serves just as an address to compare with.
    std::erase_if(gauges_, [&](const std::unique_ptr<Gauge>& owned) { return owned.get() == &g; });
    // Another gauge opened on the same records takes the closed one's place.
    for (auto* index : {&by_root_, &by_header_}) std::erase_if(*index, [&](const auto& entry) { return entry.second == &g; });
    // Gauges are kept in the order they were opened. If A and B share a header and A is closed,
    // A's entry goes and this loop puts B in its place; entries that still stand are not
    // disturbed.
    for (const auto& other : gauges_) {
        index_gauge(by_root_, other->root, other.get());
        index_gauge(by_header_, other->header, other.get());
    }
}


void Host::provide_bitmap(uint32_t resource_handle, uint32_t id, render::Bitmap bitmap) {
    // A later bitmap for the same pair replaces the earlier one.
    provided_[{resource_handle, id}] = std::move(bitmap);
}

// These read the routine from the header at each call, so a pointer the module has changed takes
// effect at once and is checked afresh.
void Host::query(Gauge& g) { call_routine(*this, g, "query", g.header->query); }
void Host::install(Gauge& g) { call_routine(*this, g, "install", g.header->install, g.resource_handle); }
void Host::initialize(Gauge& g) { call_routine(*this, g, "initialize", g.header->initialize); }
void Host::update(Gauge& g) { call_routine(*this, g, "update", g.header->update); }
void Host::generate(Gauge& g, uint32_t phase) { call_routine(*this, g, "generate", g.header->generate, phase); }
void Host::draw(Gauge& g) { call_routine(*this, g, "draw", g.header->draw); }
void Host::kill(Gauge& g) { call_routine(*this, g, "kill", g.header->kill); }

void Host::keep_call(ServiceCall call) {
    const size_t bytes = call.text.size();
    // A call must fit all four bounds. With 65530 bytes logged in a routine call, a 10-byte text
    // is dropped, yet a later 6-byte text still fits if the other bounds allow it.
    if (logged_in_call_.entries < kMaxLoggedCallsPerCall && logged_in_call_.bytes + bytes <= kMaxLoggedBytesPerCall &&
        logged_in_cycle_.entries < kMaxLoggedCallsPerCycle && logged_in_cycle_.bytes + bytes <= kMaxLoggedBytesPerCycle) {
        for (Logged* l : {&logged_in_call_, &logged_in_cycle_}) ++l->entries, l->bytes += bytes;
        // The next dropped call then starts a marker of its own, after the entries kept in
        // between.
        cut_ = 0;
        calls_.push_back(std::move(call));
        return;
    }
    // The dropped calls are counted in one entry, placed with the module of
    // the first one.
    if (cut_++ == 0) {
        ServiceCall more;
        more.entry = kCutCallsEntry;
        more.service = "...";
        if (!call.args.empty()) more.args = {call.args[0]};
        calls_.push_back(std::move(more));
    }
    // While cut_ is above zero the last entry is the marker, since keeping a call or clearing the
    // log resets the count. The marker itself is not charged to the bounds.
    calls_.back().text = "... " + std::to_string(cut_) + " more";
}

void Host::run_cycle(std::span<Gauge* const> gauges) {
    logged_in_cycle_ = {};
    {
        // Current for the whole cycle; the scope's end puts back the gauge
        // and module in call from before it.
        HostScope scope(*this);
        for (Gauge* g : gauges) {
            if (g->stopped) continue;
            // In call for all three routines and whatever they call back.
            gauge_in_call_ = g;
            module_in_call_ = g->module;
            const void** checked = g->checked_routines;
            // Each pointer is read just before its call, so update may change the generate or draw
            // routine that follows it.
            cycle_routine(*this, *g, "update", reinterpret_cast<const void*>(g->header->update), checked[0]);
            cycle_routine(*this, *g, "generate", reinterpret_cast<const void*>(g->header->generate), checked[1], 0u);
            cycle_routine(*this, *g, "draw", reinterpret_cast<const void*>(g->header->draw), checked[2]);
        }
    }
    // Counted even when every gauge given was stopped or none was given.
    ++cycle_;
    // Whatever the cycle started plays on until the next one begins.
    session_.sound().advance_clock();
}

std::optional<double> Host::call_value_callback(ValueCallback callback, ModuleVar& source, Gauge* gauge) {
    // The callback gets one argument, the address of its source, and its double comes back in the
    // x87 register st0. A failed call yields nullopt, so it cannot be mistaken for a value of 0.0.
    const guard::Result result = call_module(*this, gauge, "value callback", reinterpret_cast<const void*>(callback),
                                             {addr(&source)}, guard::Returns::Double);
    if (!result.ok()) return std::nullopt;
    return result.st0;
}

}  // namespace gh::services
