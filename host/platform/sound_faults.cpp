// The one table of sound faults by name: the device model's call faults,
// each a flag of SoundFaults, and the module faults, which act through an
// altered copy of the module file (host/panel/module_faults.h).
#include "host/platform/sound_platform.h"

namespace gh::platform {
namespace {

// Maps fault names to what each one switches on, through one constant array that both the listing
// and the lookup walk. A row fills one of two targets, a pointer to a bool member of SoundFaults
// or a ModuleFault value, and a null pointer is what tells both functions that the row is a module
// fault. A new row therefore reaches the names text and the lookup without another edit.
constexpr SoundFaultName kSoundFaults[] = {
    {.name = "no-device",         .flag = &SoundFaults::create_device,     .module = ModuleFault::None},
    {.name = "cooperative-level", .flag = &SoundFaults::cooperative_level, .module = ModuleFault::None},
    {.name = "create-buffer",     .flag = &SoundFaults::create_buffer,     .module = ModuleFault::None},
    {.name = "lock",              .flag = &SoundFaults::lock,              .module = ModuleFault::None},
    {.name = "restore",           .flag = &SoundFaults::restore,           .module = ModuleFault::None},
    {.name = "play-lost",         .flag = &SoundFaults::play_lost,         .module = ModuleFault::None},
    {.name = "refill",            .flag = &SoundFaults::refill,            .module = ModuleFault::None},
    {.name = "stop-missing",      .flag = nullptr,                         .module = ModuleFault::StopMissing},
    {.name = "stop-malformed",    .flag = nullptr,                         .module = ModuleFault::StopMalformed},
    {.name = "renamed",           .flag = nullptr,                         .module = ModuleFault::Renamed},
};

}  // namespace

std::span<const SoundFaultName> sound_fault_table() { return kSoundFaults; }

std::string sound_fault_names(bool run_time_only, std::string_view separator) {
    std::string names;
    for (const SoundFaultName& f : kSoundFaults) {
        if (run_time_only && f.flag == nullptr) continue;
        // Testing the text rather than the row index keeps a skipped first row from leaving a
        // leading separator.
        if (!names.empty()) names += separator;
        names += f.name;
    }
    return names;
}

// Call faults add up over repeated calls, since flags are only set; a later module fault replaces
// the earlier one.
bool apply_fault_name(std::string_view name, SoundFaults& faults, ModuleFault& module_fault) {
    for (const SoundFaultName& f : kSoundFaults) {
        if (name != f.name) continue;
        if (f.flag) faults.*f.flag = true;
        else module_fault = f.module;
        return true;
    }
    return false;
}

}  // namespace gh::platform
