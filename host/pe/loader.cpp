// Mapping a parsed module into the host's address space: sections, base
// relocations, imports bound through the caller's resolver, and the entry
// routine, run inside a call guard.
#include <algorithm>
#include <cstring>

#include "host/base/files.h"
#include "host/base/text.h"
#include "host/guard/guard.h"
#include "host/guard/pages.h"
#include "host/pe/image.h"
#include "host/pe/module.h"
#include "host/pe/system_image.h"

namespace gh::pe {
namespace {

// Turns a module file into a running Module and takes it apart again. load_module drives the steps
// in a fixed order: parse, map, copy the sections, relocate, bind imports, swap each bound address
// for a guard entry, set page rights, and last run the entry routine. Pages stay writable until
// the rights are set, so whatever patches the image has to come before that. Once the Module
// object exists it owns the mapping, and an early return unloads through its destructor.
// walk_image takes a file through several of the same helpers in a plain buffer, without running
// module code.
constexpr uint32_t kAttach = 1;
constexpr uint32_t kDetach = 0;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kSectionExecutable = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kSectionWritable = 0x80000000;    // IMAGE_SCN_MEM_WRITE

// The bytes a section spans in the image.
uint64_t section_extent(const Section& s) { return s.virtual_size ? s.virtual_size : s.raw_size; }

// One call of the entry routine, inside a call guard.
guard::Result call_entry(uint8_t* base, uint32_t entry_rva, uint32_t reason) {
    return guard::call(base + entry_rva, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)), reason, 0});
}

// Points every bound import slot at the guard's host entry for the function
// there, so that module code reaches host code only through a crossing.
bool guard_imports(std::span<uint8_t> image, const ImageInfo& info, std::string& error) {
    for (const Import& imp : info.imports) {
        uint32_t address;
        std::memcpy(&address, image.data() + imp.iat_rva, 4);
        const void* entry = guard::host_entry(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)));
        if (entry == nullptr) {
            error = "no memory for the host entry of " + imp.name;
            return false;
        }
        address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
        std::memcpy(image.data() + imp.iat_rva, &address, 4);
    }
    return true;
}

bool key_matches(const ResourceKey& want, const ResourceKey& have) {
    // A wanted name settles the match alone, and its id is ignored. For a wanted number the other
    // key must have no name, because a named key keeps id 0 and would otherwise match a search for
    // number 0.
    if (!want.name.empty()) return base::same_text_ignoring_case(want.name, have.name);
    return have.name.empty() && want.id == have.id;
}

// Writable until the image is laid out, relocated and bound; then
// protect_sections gives each page its section's rights.
uint8_t* map_anywhere(uint32_t size, uint32_t hint) {
    return static_cast<uint8_t*>(
        guard::map_pages(size, guard::Rights::ReadWrite, reinterpret_cast<const void*>(static_cast<uintptr_t>(hint))));
}

// Every page of the image readable, since the host reads records anywhere in
// it; a section's pages writable or executable as its characteristics say,
// never both. A page shared by sections takes the rights of all of them.
bool protect_sections(std::span<uint8_t> image, const ImageInfo& info, const std::string& file_name,
                      std::string& error) {
    const size_t pages = (image.size() + kPage - 1) / kPage;
    constexpr int kRead = 1, kWrite = 2, kExecute = 4;
    std::vector<int> rights(pages, kRead);
    for (const Section& s : info.sections) {
        int wanted = kRead;
        if (s.characteristics & kSectionWritable) wanted |= kWrite;
        if (s.characteristics & kSectionExecutable) wanted |= kExecute;
        const uint64_t begin = s.virtual_address, end = std::min<uint64_t>(begin + section_extent(s), image.size());
        for (uint64_t page = begin / kPage; page * kPage < end; ++page) {
            // Rights add up over the sections, and the test comes after the merge, so it sees both
            // a section that asks for both rights and two sections that meet on a page. If an
            // executable section reaches 0x2200 and a writable one starts at 0x2400, page 2
            // collects 1, 4 and 2, and the load is refused.
            rights[page] |= wanted;
            if ((rights[page] & kWrite) && (rights[page] & kExecute)) {
                error = "section " + base::excerpt(s.name) + " of " + file_name +
                        ((wanted & kWrite) && (wanted & kExecute)
                             ? " is both writable and executable"
                             : " shares a page with a section that makes it both writable and executable") +
                        "; gaugehost maps no page so";
                return false;
            }
        }
    }
    // Neighbouring pages with equal rights are handed over as one run. The last run stops at the
    // image's end: for an image of 0x2500 bytes, a run of pages 1 and 2 covers 0x2500 - 0x1000 =
    // 0x1500 bytes.
    for (size_t page = 0; page < pages;) {
        size_t run = page + 1;
        while (run < pages && rights[run] == rights[page]) ++run;
        const guard::Rights given = rights[page] & kWrite     ? guard::Rights::ReadWrite
                                    : rights[page] & kExecute ? guard::Rights::ReadExecute
                                                              : guard::Rights::Read;
        if (!guard::protect_pages(image.data() + page * kPage, std::min(image.size(), run * kPage) - page * kPage,
                                  given)) {
            error = "cannot protect the sections of " + file_name;
            return false;
        }
        page = run;
    }
    return true;
}

}  // namespace

struct Module::State {
    std::string path;
    std::string file_name;
    ImageInfo   info;
    uint8_t*    base = nullptr;
    // True only between a successful attach call and detach(), so an entry routine that failed or
    // refused is not called again at unload.
    bool        entry_attached = false;
    ModuleNotice notice = nullptr;  // set once the module was announced
    void*       system_handle = nullptr;  // set when the system's loader mapped the image
};

void map_sections(std::span<const uint8_t> file, const ImageInfo& info, std::span<uint8_t> image) {
    const size_t headers = std::min({size_t{info.size_of_headers}, file.size(), image.size()});
    std::memcpy(image.data(), file.data(), headers);
    for (const Section& s : info.sections) {
        // A virtual size of zero means the raw size counts. The copy takes the smaller of the two:
        // raw 0x600 with virtual 0x4A0 copies 0x4A0 bytes, while with virtual 0x2000 it copies
        // 0x600 and leaves the rest of the section as the buffer had it.
        const uint32_t virtual_size = s.virtual_size ? s.virtual_size : s.raw_size;
        const uint64_t length = std::min(s.raw_size, virtual_size);
        if (length == 0 || uint64_t{s.raw_offset} + length > file.size() ||
            uint64_t{s.virtual_address} + length > image.size())
            continue;
        std::memcpy(image.data() + s.virtual_address, file.data() + s.raw_offset, length);
    }
}

void apply_relocations(std::span<uint8_t> image, const ImageInfo& info, uint32_t delta) {
    for (const uint32_t rva : info.relocations) {
        if (uint64_t{rva} + 4 > image.size()) continue;
        uint32_t value;
        std::memcpy(&value, image.data() + rva, 4);
        // Unsigned wraparound makes a move to a lower address work too. From 0x10000000 to
        // 0x0F000000 the delta is 0xFF000000, and 0x10001234 becomes 0x0F001234.
        value += delta;
        std::memcpy(image.data() + rva, &value, 4);
    }
}

bool bind_imports(std::span<uint8_t> image, const ImageInfo& info, ImportResolver resolve, std::string& error) {
    for (const Import& imp : info.imports) {
        // An import by ordinal has no name to look up, so it counts as not provided without the
        // resolver being asked; the message then gives the number, as in "user32.dll!#17".
        const void* function = imp.name.empty() || resolve == nullptr ? nullptr : resolve(imp.dll, imp.name);
        if (!function) {
            error = base::excerpt(base::lower(imp.dll)) + "!" +
                    (imp.name.empty() ? "#" + std::to_string(imp.ordinal) : base::excerpt(imp.name)) + " is not provided";
            return false;
        }
        if (uint64_t{imp.iat_rva} + 4 > image.size()) {
            error = "import slot of " + base::excerpt(imp.name) + " lies outside the image";
            return false;
        }
        const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
        std::memcpy(image.data() + imp.iat_rva, &address, 4);
    }
    return true;
}

void attach_resources(std::span<const uint8_t> image, ImageInfo& info) {
    // The spans point into the image instead of copying it, so they are valid only while it
    // exists. A resource that does not fit keeps an empty span.
    for (Resource& r : info.resources)
        if (uint64_t{r.rva} + r.size <= image.size()) r.data = image.subspan(r.rva, r.size);
}

bool walk_image(std::span<const uint8_t> file, ImportResolver resolve, std::string& error) {
    ImageInfo info;
    if (!parse_image(file, info, error)) return false;
    std::vector<uint8_t> image(info.size_of_image);
    map_sections(file, info, image);
    apply_relocations(image, info, 0x00010000);
    attach_resources(image, info);
    // The sum forces a read of each resource byte and of the first byte of each export, and
    // storing it in a volatile keeps the compiler from dropping those reads. The export index
    // needs no test here, since the parser refuses an export at or past size_of_image.
    uint32_t sum = 0;
    for (const Resource& r : info.resources)
        for (const uint8_t b : r.data) sum += b;
    for (const Export& e : info.exports) sum += image[e.rva];
    [[maybe_unused]] static volatile uint32_t sink;
    sink = sum;
    return bind_imports(image, info, resolve, error);
}

bool read_module_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    return base::read_input_file(path, kMaxImageSize, "a module", bytes, error);
}

Module::Module(std::unique_ptr<State> state)
    : state_(std::move(state)), image_begin_(reinterpret_cast<uintptr_t>(state_->base)),
      image_size_(state_->info.size_of_image) {}

std::string Module::detach() {
    if (!state_->entry_attached) return {};
    // Cleared before the call, so that the entry routine gets reason 0 at most once even when that
    // call fails.
    state_->entry_attached = false;
    const guard::Result result = call_entry(state_->base, state_->info.entry_rva, kDetach);
    return result.ok() ? std::string() : "the entry routine of " + state_->file_name + " failed at unload: " + guard::describe(result);
}

Module::~Module() {
    // Whoever unloads a module asks detach() first to hear of a fault; here
    // the module goes whatever its entry routine does.
    detach();
    // The notice goes out while the image is still mapped and registered with the guard, so the
    // receiver can still read it; the code is unregistered before its pages go. A module that was
    // never announced sends none.
    if (state_->notice) state_->notice(*this, false);
    guard::remove_module_code(state_->base);
    if (state_->system_handle)
        system_unmap(state_->system_handle);
    else
        guard::unmap_pages(state_->base, state_->info.size_of_image);
}

const std::string& Module::path() const { return state_->path; }
const std::string& Module::file_name() const { return state_->file_name; }
const ImageInfo& Module::info() const { return state_->info; }
uint32_t Module::base() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(state_->base)); }
std::span<uint8_t> Module::image() const { return {state_->base, state_->info.size_of_image}; }

void* Module::export_by_name(std::string_view name) const {
    for (const Export& e : state_->info.exports)
        if (!e.name.empty() && e.name == name) return state_->base + e.rva;
    return nullptr;
}

void* Module::export_by_ordinal(uint16_t ordinal) const {
    for (const Export& e : state_->info.exports)
        if (e.ordinal == ordinal) return state_->base + e.rva;
    return nullptr;
}

const Resource* Module::find_resource(const ResourceKey& type, const ResourceKey& name, uint16_t language) const {
    // The first match in the order of the file's resource tree wins. The pointer belongs to the
    // module and is gone once it unloads.
    for (const Resource& r : state_->info.resources)
        if (key_matches(type, r.type) && key_matches(name, r.name) && (language == 0 || r.language == language))
            return &r;
    return nullptr;
}

bool Module::writable(const void* address, uint32_t size) const {
    const uint64_t at = reinterpret_cast<uintptr_t>(address);
    for (const Section& s : state_->info.sections) {
        if (!(s.characteristics & kSectionWritable)) continue;
        const uint64_t start = uint64_t{base()} + s.virtual_address;
        // The sums are 64-bit, so a range near the top of the address space cannot wrap. The whole
        // range has to fit in one section: with a section at base + 0x3000 and an extent of 0x800,
        // four bytes at base + 0x37FC pass and eight do not.
        if (at >= start && at + size <= start + section_extent(s)) return contains(address, size);
    }
    return false;
}

namespace {
// Read at each load. A module remembers through its system_handle how it was mapped, so changing
// this does not affect modules already loaded.
bool g_system_loader = false;
}  // namespace

bool use_system_loader(bool on) {
    if (on && !system_loader_available()) return false;
    g_system_loader = on;
    return true;
}

std::unique_ptr<Module> load_module(const std::string& path, const LoadOptions& options, std::string& error) {
    auto state = std::make_unique<Module::State>();
    state->path = path;
    state->file_name = base::file_name(path);  // after the last separator of the system, a backslash too on Windows

    std::vector<uint8_t> file;
    if (!read_module_file(path, file, error)) return nullptr;
    if (!parse_image(file, state->info, error)) {
        error = state->file_name + ": " + error;  // the parser sees bytes only
        return nullptr;
    }
    ImageInfo& info = state->info;

    uint8_t* base = nullptr;
    if (g_system_loader) {
        // The system places the image where it likes and relocates it; its
        // pages become writable while the imports are bound.
        base = system_map(path, state->system_handle, error);
        if (!base) return nullptr;
        if (!guard::protect_pages(base, info.size_of_image, guard::Rights::ReadWrite)) {
            system_unmap(state->system_handle);
            error = "cannot bind the imports of " + state->file_name + " where the system's loader mapped it";
            return nullptr;
        }
    } else {
        // Ask for the preferred base when allowed; otherwise any other address.
        base = map_anywhere(info.size_of_image, options.avoid_preferred_base ? 0 : info.image_base);
        if (base && options.avoid_preferred_base && reinterpret_cast<uintptr_t>(base) == info.image_base) {
            // The second mapping is made while the first still holds the preferred address, so it
            // cannot land there again. Unmapping first would free that address for reuse.
            uint8_t* other = map_anywhere(info.size_of_image, 0);
            guard::unmap_pages(base, info.size_of_image);
            base = other;
        }
        if (!base) {
            error = "cannot map " + std::to_string(info.size_of_image) + " bytes for " + state->file_name;
            return nullptr;
        }
    }
    state->base = base;
    // No Module owns the mapping yet, so a failure here must release it by hand, in the way that
    // matches how it was obtained.
    if (!guard::add_module_code(base, info.size_of_image)) {
        if (state->system_handle)
            system_unmap(state->system_handle);
        else
            guard::unmap_pages(base, info.size_of_image);
        error = "too many modules are loaded to map " + state->file_name;
        return nullptr;
    }
    // Moving the unique_ptr leaves the State where it is, so the info reference taken above stays
    // valid.
    std::unique_ptr<Module> module(new Module(std::move(state)));
    // From here on ~Module unmaps; it calls the entry routine only once attached.
    Module::State& s = *module->state_;
    const std::span<uint8_t> image{base, info.size_of_image};
    if (!s.system_handle) map_sections(file, info, image);

    const uint32_t delta = module->base() - info.image_base;
    if (delta != 0 && !s.system_handle) {
        // A module without relocations is refused only when it really moved: it can still load
        // when the preferred base is allowed and granted.
        if (!info.has_relocations) {
            error = s.file_name + " has no base relocations and cannot be loaded away from its preferred base";
            return nullptr;
        }
        apply_relocations(image, info, delta);
    }
    // Binding follows relocation so that no delta is added to a host address, and guarding follows
    // binding because it wraps the addresses found in the slots. Both write to the image, so they
    // must come before protect_sections.
    if (!bind_imports(image, info, options.resolve, error) || !guard_imports(image, info, error)) return nullptr;
    if (!protect_sections(image, info, s.file_name, error)) return nullptr;
    attach_resources(image, info);

    // The notice is recorded only here, so a module that fails earlier unloads silently, while one
    // whose entry routine fails below is also reported as unmapped.
    if (options.notice) {
        s.notice = options.notice;
        s.notice(*module, true);
    }
    if (options.call_entry && info.entry_rva != 0) {
        const guard::Result result = call_entry(base, info.entry_rva, kAttach);
        if (!result.ok()) {
            error = "the entry routine of " + s.file_name + " failed: " + guard::describe(result);
            if (options.module_code_failed) *options.module_code_failed = true;
            return nullptr;
        }
        // A zero return is a refusal by a routine that ran to its end, so module_code_failed is
        // left alone. As entry_attached is still false, the unload that follows makes no detach
        // call.
        if (result.eax == 0) {
            error = "the entry routine of " + s.file_name + " refused to load";
            return nullptr;
        }
        s.entry_attached = true;
    }
    return module;
}

}  // namespace gh::pe
