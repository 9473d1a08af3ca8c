// Writing a module's resources anew: the resource tree as a section of its
// own, and a copy of the module that carries it as a new last section. The
// module's other bytes stay as they were; only the headers that must follow
// change (the section count, SizeOfImage, the resource data directory, the
// checksum) and the new section header fills header space that was empty.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/pe/module.h"

namespace gh::pe {

// One resource to store: where it sits in the tree and its bytes.
struct ResourceData {
    ResourceKey          type;
    ResourceKey          name;
    uint16_t             language = 0;
    uint32_t             code_page = 0;
    std::vector<uint8_t> bytes;
};

// Name of the section that holds the new resources.
inline constexpr char kRepaintSectionName[] = ".rsrc";

// Every resource of the parsed module `file`, with its bytes and code page,
// in the parser's tree order. False with a one-line message when one of them
// does not lie in the file's data.
bool read_resources(std::span<const uint8_t> file, const ImageInfo& info, std::vector<ResourceData>& out,
                    std::string& error);

// The resource tree of `resources` laid out as one section that is mapped at
// `section_rva`: the directories, each sorted as Windows searches them
// (named entries first, by name, then numbered ones, by number), then the
// data entries, the names and the data, each resource aligned to 8 bytes.
std::vector<uint8_t> build_resource_section(std::span<const ResourceData> resources, uint32_t section_rva);

// A copy of the module `file` whose resource directory points at a new last
// section holding `resources`. The old resource section stays where it was,
// unreferenced. False with a one-line message when the module cannot take a
// new section: no room in its headers for another section header, or a
// signature that the new bytes would break.
bool add_resource_section(std::span<const uint8_t> file, std::span<const ResourceData> resources,
                          std::vector<uint8_t>& out, std::string& error);

// The PE header checksum of `file` as Windows computes it, the 32-bit field
// at `checksum_at` counting as zero.
uint32_t image_checksum(std::span<const uint8_t> file, size_t checksum_at);

// Where the optional header's checksum lies in `file`, a module that
// parse_image accepted.
size_t checksum_offset(std::span<const uint8_t> file);

}  // namespace gh::pe
