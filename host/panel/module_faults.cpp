// Makes the altered module copies that the module faults load: the "STOP"
// resource renamed, its WAV "data" chunk claiming too much, or the file
// renamed; the copy goes through the checked output writer.
#include "host/panel/module_faults.h"

#include <cstring>
#include <vector>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/pe/module.h"
#include "sound/wave.h"

namespace gh::panel {
namespace {

// The resource the warning sound is played from: "STOP", of type "WAV".
constexpr const char* kStopName = "STOP";

// Declared size the malformed "data" chunk claims: far past the resource,
// yet small enough that a device would accept a buffer of it.
constexpr uint32_t kMalformedDataSize = 0x00100000;

// Renames the resource directory's string "STOP" (a 16-bit length, then
// UTF-16LE characters) to "STOX".
bool rename_stop(std::vector<uint8_t>& file, std::string& error) {
    const uint8_t name[] = {4, 0, 'S', 0, 'T', 0, 'O', 0, 'P', 0};
    for (size_t at = 0; at + sizeof name <= file.size(); ++at)
        if (std::memcmp(file.data() + at, name, sizeof name) == 0) {
            file[at + 8] = 'X';
            return true;
        }
    error = "the module has no resource named \"STOP\"";
    return false;
}

// Where in the file the bytes of `r` lie; false when no section holds them whole.
bool file_offset(const pe::ImageInfo& info, const pe::Resource& r, size_t file_size, size_t& offset) {
    for (const pe::Section& s : info.sections) {
        if (r.rva < s.virtual_address || uint64_t{r.rva} + r.size > uint64_t{s.virtual_address} + s.raw_size) continue;
        offset = s.raw_offset + (r.rva - s.virtual_address);
        return uint64_t{offset} + r.size <= file_size;
    }
    return false;
}

// Makes the "data" chunk of the "STOP" sound claim kMalformedDataSize.
bool break_stop(const std::string& path, std::vector<uint8_t>& file, std::string& error) {
    pe::ImageInfo info;
    if (!pe::parse_image(file, info, error)) return error = path + ": " + error, false;
    for (const pe::Resource& r : info.resources) {
        if (!base::same_text_ignoring_case(r.type.name, sound::kWaveResourceType) ||
            !base::same_text_ignoring_case(r.name.name, kStopName))
            continue;
        size_t offset = 0;
        const uint8_t* data = nullptr;
        if (!file_offset(info, r, file.size(), offset) ||
            !sound::ParseWaveImage(file.data() + offset, r.size, nullptr, &data, nullptr)) {
            error = "the module's \"STOP\" resource holds no RIFF/WAVE image with a \"data\" chunk";
            return false;
        }
        // The chunk's size is the little-endian word before its body.
        const size_t size_at = static_cast<size_t>(data - file.data()) - 4;
        for (size_t i = 0; i < 4; ++i) file[size_at + i] = static_cast<uint8_t>(kMalformedDataSize >> (8 * i));
        return true;
    }
    error = "the module has no resource named \"STOP\"";
    return false;
}

}  // namespace

std::string prepare_module_copy(const std::string& module_path, platform::ModuleFault fault,
                                const std::string& directory, std::string& error) {
    std::vector<uint8_t> file;
    if (!pe::read_module_file(module_path, file, error)) return {};

    std::string name = base::file_name(module_path);
    switch (fault) {
        case platform::ModuleFault::None: break;
        case platform::ModuleFault::StopMissing:
            if (!rename_stop(file, error)) return {};
            break;
        case platform::ModuleFault::StopMalformed:
            if (!break_stop(module_path, file, error)) return {};
            break;
        case platform::ModuleFault::Renamed:
            name = base::file_stem(name) + "_renamed" + base::file_extension(name);
            break;
    }

    if (!base::make_folders(directory)) {
        error = "cannot make the folder " + directory;
        return {};
    }
    const std::string copy = base::join_path(directory, name);
    if (!base::write_output_file(copy, file, error)) return {};
    return copy;
}

}  // namespace gh::panel
