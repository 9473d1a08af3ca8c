// Mouse handling: the walk of a gauge's registered rectangle list, clicks
// that call a rectangle's mouse function, and the cursor and help id a
// pointer would show.
#include "host/services/internal.h"

namespace gh::services {
namespace {

// In 64 bits: a module's box may hold any 32-bit values.
bool box_holds(const PixBox& box, int x, int y) {
    // Left and top edges are inside, right and bottom are not: x 10 with width 5 holds 10 to 14,
    // and a zero or negative size holds nothing.
    return x >= box.x && y >= box.y && x < int64_t{box.x} + box.width && y < int64_t{box.y} + box.height;
}

}  // namespace

// Walks the flat list once, keeping the parents still open as a stack; the result is empty when
// nothing is hit.
std::vector<const MouseRect*> Host::Impl::hit(const Gauge& g, int x, int y) {
    std::vector<const MouseRect*> parents, best;
    if (!g.mouse_registered || g.mouse_rects == nullptr) return best;
    const PixBox whole{0, 0, g.canvas.width, g.canvas.height};
    for (size_t i = 0; i < kMaxMouseRects; ++i) {
        const MouseRect* r = g.mouse_rects + i;
        // The readable check must come first, since the list ends only where its own records say
        // so.
        if (!readable(g, r, sizeof(MouseRect)) || r->kind == MouseEnd) break;
        if (r->kind == MouseEndParent) {
            if (!parents.empty()) parents.pop_back();
            continue;
        }
        const bool zero = r->box.x == 0 && r->box.y == 0 && r->box.width == 0 && r->box.height == 0;
        // An all-zero box means the whole canvas for a parent only; on another kind it holds no
        // point.
        const PixBox box = (r->kind == MouseParent && zero) ? whole : r->box;
        // Only a deeper hit replaces the best: a child of one parent (2 > 1) beats that parent,
        // while of two overlapping siblings (1 > 1 fails) the first listed stays.
        if (box_holds(box, x, y) && parents.size() + 1 > best.size()) {
            best = parents;
            best.push_back(r);
        }
        if (r->kind == MouseParent) parents.push_back(r);
    }
    return best;
}

bool Host::click(Gauge& g, int x, int y, uint32_t event) {
    const auto chain = Impl::hit(g, x, y);
    if (chain.empty()) return false;
    const MouseRect& r = *chain.back();
    if (r.mouse_function == nullptr || (r.mouse_flags & event) == 0) return false;
    if (g.module && !g.module->contains(reinterpret_cast<const void*>(r.mouse_function))) {
        fail("mouse function " + base::hex(addr(reinterpret_cast<const void*>(r.mouse_function)), 8) + " is not in the module");
        return false;
    }
    // Packs x into the low word and y into the high: (5, 10) gives 0x000A0005. The mask keeps a
    // negative x from overwriting y.
    const uint32_t where = (static_cast<uint32_t>(x) & 0xFFFF) | static_cast<uint32_t>(y) << 16;
    if (g.stopped) return false;
    return call_module(*this, &g, "mouse function", reinterpret_cast<const void*>(r.mouse_function), {where, event}).ok();
}

std::optional<Host::Hover> Host::hover(const Gauge& g, int x, int y) const {
    const auto chain = Impl::hit(g, x, y);
    if (chain.empty()) return std::nullopt;
    Hover h;
    // The chain runs outermost first, so inner values override and unset ones inherit, cursor and
    // help id separately.
    for (const MouseRect* r : chain) {
        if (r->cursor != kNoCursor) h.cursor = r->cursor;
        if (r->help_id != 0) h.help_id = r->help_id;
    }
    const MouseRect& inner = *chain.back();
    const bool whole = inner.kind == MouseParent && inner.box.x == 0 && inner.box.y == 0 && inner.box.width == 0 &&
                       inner.box.height == 0;
    h.box = whole ? PixBox{0, 0, g.canvas.width, g.canvas.height} : inner.box;
    return h;
}

}  // namespace gh::services
