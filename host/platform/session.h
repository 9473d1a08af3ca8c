// One host's platform: the modules it loaded through the platform layer,
// the call log, the simulator's windows and the DirectSound device. A Host
// owns one Session; two hosts, one after the other or side by side, share
// nothing.
//
// Module code reaches the stubs through generated host entries that carry no
// context, so the stubs find their session through Session::current(): the
// one a Scope set around the crossing into module code that is running now.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/pe/module.h"
#include "host/platform/sound_platform.h"
#include "host/platform/user32.h"

namespace gh::platform {

class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The session the platform stubs serve now. Only valid inside a Scope;
    // a stub reached outside one stops the process with a message, since
    // only host code (never a module) can get there.
    static Session& current();

    // Makes `session` the current one until the scope ends, then restores
    // the one before: set around every call into module code.
    class Scope {
    public:
        explicit Scope(Session& session) : outer_(current_) { current_ = &session; }
        ~Scope() { current_ = outer_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Session* outer_;
    };

    // pe::load_module with every import bound to the platform layer, inside
    // this session's scope; the module is among this session's modules from
    // just before its entry routine runs until it unloads. Unload it (destroy
    // it) inside a Scope of this session too, since its entry routine runs.
    std::unique_ptr<pe::Module> load_module(const std::string& path, pe::LoadOptions options, std::string& error);

    // The modules loaded now, for GetModuleHandleA and the resource calls.
    pe::Module* find_module(std::string_view file_name) const;  // case-insensitive
    pe::Module* find_module_by_handle(uint32_t handle) const;
    pe::Module* find_module_containing(const void* address) const;

    // Every stub call, as "kernel32!FindResourceA(0x64580000, \"STOP\", \"WAV\") = 0x...",
    // while logging is on (off at the start). The calls are counted either
    // way. Between clears the log holds at most kMaxLogLines lines and
    // kMaxLogBytes bytes, then one last line "... N more" for the calls it
    // dropped, so that a module looping on a platform call cannot fill memory.
    static constexpr size_t kMaxLogLines = 4096;
    static constexpr size_t kMaxLogBytes = 512 << 10;
    void set_logging(bool on) { logging_ = on; }
    bool logging() const { return logging_; }
    const std::vector<std::string>& log() const { return log_; }
    // Empties the log, keeping its capacity.
    void clear_log() {
        log_.clear();
        log_bytes_ = log_cut_ = 0;
    }
    // Stub calls since the session began, logged or not.
    uint64_t calls() const { return calls_; }
    // For the stubs (platform.h's note_call and log_line): counts one call
    // and tells whether it is logged; appends a line to the log.
    bool count_call() { return ++calls_, logging_; }
    void add_log_line(std::string_view line);

    // Which of the simulator's top-level windows exist (FS98's by default).
    void set_host_windows(HostWindows windows) { windows_ = windows; }
    HostWindows host_windows() const { return windows_; }

    SoundDevice&       sound() { return sound_; }
    const SoundDevice& sound() const { return sound_; }

private:
    static void note_module(pe::Module& module, bool mapped);

    // Set only by Scope, around the calls into module code of one host:
    // inline, since that is every crossing.
    static inline Session* current_ = nullptr;

    std::vector<pe::Module*> modules_;
    std::vector<std::string> log_;
    size_t                   log_bytes_ = 0;  // what the log holds since it was last cleared
    size_t                   log_cut_ = 0;    // and the lines it dropped
    bool                     logging_ = false;
    uint64_t                 calls_ = 0;
    HostWindows              windows_ = HostWindows::Fs98;
    SoundDevice              sound_;
};

}  // namespace gh::platform
