// Faults for the module's sound: the device model's call faults by name, and
// altered copies of a module file, as a resource editor or a careless rename
// would leave them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/pe/module.h"
#include "host/platform/sound_platform.h"

namespace gh::platform {
namespace {

// Declared size the malformed "data" chunk claims: far past the resource,
// yet small enough that a device would accept a buffer of it.
constexpr uint32_t kMalformedDataSize = 0x00100000;

size_t find_bytes(const std::vector<uint8_t>& file, const std::vector<uint8_t>& pattern, size_t from = 0) {
    if (pattern.empty() || file.size() < pattern.size()) return std::string::npos;
    for (size_t i = from; i + pattern.size() <= file.size(); ++i)
        if (std::memcmp(file.data() + i, pattern.data(), pattern.size()) == 0) return i;
    return std::string::npos;
}

uint32_t read_u32(const std::vector<uint8_t>& file, size_t at) {
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
}

void write_u32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
}

// Renames the resource directory's string "STOP" (a 16-bit length, then
// UTF-16LE characters) to "STOX".
bool rename_stop(std::vector<uint8_t>& file, std::string& error) {
    const std::vector<uint8_t> name = {4, 0, 'S', 0, 'T', 0, 'O', 0, 'P', 0};
    const size_t at = find_bytes(file, name);
    if (at == std::string::npos) {
        error = "the module has no resource named \"STOP\"";
        return false;
    }
    file[at + 8] = 'X';
    return true;
}

// Finds the WAV image and makes its "data" chunk claim kMalformedDataSize.
bool break_stop(std::vector<uint8_t>& file, std::string& error) {
    const std::vector<uint8_t> riff = {'R', 'I', 'F', 'F'};
    for (size_t at = find_bytes(file, riff); at != std::string::npos; at = find_bytes(file, riff, at + 1)) {
        if (at + 12 > file.size() || std::memcmp(&file[at + 8], "WAVE", 4) != 0) continue;
        for (size_t chunk = at + 12; chunk + 8 <= file.size();) {
            const uint32_t size = read_u32(file, chunk + 4);
            if (std::memcmp(&file[chunk], "data", 4) == 0) {
                write_u32(file, chunk + 4, kMalformedDataSize);
                return true;
            }
            if (size > file.size() - chunk - 8) break;
            chunk += 8 + size + (size & 1);
        }
    }
    error = "the module holds no RIFF/WAVE image with a \"data\" chunk";
    return false;
}

}  // namespace

std::string prepare_module_copy(const std::string& module_path, ModuleFault fault, const std::string& directory,
                                std::string& error) {
    namespace fs = std::filesystem;
    std::vector<uint8_t> file;
    if (!pe::read_module_file(module_path, file, error)) return {};

    fs::path name = fs::path(module_path).filename();
    switch (fault) {
        case ModuleFault::None: break;
        case ModuleFault::StopMissing:
            if (!rename_stop(file, error)) return {};
            break;
        case ModuleFault::StopMalformed:
            if (!break_stop(file, error)) return {};
            break;
        case ModuleFault::Renamed:
            name = name.stem().string() + "_renamed" + name.extension().string();
            break;
    }

    std::error_code ec;
    fs::create_directories(directory, ec);
    const std::string out_path = (fs::path(directory) / name).string();
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
        error = "cannot write " + out_path;
        return {};
    }
    return out_path;
}

namespace {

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
        if (!names.empty()) names += separator;
        names += f.name;
    }
    return names;
}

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
