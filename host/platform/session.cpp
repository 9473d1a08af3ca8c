// A host's platform session: its modules, call log, windows and sound
// device, and the current-session pointer the stubs read.
#include "host/platform/session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/base/text.h"
#include "host/platform/platform.h"

namespace gh::platform {

Session::Session() = default;
Session::~Session() = default;

Session& Session::current() {
    if (current_ == nullptr) {
        std::fprintf(stderr, "gaugehost: a platform call was made outside any host's session\n");
        std::abort();
    }
    return *current_;
}

void Session::note_module(pe::Module& module, bool mapped) {
    // The callback gets no session, so it relies on the current one. Unloading under another
    // session's Scope would search the wrong list and leave a dangling pointer in this one.
    auto& modules = current().modules_;
    if (mapped) modules.push_back(&module);
    else modules.erase(std::remove(modules.begin(), modules.end(), &module), modules.end());
}

std::unique_ptr<pe::Module> Session::load_module(const std::string& path, pe::LoadOptions options,
                                                 std::string& error) {
    // Must be in place before pe::load_module, because both note_module and the stubs reached from
    // the entry routine ask for the current session.
    Scope scope(*this);
    // These two overwrite whatever resolver and notice the caller put in its options.
    options.resolve = &find_platform_function;
    options.notice = &note_module;
    return pe::load_module(path, options, error);
}

void Session::add_log_line(std::string_view line) {
    // Once a line has been dropped, log_cut_ keeps later ones out even if they would fit, so the
    // log is an unbroken run of the first calls.
    if (log_cut_ == 0 && log_.size() < kMaxLogLines && log_bytes_ + line.size() <= kMaxLogBytes) {
        log_bytes_ += line.size();
        log_.emplace_back(line);
        return;
    }
    // The first dropped line adds one element for the tail, and each later one rewrites it. The
    // tail is not counted in log_bytes_.
    if (log_cut_++ == 0) log_.emplace_back();
    log_.back() = "... " + std::to_string(log_cut_) + " more";
}

pe::Module* Session::find_module(std::string_view file_name) const {
    // Should two loaded modules share a file name, the one loaded first is found.
    for (pe::Module* m : modules_)
        if (base::same_text_ignoring_case(m->file_name(), file_name)) return m;
    return nullptr;
}

pe::Module* Session::find_module_by_handle(uint32_t handle) const {
    for (pe::Module* m : modules_)
        if (m->base() == handle) return m;
    return nullptr;
}

pe::Module* Session::find_module_containing(const void* address) const {
    for (pe::Module* m : modules_)
        if (m->contains(address)) return m;
    return nullptr;
}

}  // namespace gh::platform
