// Element evaluation: InstallElements collects a gauge's element tree and
// checks every record before it is read, UpdateElements evaluates needles and
// icons from the variable store and their value callbacks, PlotElements draws
// the tree onto the gauge's canvas.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "host/platform/platform.h"
#include "host/render/draw.h"
#include "host/services/calibration.h"
#include "host/services/internal.h"

namespace gh::services {
namespace {

// A double's bits, read as integers (not through the FPU).
inline uint64_t bits(const double& d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

uint32_t record_size(uint32_t type) {
    switch (type) {
        case StaticImage: return sizeof(StaticImageElement);
        case Needle:      return sizeof(NeedleElement);
        case Icon:        return sizeof(IconElement);
        default:          return 0;
    }
}

}  // namespace

bool Host::Impl::readable(const Gauge& g, const void* p, uint32_t size) {
    return p != nullptr && (g.module == nullptr || g.module->contains(p, size));
}

const render::Bitmap* Host::Impl::bitmap(Gauge& g, uint32_t handle, uint32_t id, bool sampled) {
    Host& h = host();
    const auto key = std::make_pair(handle, id);
    auto ready = [sampled](render::Bitmap& b) {
        if (sampled && b.sampled.empty()) prepare_sampling(b);
        return &b;
    };
    if (auto it = h.provided_.find(key); it != h.provided_.end()) return ready(it->second);
    if (auto it = h.decoded_.find(key); it != h.decoded_.end()) return ready(it->second);
    const pe::Module* module = h.session().find_module_by_handle(handle);
    if (module == nullptr) module = g.module;
    if (module == nullptr) {
        h.fail("bitmap " + std::to_string(id) + " not found: no module for handle " + base::hex(handle, 8));
        return nullptr;
    }
    const pe::Resource* res = module->find_resource(pe::ResourceKey::number(pe::kResourceTypeBitmap),
                                                    pe::ResourceKey::number(id));
    if (res == nullptr) {
        h.fail(module->file_name() + ": bitmap " + std::to_string(id) + " not found");
        return nullptr;
    }
    render::Bitmap bmp;
    std::string error;
    if (!render::decode_dib(res->data, bmp, error)) {
        h.fail(module->file_name() + ": bitmap " + std::to_string(id) + ": " + error);
        return nullptr;
    }
    return ready(h.decoded_.emplace(key, std::move(bmp)).first->second);
}

// Collects the tree below `element` in drawing order, checking every
// record before it is read.
// `frame` is where the parent's frame lies on the canvas: the drawn top-left
// of a static image or icon; a needle, whose bitmap turns, passes on its
// parent's frame.
bool Host::Impl::collect(Gauge& g, uint32_t handle, ElementHeader* element, PixPoint frame, size_t depth) {
    Host& h = host();
    if (depth > kMaxDepth) return h.fail("element tree is deeper than " + std::to_string(kMaxDepth)), false;
    if (g.elements.size() >= kMaxElements)
        return h.fail("element tree has more than " + std::to_string(kMaxElements) + " elements"), false;
    if (!readable(g, element, sizeof(ElementHeader)))
        return h.fail("element " + base::hex(addr(element), 8) + " lies outside the module"), false;
    const uint32_t size = record_size(element->element_type);
    if (size == 0)
        return h.fail("element " + base::hex(addr(element), 8) + " has unknown type " + std::to_string(element->element_type)), false;
    if (!readable(g, element, size))
        return h.fail("element " + base::hex(addr(element), 8) + " runs past the module's end"), false;
    for (const auto& e : g.elements)
        if (e.element == element) return h.fail("element " + base::hex(addr(element), 8) + " appears twice in its tree"), false;
    for (const PixPoint p : {element->position, element->offset})
        if (p.x < -kMaxElementCoordinate || p.x > kMaxElementCoordinate || p.y < -kMaxElementCoordinate ||
            p.y > kMaxElementCoordinate)
            return h.fail("element " + base::hex(addr(element), 8) + " has position or offset (" + std::to_string(p.x) +
                          ", " + std::to_string(p.y) + ") out of range"),
                   false;

    ElementState state;
    state.element = element;
    state.depth = static_cast<int>(depth);
    state.origin = {frame.x + element->position.x, frame.y + element->position.y};
    uint32_t images = 1;
    if (element->element_type == Icon) {
        images = reinterpret_cast<IconElement*>(element)->icon_count;
        if (images > kMaxIconImages)
            return h.fail("icon " + base::hex(addr(element), 8) + " claims " + std::to_string(images) + " images"), false;
        // With no callback an icon shows image 0, which it must have.
        if (images == 0 && reinterpret_cast<IconElement*>(element)->value_callback == nullptr)
            return h.fail("icon " + base::hex(addr(element), 8) + " has no images and no callback"), false;
    }
    for (uint32_t k = 0; k < images; ++k)
        state.images.push_back(bitmap(g, handle, element->resource_id + kIconImageStride * k, element->element_type == Needle));
    if (element->element_type == Needle) {
        auto* needle = reinterpret_cast<NeedleElement*>(element);
        const uint32_t count = needle->nonlinearity_count;
        if (count != 0 && (count > kMaxTablePoints ||
                           !readable(g, needle->nonlinearity, count * sizeof(NonlinearityPoint))))
            return h.fail("needle " + base::hex(addr(element), 8) + " has an unreadable calibration table"), false;
        for (uint32_t i = 0; i < count; ++i)
            if (!std::isfinite(needle->nonlinearity[i].value))
                return h.fail("needle " + base::hex(addr(element), 8) + ": calibration point " + std::to_string(i + 1) +
                              " has no finite value"),
                       false;
        state.direction = needle_direction(needle->nonlinearity, needle->nonlinearity_count, needle->header.position, 0.0);
    }
    const PixPoint child_frame = element->element_type == Needle
                                     ? frame
                                     : PixPoint{state.origin.x - element->offset.x, state.origin.y - element->offset.y};
    g.elements.push_back(std::move(state));

    ElementHeader** list = element->next_list;
    if (list == nullptr) return true;
    for (size_t i = 0;; ++i) {
        if (i >= kMaxChildren) return h.fail("element " + base::hex(addr(element), 8) + " has too many children"), false;
        if (!readable(g, list + i, 4)) return h.fail("child list " + base::hex(addr(list), 8) + " is unreadable"), false;
        if (list[i] == nullptr) return true;
        if (!collect(g, handle, list[i], child_frame, depth + 1)) return false;
    }
}

void Host::Impl::install_elements(Gauge& g, uint32_t handle) {
    Host& h = host();
    g.elements.clear();
    ++g.looks_version;
    g.installed = false;
    if (!readable(g, g.root, sizeof(StaticImageElement)) || g.root->element_type != StaticImage) {
        h.fail("InstallElements: the root " + base::hex(addr(g.root), 8) + " is not a static image");
        return;
    }
    if (!collect(g, handle, g.root, {0, 0}, 0)) {
        g.elements.clear();
        return;
    }
    reinterpret_cast<StaticImageElement*>(g.root)->host_data = addr(g.host_block);
    g.top_needles = g.elements.size();
    while (g.top_needles > 1 && g.elements[g.top_needles - 1].element->element_type == Needle) --g.top_needles;
    const render::Bitmap* face = g.elements.front().images.front();
    const PixPoint at = g.elements.front().origin;
    int width = face ? at.x - g.root->offset.x + face->width : static_cast<int>(g.header->default_size);
    int height = face ? at.y - g.root->offset.y + face->height : static_cast<int>(g.header->default_size);
    width = std::clamp(width, 1, 4096);
    height = std::clamp(height, 1, 4096);
    g.canvas.width = width;
    g.canvas.height = height;
    g.canvas.pixels.assign(static_cast<size_t>(width) * height, render::Rgb{});
    g.drawn = false;
    g.installed = true;
}

namespace {

__attribute__((noinline, cold)) void callback_outside(Host& h, ValueCallback callback) {
    h.fail("value callback " + base::hex(addr(reinterpret_cast<const void*>(callback)), 8) + " lies outside the module");
}

}  // namespace

void Host::Impl::update_elements(Host& h, Gauge& g) {
    // Called for the gauge whose routine runs (the panel cycle's case), the
    // gauge and its module are in call already, and stay so between the
    // callbacks, each of which puts back what it found.
    const bool in_call = h.gauge_in_call_ == &g && h.module_in_call_ == g.module;
    for (auto& e : g.elements) {
        const uint32_t type = e.element->element_type;
        if (type != Needle && type != Icon) continue;
        // Needles and icons share the layout of source and value_callback.
        auto* needle = reinterpret_cast<NeedleElement*>(e.element);
        ModuleVar& source = needle->source;
        const ValueCallback callback = needle->value_callback;
        if (source.token != 0) {
            // source_token is 0 until the slot is found.
            if (source.token != e.source_token) e.source_token = source.token, e.source_slot = h.token_slot(source.token);
            source.value = *e.source_slot;
        }
        std::optional<double> result;
        if (callback != nullptr) {
            if (reinterpret_cast<const void*>(callback) != e.checked_callback) [[unlikely]] {
                if (g.module && !g.module->contains(reinterpret_cast<const void*>(callback))) {
                    callback_outside(h, callback);
                    continue;
                }
                e.checked_callback = reinterpret_cast<const void*>(callback);
            }
            // A service reached from module code, so inside the host's scope.
            const uint32_t word = addr(&source);
            const guard::Result r =
                in_call ? call_in_call(h, &g, "value callback", reinterpret_cast<const void*>(callback), &word, 1,
                                       guard::Returns::Double)
                        : guarded_call<true>(h, &g, "value callback", reinterpret_cast<const void*>(callback), &word,
                                             1, guard::Returns::Double);
            if (g.stopped) return;
            if (!r.ok()) continue;
            result = r.st0;
        }
        if (type == Needle) {
            e.value = result ? *result : source.value;
            e.direction = e.direction_cache.direction(needle->nonlinearity, needle->nonlinearity_count,
                                                      needle->header.position, e.value);
        } else if (!result) {
            e.image_index = 0;
            e.image_of_known = false;
        } else if (!e.image_of_known || bits(*result) != e.image_of) {
            const double k = std::nearbyint(*result);
            e.image_index = (k >= 0 && k < static_cast<double>(e.images.size())) ? static_cast<int>(k) : -1;
            e.image_of = bits(*result);
            e.image_of_known = true;
        }
    }
}

namespace {

// Where the look lies on the canvas; for a needle this takes a sine and a
// cosine, so it is left until the look is known to have changed.
void bound(const Gauge& g, DrawnLook& l) {
    if (!l.shown) return;
    l.bounds = l.type == Needle ? render::needle_bounds(*l.image, l.at, l.pivot, l.direction)
                                : render::Rect{l.at.x, l.at.y, l.at.x + l.image->width, l.at.y + l.image->height};
    l.bounds = render::intersect(l.bounds, render::whole(g.canvas));
}

// The bitmap the element shows now, and an icon's image index; null when it
// shows none (hidden, without a bitmap, or a needle without a direction).
inline const render::Bitmap* shown_image(const ElementState& e, int& index) {
    const ElementHeader& el = *e.element;
    index = 0;
    if (el.image_flags & ImageHidden) return nullptr;
    switch (el.element_type) {
        case StaticImage:
            return e.images.empty() ? nullptr : e.images[0];
        case Needle:
            return e.images.empty() || !std::isfinite(e.direction) ? nullptr : e.images[0];
        case Icon:
            index = e.image_index;
            return index >= 0 && static_cast<size_t>(index) < e.images.size() ? e.images[static_cast<size_t>(index)] : nullptr;
    }
    return nullptr;
}

// How the element would be drawn now, its bounds not yet set.
DrawnLook look(const ElementState& e) {
    int index;
    const render::Bitmap* image = shown_image(e, index);
    DrawnLook now;
    if (image == nullptr) return now;
    const ElementHeader& el = *e.element;
    now.shown = true;
    now.type = el.element_type;
    now.image = image;
    if (el.element_type == Needle) {
        now.direction = e.direction;
        now.at = {e.origin.x, e.origin.y};
        now.pivot = {el.offset.x, el.offset.y};
    } else {
        now.image_index = index;
        now.at = {e.origin.x - el.offset.x, e.origin.y - el.offset.y};
    }
    return now;
}

// look(e) == e.drawn without making the look, on every element of every
// cycle: e.drawn is a look that look() made, so a hidden one is all
// defaults, a needle's has image index 0 and an icon's direction 0.
inline bool unchanged(const ElementState& e) {
    int index;
    const render::Bitmap* image = shown_image(e, index);
    const DrawnLook& d = e.drawn;
    if (image == nullptr) return !d.shown;
    const ElementHeader& el = *e.element;
    if (!d.shown || d.image != image || d.type != el.element_type) return false;
    if (el.element_type == Needle)
        return d.direction == e.direction && d.at.x == e.origin.x && d.at.y == e.origin.y && d.pivot.x == el.offset.x &&
               d.pivot.y == el.offset.y;
    return d.image_index == index && d.at.x == e.origin.x - el.offset.x && d.at.y == e.origin.y - el.offset.y;
}

// What the element's look is made from now, of what can change after install.
inline ElementState::LookInputs look_inputs(const ElementState& e) {
    const ElementHeader& el = *e.element;
    return {.image_flags = el.image_flags, .type = el.element_type, .offset = el.offset,
            .direction = bits(e.direction), .image_index = e.image_index};
}

// Whether the element's look is made from what it was made from when it was
// drawn (or last found unchanged): then it is unchanged, without making it.
inline bool same_inputs(const ElementState& e) {
    const ElementHeader& el = *e.element;
    const ElementState::LookInputs& was = e.look_inputs;
    return el.image_flags == was.image_flags && el.element_type == was.type && el.offset.x == was.offset.x &&
           el.offset.y == was.offset.y && e.image_index == was.image_index && bits(e.direction) == was.direction;
}

// Draws the element's look clipped to `clip`.
void paint(render::Canvas& canvas, const DrawnLook& l, render::Rect clip) {
    if (!l.shown || !render::overlaps(l.bounds, clip)) return;
    if (l.type == Needle) draw_needle(canvas, *l.image, l.at, l.pivot, l.direction, clip);
    else draw_image(canvas, *l.image, l.at, l.type == Icon, clip);
}

// How many of the elements, in drawing order, the canvas shows: all of them,
// or those before the needles on top when they are drawn apart.
size_t on_canvas(const Gauge& g) {
    return g.needles_apart ? std::min(g.top_needles, g.elements.size()) : g.elements.size();
}

// Black, then every element over it in drawing order, inside `clip`.
void paint_all(Gauge& g, render::Rect clip) {
    render::fill(g.canvas, clip, render::Rgb{});
    for (size_t i = 0, n = on_canvas(g); i < n; ++i) paint(g.canvas, g.elements[i].drawn, clip);
}

void add_damage(Gauge& g, render::Rect r) {
    if (r.empty()) return;
    if (g.damage.size() < kMaxDamage) {
        g.damage.push_back(r);
        return;
    }
    render::Rect around = r;
    for (const render::Rect& d : g.damage) around = render::unite(around, d);
    g.damage.assign(1, around);
}

// A needle's pixels are dirtied in bands of this many rows, each around the
// turned bitmap within its rows, rather than in one rectangle around it all.
constexpr int kNeedleBand = 16;

// Dirties what an element's look covers, old or new.
void add_covered(Gauge& g, const DrawnLook& l) {
    if (!l.shown) return;
    if (l.type != Needle) return render::add_disjoint(g.dirty, l.bounds);
    g.bands.clear();
    render::needle_bands(*l.image, l.at, l.pivot, l.direction, kNeedleBand, g.bands);
    for (const render::Rect& r : g.bands) add_disjoint(g.dirty, render::intersect(r, render::whole(g.canvas)));
}

// Rows of changed pixels are gathered in bands this tall, each band one
// damage rectangle around what changed in it.
constexpr int kDamageBand = 8;

// Redraws one dirty rectangle and records, band by band, the pixels that
// came out different.
void redraw(Gauge& g, render::Rect r) {
    const size_t width = static_cast<size_t>(r.width());
    // Scratch kept from call to call, never filled for nothing.
    if (g.before.size() < width * static_cast<size_t>(r.height())) g.before.resize(width * static_cast<size_t>(r.height()));
    for (int y = r.y0; y < r.y1; ++y) {
        const render::Rgb* row = &g.canvas.pixels[static_cast<size_t>(y) * g.canvas.width + r.x0];
        std::copy(row, row + width, &g.before[static_cast<size_t>(y - r.y0) * width]);
    }
    paint_all(g, r);
    render::Rect band{};
    for (int y = r.y0; y < r.y1; ++y) {
        if ((y - r.y0) % kDamageBand == 0) add_damage(g, band), band = {};
        const render::Rgb* now = &g.canvas.pixels[static_cast<size_t>(y) * g.canvas.width + r.x0];
        const render::Rgb* was = &g.before[static_cast<size_t>(y - r.y0) * width];
        size_t lo = 0, hi = width;
        while (lo < hi && now[lo] == was[lo]) ++lo;
        if (lo == hi) continue;
        while (now[hi - 1] == was[hi - 1]) --hi;
        band = render::unite(band, {r.x0 + static_cast<int>(lo), y, r.x0 + static_cast<int>(hi), y + 1});
    }
    add_damage(g, band);
}

// Kept out of the cycle's path, so that plot_elements stays lean.
__attribute__((noinline)) void redraw_dirty(Gauge& g) {
    for (const render::Rect& r : g.dirty) redraw(g, r);
    g.dirty.clear();
}

// Every element drawn afresh on the whole canvas.
__attribute__((noinline)) void plot_whole(Gauge& g) {
    ++g.looks_version;
    for (auto& e : g.elements) {
        bound(g, e.drawn = look(e));
        e.look_inputs = look_inputs(e);
    }
    paint_all(g, render::whole(g.canvas));
    g.drawn = true;
    add_damage(g, render::whole(g.canvas));
}

// An element whose look is made from something else now: it may still look
// the same; if not, what it covered and covers now is dirtied.
__attribute__((noinline)) void look_again(Gauge& g, size_t i) {
    ElementState& e = g.elements[i];
    e.look_inputs = look_inputs(e);
    if (unchanged(e)) return;
    ++g.looks_version;
    DrawnLook now = look(e);
    if (i < on_canvas(g)) {
        bound(g, now);
        add_covered(g, e.drawn);
        add_covered(g, now);
    }
    e.drawn = now;
}

}  // namespace

void Host::Impl::plot_elements(Host& h, Gauge& g) {
    if (h.full_redraw_ || !g.drawn) [[unlikely]] return plot_whole(g);
    // g.dirty is empty here: redraw_dirty empties it.
    ElementState* const elements = g.elements.data();
    for (size_t i = 0, n = g.elements.size(); i < n; ++i)
        if (!same_inputs(elements[i])) [[unlikely]] look_again(g, i);
    if (!g.dirty.empty()) [[unlikely]] redraw_dirty(g);
}

render::Canvas Host::full_picture(const Gauge& g, bool every_element) const {
    render::Canvas c;
    c.width = g.canvas.width;
    c.height = g.canvas.height;
    c.pixels.assign(g.canvas.pixels.size(), render::Rgb{});
    for (size_t i = 0, n = every_element ? g.elements.size() : on_canvas(g); i < n; ++i) {
        DrawnLook now = look(g.elements[i]);
        bound(g, now);
        paint(c, now, render::whole(c));
    }
    return c;
}

}  // namespace gh::services
