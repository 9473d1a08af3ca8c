// The PE32 reader: headers, sections, imports, exports, base relocations and
// the resource tree of a 32-bit x86 DLL held in memory. Every offset and
// size from the file is checked against the buffer in 64-bit arithmetic, so
// no sum of file values can wrap.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "host/base/text.h"
#include "host/pe/image.h"
#include "host/pe/module.h"

namespace gh::pe {
namespace {

using base::excerpt;
using base::hex;

// Reads a DLL's bytes into an ImageInfo and refuses the file at the first thing that does not fit.
// parse_image checks the headers, then fills the section list, which RvaReader needs to turn RVAs
// into file positions; the import, export, relocation and resource passes read through that
// reader. The loader relies on the ranges established here: section extents, export addresses,
// import slots, relocation targets and resource data lie within size_of_image. Errors travel as a
// message plus a false result, and the ImageInfo may then be partly filled.
constexpr uint16_t kMachineI386      = 0x014C;
constexpr uint16_t kMagicPe32        = 0x010B;
constexpr uint16_t kMagicPe32Plus    = 0x020B;
constexpr uint16_t kFileDll          = 0x2000;
constexpr uint16_t kFileRelocsStripped = 0x0001;

constexpr uint32_t kDirExport   = 0;
constexpr uint32_t kDirImport   = 1;
constexpr uint32_t kDirResource = 2;
constexpr uint32_t kDirReloc    = 5;

constexpr uint32_t kRelocAbsolute = 0;
constexpr uint32_t kRelocHighLow  = 3;

constexpr uint32_t kMaxNameLength = 1024;

// Bounds on what a small file can make the parser build. The Windows loader
// refuses more than 96 sections. A gauge module imports a few dozen
// functions from a handful of DLLs and holds tens of resources; the limits
// leave room for far bigger modules while keeping a file that reuses one
// table many times from costing more than a few megabytes.
constexpr uint32_t kMaxSections        = 96;
constexpr uint32_t kMaxImportDlls      = 256;
constexpr uint32_t kMaxImports         = 4096;
constexpr uint32_t kMaxExportNames     = 0x10000;  // as many as there can be ordinals
constexpr uint32_t kMaxResourceEntries = 16384;    // directory entries on all three levels

bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// Little-endian reads at offsets already checked by the caller.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or more
// would shift into the sign bit.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool in_range(uint64_t offset, uint64_t length, uint64_t limit) {
    // Comparing the length with the room left avoids adding two file values. Offset 0x1F0 and
    // length 0x20 against limit 0x200 fail, since only 0x10 bytes remain. A zero length at the
    // limit itself passes.
    return offset <= limit && length <= limit - offset;
}

struct DataDirectory {
    // An RVA of zero, the default, means the directory is absent.
    uint32_t rva  = 0;
    uint32_t size = 0;
};

// Reads the file through RVAs: only bytes a section (or the headers) really
// holds in the file count as present.
class RvaReader {
public:
    RvaReader(std::span<const uint8_t> file, const ImageInfo& info) : file_(file), info_(info) {}

    // Gives a pointer to `length` bytes at the RVA, or null unless one stretch holds them all.
    // Header RVAs equal file offsets; elsewhere the first section that fits is used: with a
    // section at 0x1000 whose raw data starts at 0x400, RVA 0x1010 is file offset 0x410.
    const uint8_t* at(uint64_t rva, uint64_t length) const {
        if (in_range(rva, length, std::min<uint64_t>(info_.size_of_headers, file_.size())))
            return file_.data() + rva;
        for (const Section& s : info_.sections) {
            const uint64_t held = file_extent(s);
            if (rva >= s.virtual_address && in_range(rva - s.virtual_address, length, held))
                return file_.data() + s.raw_offset + (rva - s.virtual_address);
        }
        return nullptr;
    }

    bool u32_at(uint64_t rva, uint32_t& value) const {
        const uint8_t* p = at(rva, 4);
        if (p) value = u32(p);
        return p != nullptr;
    }

    bool u16_at(uint64_t rva, uint16_t& value) const {
        const uint8_t* p = at(rva, 2);
        if (p) value = u16(p);
        return p != nullptr;
    }

    // A NUL-terminated string of at most kMaxNameLength bytes wholly inside
    // one stretch of file data.
    bool string_at(uint64_t rva, std::string& out) const {
        out.clear();
        const std::span<const uint8_t> held = stretch_at(rva);
        if (held.empty()) return false;
        // The terminator has to be among these bytes, so the longest accepted text is 1023
        // characters.
        const size_t length = std::min<size_t>(held.size(), kMaxNameLength);
        const auto* end = static_cast<const uint8_t*>(std::memchr(held.data(), 0, length));
        if (!end) return false;
        out.assign(reinterpret_cast<const char*>(held.data()), end - held.data());
        return true;
    }

    // How many bytes of a section's image the file supplies.
    static uint64_t file_extent(const Section& s) {
        // The same rule by which map_sections copies, so the parser does not read raw bytes that
        // never reach the image. Raw 0x600 with virtual 0x4A0 supplies 0x4A0 bytes; a section with
        // no raw data supplies none.
        const uint32_t virtual_size = s.virtual_size ? s.virtual_size : s.raw_size;
        return std::min(s.raw_size, virtual_size);
    }

private:
    // The file data from `rva` to the end of the first stretch that holds it.
    std::span<const uint8_t> stretch_at(uint64_t rva) const {
        // Takes no length, unlike at(), because a string's end is not known beforehand; the caller
        // gets what is left of the stretch and searches it. The strict comparisons keep a found
        // stretch from being empty, so an empty span means not found.
        const uint64_t headers = std::min<uint64_t>(info_.size_of_headers, file_.size());
        if (rva < headers) return file_.subspan(rva, headers - rva);
        for (const Section& s : info_.sections) {
            const uint64_t held = file_extent(s);
            if (rva >= s.virtual_address && rva - s.virtual_address < held)
                return file_.subspan(s.raw_offset + (rva - s.virtual_address), held - (rva - s.virtual_address));
        }
        return {};
    }

    std::span<const uint8_t> file_;
    const ImageInfo& info_;
};

bool parse_sections(std::span<const uint8_t> file, uint64_t table, uint16_t count, ImageInfo& info,
                    std::string& error) {
    if (count > kMaxSections)
        return fail(error, "the section table has " + std::to_string(count) + " sections; at most " +
                               std::to_string(kMaxSections) + " are allowed");
    if (!in_range(table, uint64_t{count} * 40, file.size()))
        return fail(error, "truncated section table");
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* p = file.data() + table + uint64_t{i} * 40;
        Section s;
        // The name field is eight bytes and carries no terminator when all of them are used, hence
        // the bounded length.
        s.name.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 8));
        s.virtual_size    = u32(p + 0x08);
        s.virtual_address = u32(p + 0x0C);
        s.raw_size        = u32(p + 0x10);
        s.raw_offset      = u32(p + 0x14);
        s.characteristics = u32(p + 0x24);
        if (s.raw_size != 0 && !in_range(s.raw_offset, s.raw_size, file.size()))
            return fail(error, "section " + excerpt(s.name) + " raw data " + hex(s.raw_offset) + "+" + hex(s.raw_size) +
                                   " lies past the end of the file (" + hex(file.size()) + " bytes)");
        // The larger of the two sizes must fit, so later code may use either as the section's
        // extent without leaving the image.
        const uint64_t extent = std::max(s.virtual_size, s.raw_size);
        if (!in_range(s.virtual_address, extent, info.size_of_image))
            return fail(error, "section " + excerpt(s.name) + " at " + hex(s.virtual_address) +
                                   " lies outside the image (" + hex(info.size_of_image) + " bytes)");
        if (s.virtual_address < info.size_of_headers)
            return fail(error, "section " + excerpt(s.name) + " overlaps the headers");
        info.sections.push_back(std::move(s));
    }
    return true;
}

bool parse_imports(const RvaReader& image, DataDirectory dir, ImageInfo& info, std::string& error) {
    if (dir.rva == 0) return true;
    // The table ends at a descriptor whose three used fields are zero; the directory's own size is
    // not consulted. The offset is 64-bit, so stepping by 20 cannot wrap back to the start of the
    // image.
    for (uint64_t d = dir.rva, dlls = 0;; d += 20, ++dlls) {
        const uint8_t* desc = image.at(d, 20);
        if (!desc) return fail(error, "import directory at " + hex(d) + " is out of range");
        const uint32_t lookup = u32(desc + 0x00), name_rva = u32(desc + 0x0C), iat = u32(desc + 0x10);
        if (lookup == 0 && name_rva == 0 && iat == 0) return true;
        if (dlls == kMaxImportDlls)
            return fail(error, "the import directory names more than " + std::to_string(kMaxImportDlls) + " DLLs");
        std::string dll;
        if (!image.string_at(name_rva, dll)) return fail(error, "import DLL name at " + hex(name_rva) + " is out of range");
        // The lookup table holds the names; where the file has none, the address table holds the
        // same entries until the loader overwrites it.
        const uint32_t names = lookup ? lookup : iat;
        for (uint64_t k = 0;; ++k) {
            uint32_t thunk = 0;
            // The entry must be present in the file, but its slot only has to lie in the image, as
            // the loader writes there. Both tables advance together, four bytes per function.
            if (!image.u32_at(names + 4 * k, thunk) || !in_range(uint64_t{iat} + 4 * k, 4, info.size_of_image))
                return fail(error, "import table of " + dll + " is out of range");
            if (thunk == 0) break;
            if (info.imports.size() == kMaxImports)
                return fail(error, "the module imports more than " + std::to_string(kMaxImports) + " functions");
            Import imp;
            imp.dll     = dll;
            imp.iat_rva = static_cast<uint32_t>(iat + 4 * k);
            // The top bit marks an import by ordinal, held in the low 16 bits: 0x80000011 is
            // ordinal 17. Otherwise the value is the RVA of a two-byte hint followed by the name.
            if (thunk & 0x80000000u) {
                imp.ordinal = static_cast<uint16_t>(thunk);
            } else {
                if (!image.u16_at(thunk, imp.ordinal) || !image.string_at(uint64_t{thunk} + 2, imp.name))
                    return fail(error, "import name of " + excerpt(dll) + " at " + hex(thunk) + " is out of range");
                // The hint was read into this field only to check that it is there; it is not an
                // ordinal, so it is cleared.
                imp.ordinal = 0;
            }
            info.imports.push_back(std::move(imp));
        }
    }
}

bool parse_exports(const RvaReader& image, DataDirectory dir, ImageInfo& info, std::string& error) {
    if (dir.rva == 0) return true;
    const uint8_t* d = image.at(dir.rva, 40);
    if (!d) return fail(error, "export directory at " + hex(dir.rva) + " is out of range");
    const uint32_t name_rva = u32(d + 0x0C), base = u32(d + 0x10), function_count = u32(d + 0x14),
                   name_count = u32(d + 0x18), functions = u32(d + 0x1C), names = u32(d + 0x20),
                   ordinals = u32(d + 0x24);
    if (!image.string_at(name_rva, info.export_name))
        return fail(error, "export directory name at " + hex(name_rva) + " is out of range");
    info.export_ordinal_base = base;
    if (name_count > kMaxExportNames)
        return fail(error, "the export directory has " + std::to_string(name_count) + " names; at most " +
                               std::to_string(kMaxExportNames) + " are allowed");
    // An empty table may come back as null, depending on where its RVA points, so null is an error
    // below only when the count is not zero.
    const uint8_t* address_table = image.at(functions, uint64_t{function_count} * 4);
    const uint8_t* name_table    = image.at(names, uint64_t{name_count} * 4);
    const uint8_t* ordinal_table = image.at(ordinals, uint64_t{name_count} * 2);
    if ((function_count && !address_table) || (name_count && (!name_table || !ordinal_table)))
        return fail(error, "export tables are out of range");
    // Ordinals are 16 bits wide. Base 1 with 0xFFFF functions makes 0x10000 and passes, its last
    // ordinal being 0xFFFF; one more function is refused.
    if (uint64_t{base} + function_count > 0x10000) return fail(error, "export ordinals exceed 65535");
    std::vector<std::string> name_of(function_count);
    for (uint32_t i = 0; i < name_count; ++i) {
        // The ordinal table holds indexes into the address table, without the base: with base 5,
        // index 2 is the function exported as ordinal 7. When several names give the same index,
        // the last one read stays.
        const uint16_t index = u16(ordinal_table + 2 * i);
        if (index >= function_count) return fail(error, "export name " + std::to_string(i) + " names no function");
        if (!image.string_at(u32(name_table + 4 * i), name_of[index]))
            return fail(error, "export name " + std::to_string(i) + " is out of range");
    }
    for (uint32_t i = 0; i < function_count; ++i) {
        const uint32_t rva = u32(address_table + 4 * i);
        // A zero address marks an unused ordinal. Skipping it leaves the ordinals of the others
        // unchanged, since they are computed from i and not from the length of the list.
        if (rva == 0) continue;
        if (rva >= info.size_of_image) return fail(error, "export " + std::to_string(base + i) + " lies outside the image");
        info.exports.push_back({std::move(name_of[i]), static_cast<uint16_t>(base + i), rva});
    }
    return true;
}

bool parse_relocations(const RvaReader& image, DataDirectory dir, ImageInfo& info, std::string& error) {
    // The stripped flag overrides a directory that is present. load_module refuses to relocate a
    // module for which this is false.
    info.has_relocations = dir.rva != 0 && dir.size != 0 && !(info.characteristics & kFileRelocsStripped);
    if (!info.has_relocations) return true;
    for (uint64_t offset = 0; offset < dir.size;) {
        const uint8_t* block = image.at(uint64_t{dir.rva} + offset, 8);
        if (!block || !in_range(offset, 8, dir.size)) return fail(error, "relocation block at " + hex(dir.rva + offset) + " is out of range");
        const uint32_t page = u32(block), block_size = u32(block + 4);
        // A size below 8 would not cover the block's own header, and zero would keep the loop at
        // the same offset for ever.
        if (block_size < 8 || !in_range(offset, block_size, dir.size))
            return fail(error, "relocation block at " + hex(dir.rva + offset) + " has a bad size " + hex(block_size));
        const uint8_t* entries = image.at(uint64_t{dir.rva} + offset + 8, block_size - 8);
        if (!entries) return fail(error, "relocation block at " + hex(dir.rva + offset) + " is out of range");
        for (uint32_t i = 0; i + 2 <= block_size - 8; i += 2) {
            const uint16_t entry = u16(entries + i);
            // The top four bits are the type and the lower twelve the offset within the page:
            // entry 0x3124 in the block for page 0x2000 is type 3 at 0x2124.
            const uint32_t type = entry >> 12;
            const uint64_t target = uint64_t{page} + (entry & 0x0FFF);
            // Absolute entries pad a block to its alignment and name no address, so they are
            // skipped before the range check.
            if (type == kRelocAbsolute) continue;
            if (type != kRelocHighLow)
                return fail(error, "unsupported relocation type " + std::to_string(type) + " at " + hex(target));
            if (!in_range(target, 4, info.size_of_image))
                return fail(error, "relocation at " + hex(target) + " lies outside the image");
            info.relocations.push_back(static_cast<uint32_t>(target));
        }
        offset += block_size;
    }
    return true;
}

// Windows stores resource names as counted UTF-16; names here are ASCII,
// and no longer than any other name the loader reads. `offset` is the
// name's place in the resource section, as messages give it.
bool resource_name(const RvaReader& image, uint64_t rva, uint32_t offset, std::string& out, std::string& error) {
    uint16_t length = 0;
    // The length counts 16-bit units, not bytes: 3 means six bytes after the two-byte count. If
    // either read fails, the pointer is null.
    const uint8_t* p = image.u16_at(rva, length) ? image.at(rva + 2, uint64_t{length} * 2) : nullptr;
    if (!p || length == 0) return fail(error, "resource name at " + hex(offset) + " is out of range");
    if (length > kMaxNameLength)
        return fail(error, "resource name at " + hex(offset) + " is " + std::to_string(length) +
                               " characters long; at most " + std::to_string(kMaxNameLength) + " are allowed");
    out.clear();
    for (uint16_t i = 0; i < length; ++i) {
        const uint16_t c = u16(p + 2 * i);
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return true;
}

// The resource tree has three levels (type, name, language) of directories.
// Every directory may be reached once only, and no two may share bytes,
// which rejects loops, shared subtrees and directories laid over each other;
// the number of entries visited is capped as well.
struct ResourceWalk {
    const RvaReader& image;
    ImageInfo&       info;
    // The RVA of the root directory. Offsets of directories, names and data entries in the tree
    // count from here, but the resource data itself is given by RVA.
    uint32_t         root;
    std::string&     error;
    std::map<uint64_t, uint64_t> visited;  // each directory's first byte and the end of its entries
    uint32_t         entries_seen = 0;
    // Type and name of the branch being walked, set at levels 0 and 1 and copied into each leaf
    // below.
    ResourceKey      path[2];

    // Records the directory at [start, end), or says which one it meets.
    bool claim(uint64_t start, uint64_t end) {
        // Recorded ranges never overlap, so only the neighbours on either side of `start` need
        // looking at. With [0x00, 0x20) recorded, a directory at [0x18, 0x30) is refused by the
        // last test, because 0x20 is greater than 0x18.
        const auto next = visited.lower_bound(start);
        if (next != visited.end() && next->first == start)
            return fail(error, "resource tree loops back to the directory at " + hex(start));
        if (next != visited.end() && next->first < end)
            return fail(error, "resource directory at " + hex(start) + " overlaps the one at " + hex(next->first));
        if (next != visited.begin() && std::prev(next)->second > start)
            return fail(error, "resource directory at " + hex(start) + " overlaps the one at " + hex(std::prev(next)->first));
        visited.emplace(start, end);
        return true;
    }

    // Walks one directory and the branches below it: level 0 holds types, level 1 names, level 2
    // languages. `offset` counts from root. Entries at levels 0 and 1 recurse and those at level 2
    // go to leaf(), so the depth never exceeds three.
    bool directory(uint32_t offset, int level) {
        const uint64_t rva = uint64_t{root} + offset;
        const uint8_t* d = image.at(rva, 16);
        if (!d) return fail(error, "resource directory at " + hex(offset) + " is out of range");
        const uint32_t count = uint32_t{u16(d + 12)} + u16(d + 14);
        // Claimed before descending, so that an entry pointing back to this directory or to one
        // above it is caught instead of followed.
        if (!claim(offset, uint64_t{offset} + 16 + uint64_t{count} * 8)) return false;
        if (count > kMaxResourceEntries - entries_seen)
            return fail(error, "the resource tree has more than " + std::to_string(kMaxResourceEntries) + " entries");
        entries_seen += count;
        const uint8_t* entries = image.at(rva + 16, uint64_t{count} * 8);
        if (!entries) return fail(error, "resource directory at " + hex(offset) + " is out of range");
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t name = u32(entries + 8 * i), target = u32(entries + 8 * i + 4);
            ResourceKey key;
            if (name & 0x80000000u) {
                const uint32_t at = name & 0x7FFFFFFFu;
                if (!resource_name(image, uint64_t{root} + at, at, key.name, error)) return false;
            } else {
                key.id = name;
            }
            const bool subdirectory = target & 0x80000000u;
            // The top bit of the target marks a subdirectory. It must be set at levels 0 and 1 and
            // clear at level 2, which gives the tree its fixed depth.
            if (subdirectory != (level < 2))
                return fail(error, "resource tree has a bad entry at level " + std::to_string(level));
            if (level < 2) {
                path[level] = std::move(key);
                if (!directory(target & 0x7FFFFFFFu, level + 1)) return false;
            } else if (!leaf(target, key)) {
                return false;
            }
        }
        return true;
    }

    bool leaf(uint32_t offset, const ResourceKey& language) {
        const uint8_t* e = image.at(uint64_t{root} + offset, 16);
        if (!e) return fail(error, "resource data entry at " + hex(offset) + " is out of range");
        // The language is stored in 16 bits, so a named or larger key is refused rather than cut
        // short.
        if (!language.name.empty() || language.id > 0xFFFF) return fail(error, "resource language is not a number");
        Resource r;
        r.type      = path[0];
        r.name      = path[1];
        r.language  = static_cast<uint16_t>(language.id);
        r.rva       = u32(e);
        r.size      = u32(e + 4);
        r.entry_rva = root + offset;
        // Only the place in the image is checked, not whether the file supplies the bytes; the
        // data span stays empty until attach_resources sets it.
        if (!in_range(r.rva, r.size, info.size_of_image))
            return fail(error, "resource data at " + hex(r.rva) + "+" + hex(r.size) + " lies outside the image");
        info.resources.push_back(std::move(r));
        return true;
    }
};

}  // namespace

bool parse_image(std::span<const uint8_t> file, ImageInfo& info, std::string& error) {
    info = ImageInfo{};
    if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') return fail(error, "not a PE file: bad MZ signature");
    if (file.size() < 0x40) return fail(error, "truncated DOS header");
    // The field at 0x3C gives the file offset of the PE signature. Four signature bytes and 20
    // bytes of file header start there, which makes the 24 checked next.
    const uint32_t pe = u32(file.data() + 0x3C);
    if (!in_range(pe, 24, file.size())) return fail(error, "truncated PE header at " + hex(pe));
    if (std::memcmp(file.data() + pe, "PE\0\0", 4) != 0) return fail(error, "not a PE file: bad PE signature");

    const uint8_t* fh = file.data() + pe + 4;
    info.machine                 = u16(fh + 0x00);
    const uint16_t section_count = u16(fh + 0x02);
    info.time_date_stamp         = u32(fh + 0x04);
    info.pointer_to_symbol_table = u32(fh + 0x08);
    info.number_of_symbols       = u32(fh + 0x0C);
    const uint16_t optional_size = u16(fh + 0x10);
    info.characteristics         = u16(fh + 0x12);

    const uint64_t oh_offset = uint64_t{pe} + 24;
    if (!in_range(oh_offset, 2, file.size())) return fail(error, "truncated optional header");
    // The magic is read before the machine is judged, so that a 64-bit image gets the message that
    // names it as such rather than the general one.
    info.magic = u16(file.data() + oh_offset);
    if (info.magic == kMagicPe32Plus) return fail(error, "64-bit (PE32+) image is not supported");
    if (info.machine != kMachineI386) return fail(error, "not a 32-bit x86 image (machine " + hex(info.machine) + ")");
    if (info.magic != kMagicPe32) return fail(error, "bad optional header magic " + hex(info.magic));
    if (!(info.characteristics & kFileDll)) return fail(error, "not a DLL");
    // The fixed part of a PE32 optional header, up to the data directories, is 96 bytes; the reads
    // through oh below rely on it.
    if (optional_size < 96 || !in_range(oh_offset, optional_size, file.size()))
        return fail(error, "truncated optional header");

    const uint8_t* oh = file.data() + oh_offset;
    info.entry_rva               = u32(oh + 16);
    info.image_base              = u32(oh + 28);
    info.section_alignment       = u32(oh + 32);
    info.file_alignment          = u32(oh + 36);
    info.major_os_version        = u16(oh + 40);
    info.minor_os_version        = u16(oh + 42);
    info.major_subsystem_version = u16(oh + 48);
    info.minor_subsystem_version = u16(oh + 50);
    info.size_of_image           = u32(oh + 56);
    info.size_of_headers         = u32(oh + 60);
    info.subsystem               = u16(oh + 68);
    info.dll_characteristics     = u16(oh + 70);
    const uint32_t directory_count = u32(oh + 92);

    if (info.size_of_image == 0 || info.size_of_image > kMaxImageSize)
        return fail(error, "image size " + hex(info.size_of_image) + " is out of range");
    if (info.image_base % 0x10000 != 0) return fail(error, "image base " + hex(info.image_base) + " is not 64K aligned");
    if (info.size_of_headers > file.size())
        return fail(error, "truncated headers: " + hex(info.size_of_headers) + " bytes declared, the file has " + hex(file.size()));
    if (info.size_of_headers > info.size_of_image ||
        info.size_of_headers < oh_offset + optional_size)
        return fail(error, "header size " + hex(info.size_of_headers) + " is out of range");
    if (info.entry_rva >= info.size_of_image) return fail(error, "entry point " + hex(info.entry_rva) + " lies outside the image");
    // Directories take 8 bytes each after the first 96, so all 16 need an optional header of at
    // least 224 bytes.
    if (directory_count > 16 || 96 + uint64_t{directory_count} * 8 > optional_size)
        return fail(error, "bad data directory count " + std::to_string(directory_count));
    // Directories beyond the declared count stay zero, and so read as absent.
    DataDirectory dirs[16];
    for (uint32_t i = 0; i < directory_count; ++i) dirs[i] = {u32(oh + 96 + 8 * i), u32(oh + 100 + 8 * i)};

    if (!parse_sections(file, oh_offset + optional_size, section_count, info, error)) return false;
    const RvaReader image(file, info);
    if (!parse_imports(image, dirs[kDirImport], info, error)) return false;
    if (!parse_exports(image, dirs[kDirExport], info, error)) return false;
    if (!parse_relocations(image, dirs[kDirReloc], info, error)) return false;
    if (dirs[kDirResource].rva != 0) {
        ResourceWalk walk{image, info, dirs[kDirResource].rva, error, {}, {}};
        if (!walk.directory(0, 0)) return false;
    }
    return true;
}

}  // namespace gh::pe
