// `gaugehost inspect`: everything a panel designer wants to know about a
// module, read through the loader and, for the mouse rectangles the header
// does not reach, one install of each gauge.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "host/base/text.h"
#include "host/cli/commands.h"
#include "host/cli/modules.h"
#include "host/services/calibration.h"
#include "host/services/host.h"

namespace gh::cli {
namespace {

// Prints a report on one module: its file tables, its linkage, then each gauge's header, install
// calls, element tree and mouse rectangles, and last its resources. run_inspect opens all the
// gauges asked for before the first line is printed, so a refused module or gauge yields only an
// error. Each gauge is then installed, described and killed in turn, as the canvas and the
// registered rectangles belong to an installed gauge. Lists inside the module are walked with a
// bound and a check that each entry lies in the image. All the print functions write through this
// one, which adds the indent and the line end.
void out(int indent, const char* format, ...) __attribute__((format(printf, 2, 3)));
void out(int indent, const char* format, ...) {
    // An empty string padded to twice the indent gives the leading spaces: four for indent 2, none
    // for 0.
    std::printf("%*s", indent * 2, "");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
}

// A pointer as the module sees it: an RVA when it lies in the module.
std::string where(const pe::Module& m, const void* p) {
    // The longest text, an address with its "(outside the module)" note, takes 31 characters and
    // the terminator.
    char buf[48];
    if (p == nullptr) return "null";
    const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    // With a base of 0x10000000 the pointer 0x10003040 prints as rva 0x03040, the same wherever
    // the module was loaded. The test is on the address alone and does not say that a whole object
    // fits there, so code that goes on to read through a pointer checks the size itself.
    if (m.contains(p)) std::snprintf(buf, sizeof buf, "rva 0x%05x", a - m.base());
    else std::snprintf(buf, sizeof buf, "0x%08x (outside the module)", a);
    return buf;
}
// The template takes any of the module's callback types, so that the callers need no cast; a
// callback that is not set prints as "null".
template <typename F>
std::string where_fn(const pe::Module& m, F f) { return where(m, reinterpret_cast<const void*>(f)); }

// An empty name means the resource goes by number. Names are quoted, which keeps the name "5"
// apart from the number 5.
std::string key_text(const pe::ResourceKey& k) {
    return k.name.empty() ? std::to_string(k.id) : "\"" + base::excerpt(k.name) + "\"";
}

// Null tells print_resources to fall back on the number itself.
const char* type_name(uint32_t type) {
    switch (type) {
        case pe::kResourceTypeBitmap:  return "BITMAP";
        case pe::kResourceTypeVersion: return "VERSION";
        default:                       return nullptr;
    }
}

// The type is a raw number out of the module's data, so values outside the enumeration must be
// expected and get a name too.
const char* element_name(uint32_t type) {
    switch (type) {
        case StaticImage: return "static image";
        case Needle:      return "needle";
        case Icon:        return "icon";
        default:          return "unknown";
    }
}

const char* mouse_kind(uint32_t kind) {
    switch (kind) {
        case MouseEnd:       return "end";
        case MouseParent:    return "parent";
        case MouseChild:     return "child";
        case MouseEndParent: return "end parent";
        default:             return "unknown";
    }
}

// Everything here comes from the image information the loader has already parsed; no pointer
// inside the module is followed.
void print_file(const pe::Module& m) {
    const pe::ImageInfo& info = m.info();
    out(0, "module %s", base::excerpt(m.file_name()).c_str());
    out(1, "export name \"%s\", machine 0x%04x, characteristics 0x%04x", base::excerpt(info.export_name).c_str(), info.machine,
        info.characteristics);
    out(1, "subsystem %u, version %u.%u, os version %u.%u, timestamp 0x%08x", info.subsystem,
        info.major_subsystem_version, info.minor_subsystem_version, info.major_os_version, info.minor_os_version,
        info.time_date_stamp);
    out(1, "preferred base 0x%08x, loaded at 0x%08x, image size 0x%x, entry rva 0x%x, relocations %s",
        info.image_base, m.base(), info.size_of_image, info.entry_rva, info.has_relocations ? "yes" : "no");
    out(0, "sections (%zu)", info.sections.size());
    for (const auto& s : info.sections)
        out(1, "%-8s rva 0x%05x size 0x%05x  file 0x%05x size 0x%05x  flags 0x%08x", base::excerpt(s.name).c_str(),
            s.virtual_address, s.virtual_size, s.raw_offset, s.raw_size, s.characteristics);
    out(0, "exports (%zu)", info.exports.size());
    // An export without a name can be reached by its ordinal only, and the line says so instead of
    // leaving a gap.
    for (const auto& e : info.exports)
        out(1, "@%u %s rva 0x%05x", e.ordinal, e.name.empty() ? "(by ordinal)" : base::excerpt(e.name).c_str(), e.rva);
    out(0, "imports (%zu)", info.imports.size());
    for (const auto& i : info.imports) {
        // An import by ordinal has no name to show and is written as the library, "!@" and the
        // number.
        if (i.name.empty()) out(1, "%s!@%u", base::excerpt(i.dll).c_str(), i.ordinal);
        else out(1, "%s!%s", base::excerpt(i.dll).c_str(), base::excerpt(i.name).c_str());
    }
}

void print_linkage(const pe::Module& m) {
    // A module without a usable ImportTable gets no line for it, whereas a missing Linkage is
    // reported below.
    if (auto* table = static_cast<const ImportEntry*>(m.export_by_name("ImportTable")); m.contains(table, 8)) {
        out(0, "ImportTable %s", where(m, table).c_str());
        // The table carries no length, so the walk stops at the end entry, at the edge of the
        // image or after 16 entries, whichever comes first.
        for (int i = 0; i < 16 && m.contains(table + i, sizeof(ImportEntry)); ++i) {
            out(1, "[%d] service_id 0x%08x service_table %s", i, table[i].service_id,
                i == 0 ? "(the host's table)" : where(m, table[i].service_table).c_str());
            // The end entry is printed before the loop leaves, so the report shows that the table
            // is terminated. Both fields must be zero: an id of 0 with a table pointer does not
            // end the walk.
            if (table[i].service_id == 0 && table[i].service_table == nullptr) break;
        }
    }
    auto* link = static_cast<const ModuleLinkage*>(m.export_by_name("Linkage"));
    // The check spans the whole structure, so the fields below can be read without further tests.
    if (!m.contains(link, sizeof(ModuleLinkage))) return out(0, "Linkage: missing or truncated");
    out(0, "Linkage %s", where(m, link).c_str());
    out(1, "module_id 0x%x, module_flags 0x%x, module_priority %u, module_version %u", link->module_id,
        link->module_flags, link->module_priority, link->module_version);
    out(1, "module_init %s, module_deinit %s", where_fn(m, link->module_init).c_str(),
        where_fn(m, link->module_deinit).c_str());
    // Both header slots are shown as they stand, an unused one as "null"; the gauges themselves
    // are found by list_gauges in run_inspect.
    for (int i = 0; i < 2; ++i) out(1, "gauge_headers[%d] %s", i, where(m, link->gauge_headers[i]).c_str());
}

void print_header(const pe::Module& m, const GaugeHeader& h) {
    out(1, "version %u, default_size %u, reserved 0x%x", h.version, h.default_size, h.reserved);
    // The root is the first pointer in the list, read only when its four bytes lie in the module.
    out(1, "element_list %s, root %s", where(m, h.element_list).c_str(),
        m.contains(h.element_list, 4) ? where(m, h.element_list[0]).c_str() : "unreadable");
    out(1, "query %s, install %s, initialize %s", where_fn(m, h.query).c_str(), where_fn(m, h.install).c_str(),
        where_fn(m, h.initialize).c_str());
    out(1, "update %s, generate %s, draw %s, kill %s", where_fn(m, h.update).c_str(),
        where_fn(m, h.generate).c_str(), where_fn(m, h.draw).c_str(), where_fn(m, h.kill).c_str());
    bool zero = true;
    // The area is reduced to one flag. run_inspect prints the header before it calls install, so
    // this shows the area as it is after opening the gauge and before its install.
    for (uint32_t w : h.host_area) zero = zero && w == 0;
    out(1, "host_area %s", zero ? "all zero" : "not zero");
}

void print_failures(const pe::Module& m, int indent, const FailureRecord* list) {
    if (list == nullptr) return out(indent, "failure_list null");
    std::string text;
    // A record with key 0 ends the list. The walk is held to 64 records and to the image, so a
    // list without an end cannot lead it astray.
    for (int i = 0; i < 64 && m.contains(list + i, sizeof(FailureRecord)); ++i) {
        if (list[i].key == 0) {
            // The line is written only once the end is found. Records with key 3, action 1 and key
            // 5, action 2 before the end give "key 3 action 1; key 5 action 2".
            out(indent, "failure_list %s: %s", where(m, list).c_str(), text.empty() ? "only the end record" : text.c_str());
            return;
        }
        // With both numbers at ten digits, the separator and the reserved note, a record takes 49
        // characters, so it fits.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%skey %u action %u%s", text.empty() ? "" : "; ", list[i].key, list[i].action,
                      list[i].reserved ? " (reserved set)" : "");
        text += buf;
    }
    // Reached when the limit or the edge of the image came before an end record; the records
    // gathered so far are not shown.
    out(indent, "failure_list %s: unterminated or unreadable", where(m, list).c_str());
}

// With what the gauge does with the token, where its module folder says.
void print_var(const pe::Module& m, int indent, const char* label, const ModuleVar& v, std::string_view gauge) {
    // The label is looked up by gauge name and token together. Without one the line simply ends
    // after the value.
    const auto meaning = known_label(gauge, v.token);
    out(indent, "%s %s: token %u, value %g%s%s", label, where(m, &v).c_str(), v.token, v.value, meaning ? ", " : "",
        meaning ? meaning->c_str() : "");
}

void print_element(const pe::Module& m, const services::ElementState& state, std::string_view gauge) {
    const ElementHeader& e = *state.element;
    // Depth in the element tree becomes indentation, so children stand under their parent; the
    // details of an element go one step further in.
    const int in = 1 + state.depth;
    out(in, "%s %s, resource %u", element_name(e.element_type), where(m, &e).c_str(), e.resource_id);
    const int d = in + 1;
    // Position and offset are the module's own numbers, while the origin is where the host worked
    // out that the element lands in the gauge.
    out(d, "position (%d, %d), offset (%d, %d), drawn with its offset at gauge pixel (%d, %d)", e.position.x,
        e.position.y, e.offset.x, e.offset.y, state.origin.x, state.origin.y);
    out(d, "image_flags 0x%08x%s, gauge_header %s, next_list %s", e.image_flags,
        e.image_flags & ImageHidden ? " (hidden)" : "", where(m, e.gauge_header).c_str(), where(m, e.next_list).c_str());
    // The reserved fields are joined with a bitwise or, so one set bit in any of them is enough
    // for the note.
    if (e.reserved1[0] | e.reserved1[1] | e.reserved2 | e.reserved3[0] | e.reserved3[1])
        out(d, "reserved fields not zero");
    print_failures(m, d, e.failure_list);
    for (size_t k = 0; k < state.images.size(); ++k) {
        const render::Bitmap* b = state.images[k];
        // Image k of an element has the id resource_id plus k strides, so image 0 has the resource
        // id itself. The id is worked out even for a missing image, to tell which bitmap was
        // looked for.
        const uint32_t id = e.resource_id + kIconImageStride * static_cast<uint32_t>(k);
        if (b) out(d, "image %zu: bitmap %u, %d x %d", k, id, b->width, b->height);
        else out(d, "image %zu: bitmap %u missing", k, id);
    }
    // The element type decides which structure the header is the start of, so each cast below
    // depends on the test above it. An unknown type gets only the common fields.
    if (e.element_type == StaticImage) {
        out(d, "host_data 0x%08x (set by the host)", reinterpret_cast<const StaticImageElement&>(e).host_data);
    } else if (e.element_type == Needle) {
        const auto& n = reinterpret_cast<const NeedleElement&>(e);
        print_var(m, d, "source", n.source, gauge);
        out(d, "value_callback %s, tip_point (%d, %d), needle_setting %u", where_fn(m, n.value_callback).c_str(),
            n.tip_point.x, n.tip_point.y, n.needle_setting);
        out(d, "nonlinearity %s, %u points:", where(m, n.nonlinearity).c_str(), n.nonlinearity_count);
        if (m.contains(n.nonlinearity, n.nonlinearity_count * sizeof(NonlinearityPoint))) {
            for (uint32_t i = 0; i < n.nonlinearity_count; ++i) {
                const NonlinearityPoint& p = n.nonlinearity[i];
                // The subtraction is done in double, so extreme coordinates cannot overflow. A
                // point at (130, 60) of an element at (100, 100) gives 30 and -40, and so a
                // distance of 50.0 pixels.
                const double dx = static_cast<double>(p.point.x) - e.position.x;
                const double dy = static_cast<double>(p.point.y) - e.position.y;
                // The direction comes from the calibration code, given the whole table and this
                // point's value, and not from dx and dy. Points are numbered from 1.
                out(d + 1, "%2u: value %10g at (%4d, %4d), direction %6.1f deg, distance %6.1f px", i + 1, p.value,
                    p.point.x, p.point.y, services::needle_direction(n.nonlinearity, n.nonlinearity_count, e.position, p.value),
                    std::hypot(dx, dy));
            }
        }
    } else if (e.element_type == Icon) {
        const auto& i = reinterpret_cast<const IconElement&>(e);
        print_var(m, d, "source", i.source, gauge);
        out(d, "value_callback %s, icon_count %u", where_fn(m, i.value_callback).c_str(), i.icon_count);
    }
}

// The list is taken from the gauge record and not from the header, so this has to run after
// install.
void print_mouse_rects(const pe::Module& m, const services::Gauge& g) {
    if (g.mouse_rects == nullptr) return out(1, "mouse rectangles: none");
    out(1, "mouse rectangles %s%s:", where(m, g.mouse_rects).c_str(), g.mouse_registered ? ", registered" : "");
    // As with the other lists, the end mark, the edge of the image or a fixed limit, here 256,
    // stops the walk.
    for (int i = 0; i < 256 && m.contains(g.mouse_rects + i, sizeof(MouseRect)); ++i) {
        const MouseRect& r = g.mouse_rects[i];
        out(2, "%d: %-10s box (%d, %d, %d x %d), cursor %d, help_id %u, mouse_flags 0x%08x, event_id %u, "
               "mouse_function %s, api_data %u",
            i + 1, mouse_kind(r.kind), r.box.x, r.box.y, r.box.width, r.box.height, r.cursor, r.help_id,
            r.mouse_flags, r.event_id, where_fn(m, r.mouse_function).c_str(), r.api_data);
        // The end record is printed before the loop stops. MouseEndParent closes only a parent's
        // group, so the walk goes on past it.
        if (r.kind == MouseEnd) break;
    }
}

void print_resources(const pe::Module& m) {
    const auto& resources = m.info().resources;
    out(0, "resources (%zu)", resources.size());
    for (const auto& r : resources) {
        // A type given by name, or by a number type_name does not know, leaves this null, and
        // key_text then writes the key as it is.
        const char* type = r.type.name.empty() ? type_name(r.type.id) : nullptr;
        std::string line = (type ? std::string(type) : key_text(r.type)) + " " + key_text(r.name) + ", language " +
                           std::to_string(r.language) + ", " + std::to_string(r.data.size()) + " bytes";
        if (r.type.name.empty() && r.type.id == pe::kResourceTypeBitmap) {
            render::Bitmap b;
            std::string error;
            // A bitmap that cannot be decoded gets the reason on its line in place of the
            // dimensions; the other resources are still listed and the exit code is not affected.
            if (render::decode_dib(r.data, b, error))
                line += ", " + std::to_string(b.width) + " x " + std::to_string(b.height) + ", " +
                        std::to_string(b.bit_count) + " bpp, " + std::to_string(b.palette_entries) + " colours" +
                        (b.bottom_up ? ", bottom-up" : ", top-down");
            else
                line += ", " + error;
        }
        out(1, "%s", line.c_str());
    }
}

}  // namespace

int run_inspect(const std::string& module_path, const std::string& gauge_name) {
    services::Host host;
    std::string error;
    pe::Module* module = host.load(module_path, error);
    // A load can fail because the file is bad or because the module's own code failed while
    // loading; the host tells the two apart, and the exit code follows.
    if (module == nullptr) return report(error), host.load_failed_in_module_code() ? kExitRunFailed : kExitBadInput;
    // Open each gauge the Linkage lists; the walk and open_gauge check every
    // header. A gauge that cannot be opened is bad input, said alone.
    std::vector<std::pair<services::Gauge*, std::string>> gauges;
    // Each gauge is kept with the name it was opened by, which later serves to find its labels and
    // tokens among the known gauges.
    if (!gauge_name.empty()) {
        services::Gauge* g = host.open_gauge(*module, gauge_name, error);
        if (g == nullptr) return report(error), kExitBadInput;
        gauges.emplace_back(g, gauge_name);
    } else {
        const services::GaugeList list = services::list_gauges(*module);
        if (!list.problem.empty()) return report(list.problem), kExitBadInput;
        // No Linkage, or one that lists no gauge, is refused as `render` refuses it.
        if (list.gauges.empty()) return host.open_gauge(*module, "", error), report(error), kExitBadInput;
        // One gauge that cannot be opened ends the command here, before anything about the others
        // is printed.
        for (const services::ListedGauge& listed : list.gauges) {
            services::Gauge* g = host.open_gauge(*module, listed.name, error);
            if (g == nullptr) return report(error), kExitBadInput;
            gauges.emplace_back(g, listed.name);
        }
    }
    print_file(*module);
    print_linkage(*module);
    for (const auto& [g, name] : gauges) {
        out(0, "gauge \"%s\" %s", base::excerpt(name).c_str(), where(*module, g->header).c_str());
        print_header(*module, *g->header);
        // The call list is emptied first, so that what is printed below is this gauge's install
        // alone, without calls left from opening or from the gauge before.
        host.clear_calls();
        host.install(*g);
        out(1, "install calls:");
        for (const auto& call : host.calls()) out(2, "%s", call.text.c_str());
        out(1, "canvas %d x %d; element tree:", g->canvas.width, g->canvas.height);
        for (const auto& state : g->elements) print_element(*module, state, name);
        print_mouse_rects(*module, *g);
        // Not every gauge is known and not every known gauge has labelled tokens; in both cases
        // the heading is left out as well.
        if (const KnownGauge* known = find_known_gauge(name); known && !known->tokens.empty()) {
            out(1, "variables the gauge uses, as its module folder labels them:");
            for (const KnownToken& t : known->tokens) out(2, "token %u: %s", t.token, t.label);
        }
        // Each gauge is killed before the next is installed, so their installs do not overlap.
        host.kill(*g);
    }
    // The resources are read from the loaded module, so they must be printed before the unload.
    print_resources(*module);
    // The errors are read after the unload, so that those raised while the module is taken down
    // are reported too. A failure along the way does not cut the report short; it shows in the
    // exit code.
    host.unload();
    for (const auto& e : host.errors()) report(e);
    return host.failed() ? kExitRunFailed : kExitOk;
}

}  // namespace gh::cli
