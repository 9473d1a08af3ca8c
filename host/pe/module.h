// A gauge module mapped into gaugehost's own 32-bit address space: the
// loader's public face. The panel services, the platform layer, the CLI and
// the tests reach a module only through this interface. The loader knows
// nothing of the layers above it: imports are bound through a resolver the
// caller passes in, and the caller keeps its own list of loaded modules.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gh::pe {

// A resource type or name: a number, or a string compared case-insensitively
// as Windows does.
struct ResourceKey {
    uint32_t    id = 0;
    std::string name;  // used when not empty
    static ResourceKey number(uint32_t id) { return {id, {}}; }
    static ResourceKey string(std::string_view s) { return {0, std::string(s)}; }
};

inline constexpr uint32_t kResourceTypeBitmap  = 2;
inline constexpr uint32_t kResourceTypeVersion = 16;

// One resource leaf as stored in the module's .rsrc.
struct Resource {
    ResourceKey type;
    ResourceKey name;
    uint16_t    language  = 0;
    uint32_t    rva       = 0;
    uint32_t    size      = 0;
    uint32_t    entry_rva = 0;      // its data entry: what FindResourceA hands out
    std::span<const uint8_t> data;  // inside the mapped image
};

struct Import {
    std::string dll;
    std::string name;       // empty when imported by ordinal
    uint16_t    ordinal = 0;
    uint32_t    iat_rva = 0;  // the slot the bound address is written to
};

struct Export {
    std::string name;  // empty for an export by ordinal only
    uint16_t    ordinal = 0;
    uint32_t    rva     = 0;
};

struct Section {
    std::string name;
    uint32_t    virtual_address = 0;
    uint32_t    virtual_size    = 0;
    uint32_t    raw_offset      = 0;
    uint32_t    raw_size        = 0;
    uint32_t    characteristics = 0;
};

// Everything the parser reads from the file's headers, before mapping.
struct ImageInfo {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t magic = 0;
    uint16_t subsystem = 0;
    uint16_t dll_characteristics = 0;
    uint16_t major_subsystem_version = 0, minor_subsystem_version = 0;
    uint16_t major_os_version = 0, minor_os_version = 0;
    uint32_t time_date_stamp = 0;
    uint32_t image_base = 0;
    uint32_t size_of_image = 0;
    uint32_t entry_rva = 0;
    uint32_t size_of_headers = 0;
    uint32_t section_alignment = 0, file_alignment = 0;
    uint32_t pointer_to_symbol_table = 0, number_of_symbols = 0;
    bool     has_relocations = false;
    std::vector<uint32_t> relocations;  // RVAs of the 32-bit addresses to rebase
    std::string export_name;  // the name in the export directory
    uint32_t export_ordinal_base = 0;
    std::vector<Section>  sections;
    std::vector<Import>   imports;
    std::vector<Export>   exports;
    std::vector<Resource> resources;  // data spans are empty until mapped
};

// Parses a PE32 i386 DLL held in memory, checking every offset and size
// against the buffer. Returns false and a one-line message for anything
// malformed, truncated, not PE, or not 32-bit x86.
bool parse_image(std::span<const uint8_t> file, ImageInfo& info, std::string& error);

class Module;

// The host's function for the import dll!name, or null when it has none.
using ImportResolver = const void* (*)(std::string_view dll, std::string_view name);

// Told of a module with `mapped` true once it is mapped and bound, just before
// its entry routine runs, and with false when it unloads, after the entry
// routine's detach call and before it is unmapped.
using ModuleNotice = void (*)(Module& module, bool mapped);

struct LoadOptions {
    // Map at an address other than the preferred base, so that base
    // relocations are always applied.
    bool avoid_preferred_base = true;
    // Call the entry routine with reason 1 after mapping (and 0 at unload).
    bool call_entry = true;
    // Binds every import; null binds none, so any import fails the load.
    ImportResolver resolve = nullptr;
    // Null: nobody is told.
    ModuleNotice notice = nullptr;
    // Set to true when the load failed in module code (the entry routine
    // faulted, trapped or overran) rather than in the file.
    bool* module_code_failed = nullptr;
};

class Module {
public:
    ~Module();  // calls the entry routine with reason 0 unless detach() did, then unmaps
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const;
    const std::string& file_name() const;  // as given by the path, e.g. "Corvane.gau"
    const ImageInfo&   info() const;
    uint32_t base() const;  // the module handle, as GetModuleHandleA gives it
    std::span<uint8_t> image() const;

    void* export_by_name(std::string_view name) const;
    void* export_by_ordinal(uint16_t ordinal) const;
    // Language 0 means any language.
    const Resource* find_resource(const ResourceKey& type, const ResourceKey& name, uint16_t language = 0) const;
    // On every crossing and every record the host reads: inline, from the
    // image's place kept beside the rest.
    bool contains(const void* address, uint32_t size = 1) const {
        const uintptr_t at = reinterpret_cast<uintptr_t>(address);
        return at >= image_begin_ && at - image_begin_ <= image_size_ && size <= image_size_ - (at - image_begin_);
    }
    // Calls the entry routine with reason 0, as unloading does, once: later
    // calls and the destructor do nothing more. Empty when it returned,
    // else the one line that says how it failed.
    std::string detach();
    // Whether [address, address + size) lies in one of the module's writable
    // sections: the only memory of a module the host may write.
    bool writable(const void* address, uint32_t size) const;

private:
    struct State;
    explicit Module(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    uintptr_t image_begin_ = 0;
    uintptr_t image_size_ = 0;  // the mapping never reaches past the address space's end
    friend std::unique_ptr<Module> load_module(const std::string&, const LoadOptions&, std::string&);
};

// Reads a module file whole: a regular file (a symlink is followed) of at
// most the largest image the loader maps, since a file bigger than that
// cannot be a module. Otherwise false with a one-line "PATH: what is wrong".
bool read_module_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Reads, parses and maps the file, applies relocations, binds every import
// through options.resolve, gives each section its own rights (readable;
// writable or executable as it says, never both, else the load is refused)
// and calls the entry routine inside a call guard. On
// failure returns null and a one-line message; an import the resolver lacks
// is named as "dll!function", and an entry routine that faults is refused.
std::unique_ptr<Module> load_module(const std::string& path, const LoadOptions& options, std::string& error);

// For the whole process: whether load_module has the system's own loader
// (system_image.h) map and relocate each image, instead of mapping it
// itself, where the system has one; false until set. Everything after the
// mapping is the same: imports bound through the resolver and guarded,
// sections given their rights, the entry routine called in a call guard.
// False when this system has no loader of its own.
bool use_system_loader(bool on);

}  // namespace gh::pe
