// Lays out a module's resource tree as a section of its own and appends it to
// a copy of the module, fixing up only the headers that must follow; the host's
// repaint writes its modules through here.

#include "host/pe/resource_section.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "host/pe/image.h"
#include "host/base/text.h"

namespace gh::pe {
namespace {

// Offsets in the headers of a file parse_image accepted.
constexpr size_t kPeOffsetAt       = 0x3C;
constexpr size_t kSectionCountAt   = 4 + 0x02;   // from the PE signature
constexpr size_t kOptionalSizeAt   = 4 + 0x10;
constexpr size_t kOptionalHeaderAt = 4 + 20;
constexpr size_t kSizeOfImageAt    = 56;         // from the optional header
constexpr size_t kChecksumAt       = 64;
constexpr size_t kDirectoryCountAt = 92;
constexpr size_t kDirectoriesAt    = 96;
constexpr uint32_t kDirSecurity    = 4;
constexpr uint32_t kDirResource    = 2;
constexpr size_t kSectionHeaderSize = 40;

uint16_t get16(std::span<const uint8_t> d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }
uint32_t get32(std::span<const uint8_t> d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
void set16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}
void set32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t align_up(uint32_t value, uint32_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// The file bytes behind an RVA range, or null when some lie in no
// section's file data.
const uint8_t* file_at(std::span<const uint8_t> file, const ImageInfo& info, uint64_t rva, uint64_t size) {
    for (const Section& s : info.sections) {
        const uint64_t held = std::min(s.raw_size, s.virtual_size ? s.virtual_size : s.raw_size);
        if (rva >= s.virtual_address && rva - s.virtual_address <= held && size <= held - (rva - s.virtual_address) &&
            uint64_t{s.raw_offset} + held <= file.size())
            return file.data() + s.raw_offset + (rva - s.virtual_address);
    }
    return nullptr;
}

// A resource name as the tree stores it: a count, then UTF-16 units.
std::vector<uint8_t> counted_name(const std::string& name) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(name.size()));
    out.push_back(static_cast<uint8_t>(name.size() >> 8));
    for (char c : name) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    return out;
}

// Named entries first, in ascending order of their UTF-16 units (all ASCII
// here), then numbered entries by number: the order Windows searches.
bool key_before(const ResourceKey& a, const ResourceKey& b) {
    const bool a_named = !a.name.empty(), b_named = !b.name.empty();
    if (a_named != b_named) return a_named;
    return a_named ? a.name < b.name : a.id < b.id;
}

struct KeyLess {
    bool operator()(const ResourceKey& a, const ResourceKey& b) const { return key_before(a, b); }
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool read_resources(std::span<const uint8_t> file, const ImageInfo& info, std::vector<ResourceData>& out,
                    std::string& error) {
    out.clear();
    for (const Resource& r : info.resources) {
        const uint8_t* bytes = file_at(file, info, r.rva, r.size);
        const uint8_t* entry = file_at(file, info, r.entry_rva, 16);
        if (bytes == nullptr || entry == nullptr) {
            error = "resource " + (r.name.name.empty() ? std::to_string(r.name.id) : base::excerpt(r.name.name)) +
                    " lies outside the file's data";
            return false;
        }
        // The parser shows units past ASCII as '?'; writing that back would rename the resource.
        for (const ResourceKey* key : {&r.type, &r.name})
            if (key->name.find('?') != std::string::npos) {
                error = "resource name \"" + base::excerpt(key->name) + "\" is not plain ASCII, which repainting cannot keep";
                return false;
            }
        ResourceData d;
        d.type = r.type;
        d.name = r.name;
        d.language = r.language;
        d.code_page = get32({entry, 16}, 8);
        d.bytes.assign(bytes, bytes + r.size);
        out.push_back(std::move(d));
    }
    return true;
}

std::vector<uint8_t> build_resource_section(std::span<const ResourceData> resources, uint32_t section_rva) {
    // type -> name -> language -> the resource's index
    std::map<ResourceKey, std::map<ResourceKey, std::map<uint16_t, size_t>, KeyLess>, KeyLess> tree;
    for (size_t i = 0; i < resources.size(); ++i)
        tree[resources[i].type][resources[i].name][resources[i].language] = i;

    // Sizes first, so that every offset is known before anything is written.
    const auto directory_size = [](size_t entries) { return 16 + 8 * static_cast<uint32_t>(entries); };
    uint32_t directories = directory_size(tree.size());
    size_t leaves = 0;
    for (const auto& [type, names] : tree) {
        directories += directory_size(names.size());
        for (const auto& [name, languages] : names) {
            directories += directory_size(languages.size());
            leaves += languages.size();
        }
    }
    const uint32_t entries_at = directories;
    uint32_t strings_at = entries_at + 16 * static_cast<uint32_t>(leaves);
    std::map<std::string, uint32_t> string_offsets;
    std::vector<uint8_t> strings;
    const auto intern = [&](const ResourceKey& key) {
        if (key.name.empty() || string_offsets.contains(key.name)) return;
        string_offsets[key.name] = strings_at + static_cast<uint32_t>(strings.size());
        const std::vector<uint8_t> counted = counted_name(key.name);
        strings.insert(strings.end(), counted.begin(), counted.end());
    };
    for (const auto& [type, names] : tree) {
        intern(type);
        for (const auto& [name, languages] : names) intern(name);
    }
    uint32_t data_at = align_up(strings_at + static_cast<uint32_t>(strings.size()), 8);

    std::vector<uint8_t> out;
    const auto entry_key = [&](const ResourceKey& key) {
        return key.name.empty() ? key.id : 0x80000000u | string_offsets.at(key.name);
    };
    const auto header = [&](const auto& entries) {
        uint16_t named = 0, numbered = 0;
        for (const auto& [key, below] : entries) (key.name.empty() ? numbered : named)++;
        put32(out, 0);  // characteristics
        put32(out, 0);  // time stamp
        put32(out, 0);  // major and minor version
        put32(out, static_cast<uint32_t>(named) | static_cast<uint32_t>(numbered) << 16);
    };
    // Breadth first: the root, every type's directory, every name's directory.
    uint32_t next_directory = directory_size(tree.size());
    header(tree);
    for (const auto& [type, names] : tree) {
        put32(out, entry_key(type));
        put32(out, 0x80000000u | next_directory);
        next_directory += directory_size(names.size());
    }
    for (const auto& [type, names] : tree) {
        header(names);
        for (const auto& [name, languages] : names) {
            put32(out, entry_key(name));
            put32(out, 0x80000000u | next_directory);
            next_directory += directory_size(languages.size());
        }
    }
    uint32_t next_entry = entries_at;
    std::vector<size_t> leaf_order;
    for (const auto& [type, names] : tree)
        for (const auto& [name, languages] : names) {
            put32(out, 0);
            put32(out, 0);
            put32(out, 0);
            put32(out, static_cast<uint32_t>(languages.size()) << 16);
            for (const auto& [language, index] : languages) {
                put32(out, language);
                put32(out, next_entry);
                next_entry += 16;
                leaf_order.push_back(index);
            }
        }
    std::vector<uint32_t> placed;
    for (size_t index : leaf_order) {
        placed.push_back(data_at);
        data_at = align_up(data_at + static_cast<uint32_t>(resources[index].bytes.size()), 8);
    }
    for (size_t k = 0; k < leaf_order.size(); ++k) {
        const ResourceData& r = resources[leaf_order[k]];
        put32(out, section_rva + placed[k]);
        put32(out, static_cast<uint32_t>(r.bytes.size()));
        put32(out, r.code_page);
        put32(out, 0);
    }
    out.insert(out.end(), strings.begin(), strings.end());
    for (size_t k = 0; k < leaf_order.size(); ++k) {
        out.resize(placed[k], 0);
        const std::vector<uint8_t>& bytes = resources[leaf_order[k]].bytes;
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

size_t checksum_offset(std::span<const uint8_t> file) {
    return get32(file, kPeOffsetAt) + kOptionalHeaderAt + kChecksumAt;
}

uint32_t image_checksum(std::span<const uint8_t> file, size_t checksum_at) {
    uint64_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        if (i == checksum_at || i == checksum_at + 2) continue;
        sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + file.size());
}

bool add_resource_section(std::span<const uint8_t> file, std::span<const ResourceData> resources,
                          std::vector<uint8_t>& out, std::string& error) {
    ImageInfo info;
    if (!parse_image(file, info, error)) return false;
    const size_t pe = get32(file, kPeOffsetAt);
    const size_t optional = pe + kOptionalHeaderAt;
    const uint32_t directory_count = get32(file, optional + kDirectoryCountAt);
    if (directory_count <= kDirResource) return error = "the module has no resource data directory", false;
    if (directory_count > kDirSecurity && get32(file, optional + kDirectoriesAt + 8 * kDirSecurity) != 0)
        return error = "the module is signed, and a new section would break its signature", false;
    const size_t table = optional + get16(file, pe + kOptionalSizeAt);
    const size_t new_header = table + kSectionHeaderSize * info.sections.size();
    uint32_t first_data = info.size_of_headers;
    for (const Section& s : info.sections)
        if (s.raw_size != 0) first_data = std::min(first_data, s.raw_offset);
    if (new_header + kSectionHeaderSize > first_data ||
        std::any_of(file.begin() + new_header, file.begin() + new_header + kSectionHeaderSize,
                    [](uint8_t b) { return b != 0; }))
        return error = "the module's headers have no room for another section header", false;

    uint32_t image_end = 0;
    for (const Section& s : info.sections)
        image_end = std::max(image_end, s.virtual_address + std::max(s.virtual_size, s.raw_size));
    const uint32_t rva = align_up(image_end, info.section_alignment);
    const std::vector<uint8_t> section = build_resource_section(resources, rva);
    const uint32_t raw_offset = align_up(static_cast<uint32_t>(file.size()), info.file_alignment);
    const uint32_t raw_size = align_up(static_cast<uint32_t>(section.size()), info.file_alignment);
    const uint64_t size_of_image = align_up(rva + static_cast<uint32_t>(section.size()), info.section_alignment);
    if (size_of_image > kMaxImageSize) return error = "the new resources make the image too large", false;

    // The old resource section's flags, so that the resources map as before.
    uint32_t characteristics = 0x40000040;  // initialised data, readable
    const uint32_t old_rva = get32(file, optional + kDirectoriesAt + 8 * kDirResource);
    for (const Section& s : info.sections)
        if (old_rva >= s.virtual_address && old_rva - s.virtual_address < std::max(s.virtual_size, s.raw_size))
            characteristics = s.characteristics;

    out.assign(file.begin(), file.end());
    out.resize(raw_offset, 0);
    out.insert(out.end(), section.begin(), section.end());
    out.resize(uint64_t{raw_offset} + raw_size, 0);

    set16(out, pe + kSectionCountAt, static_cast<uint16_t>(info.sections.size() + 1));
    set32(out, optional + kSizeOfImageAt, static_cast<uint32_t>(size_of_image));
    set32(out, optional + kDirectoriesAt + 8 * kDirResource, rva);
    set32(out, optional + kDirectoriesAt + 8 * kDirResource + 4, static_cast<uint32_t>(section.size()));
    std::memcpy(out.data() + new_header, kRepaintSectionName, sizeof kRepaintSectionName - 1);
    set32(out, new_header + 0x08, static_cast<uint32_t>(section.size()));  // virtual size
    set32(out, new_header + 0x0C, rva);
    set32(out, new_header + 0x10, raw_size);
    set32(out, new_header + 0x14, raw_offset);
    set32(out, new_header + 0x24, characteristics);
    set32(out, optional + kChecksumAt, 0);
    set32(out, optional + kChecksumAt, image_checksum(out, optional + kChecksumAt));
    return true;
}

}  // namespace gh::pe
