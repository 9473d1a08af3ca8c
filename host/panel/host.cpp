/*
 * Runs gauge modules, which are 32-bit Windows code, inside this process and answers the panel
 * services they call. The caller loads a module, opens a gauge in it and drives the gauge's
 * routines; these call back through the service table, and each service finds its gauge by root or
 * header address in the one active Host. Installing flattens the element tree into a list with
 * bitmaps and a canvas, updating turns variables into needle angles and image numbers, and
 * plotting paints the list in order. Gauge routines, value callbacks and mouse functions run
 * inside a guard, so an unexpected service or a processor fault ends that call with a recorded
 * error.
 */
#include "host/panel/host.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <ucontext.h>

#include "host/panel/draw.h"
#include "host/platform/sound_platform.h"

namespace gh {
namespace {

// Host functions that module code calls: Windows calling convention, and a
// realigned stack since the caller only keeps 4-byte alignment.
#define HOST_SERVICE __attribute__((stdcall, force_align_arg_pointer))

// Service routines receive only the module's arguments, so they reach the host through this
// pointer. The constructor sets it and the destructor clears it, which is why one Host at a time
// is the rule.
Host* g_host = nullptr;

// Bounds that keep a malformed tree from running away.
constexpr size_t kMaxElements = 256;
// Also bounds how many gauge headers open_gauge looks at in one module.
constexpr size_t kMaxChildren = 64;
// The root is at depth 0, so depth 32 is still accepted and 33 is refused.
constexpr size_t kMaxDepth = 32;
constexpr uint32_t kMaxIconImages = 64;
// Checked before the count is multiplied by the size of a point, so that the product cannot wrap
// around in 32 bits.
constexpr uint32_t kMaxTablePoints = 1024;
// Counts every entry of a list, parent ends included. Entries beyond it are not searched, and no
// error is recorded.
constexpr size_t kMaxMouseRects = 256;
// Includes the terminating NUL, so the longest name accepted has 255 characters.
constexpr size_t kMaxName = 256;
// Element positions and offsets beyond this are garbage; it keeps every sum
// of them down the tree, and every pixel sum when drawing, within an int.
constexpr int32_t kMaxElementCoordinate = 1 << 16;

// Every host call into module code runs inside one of these; a trapped
// service jumps back to the innermost one.
struct GuardFrame {
    // Each frame lives on the stack of its run_guarded call, and `prev` leads to the enclosing
    // one. When an update routine calls UpdateElements and that runs a value callback, two frames
    // are linked, and a fault in the callback ends only the callback.
    sigjmp_buf  env;
    GuardFrame* prev;
};
GuardFrame* g_guard = nullptr;
ModuleCallObserver g_observer = nullptr;

// What the fault handler saw, for the message once the guard has unwound.
volatile sig_atomic_t g_fault_signal = 0;
// Written by on_fault just before it jumps and read by run_guarded just after, while
// g_fault_signal is not zero.
uintptr_t g_fault_pc = 0, g_fault_address = 0;

// A processor fault (bad address, bad instruction, division by zero) inside a
// guarded call unwinds to that guard like a trapped service; anywhere else it
// stays fatal, with the default action.
void on_fault(int signal, siginfo_t* info, void* context) {
    if (g_guard == nullptr) {
        // With the handler still in place, returning would run the same instruction into the same
        // fault for ever.
        std::signal(signal, SIG_DFL);
        return;  // the faulting instruction runs again and ends the process
    }
    // A value other than zero tells run_guarded that a fault ended the call. A trapped service
    // leaves it at zero, since it has recorded its own message already.
    g_fault_signal = signal;
    g_fault_pc = static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_EIP]);
    g_fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    // Jumps with 2 where a trapped service jumps with 1; run_guarded tests only for a value other
    // than zero and tells the two apart by g_fault_signal.
    siglongjmp(g_guard->env, 2);
}

// Once per process; an alternate stack, so that a module that overran its
// stack is caught too. SA_NODEFER: the guard does not restore the signal mask.
void install_fault_handler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Static, because the kernel goes on using this memory for the handler long after this
    // function has returned.
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action{};
    action.sa_sigaction = on_fault;
    // SA_SIGINFO passes the fault address and the registers that on_fault reads, and SA_ONSTACK
    // selects the stack registered above. Without SA_NODEFER the signal would stay blocked after
    // the jump out of the handler, and a second fault of that kind would end the process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signal, &action, nullptr);
}

const char* fault_name(int signal) {
    switch (signal) {
        case SIGSEGV: return "a memory access fault";
        case SIGBUS:  return "a bus error";
        case SIGILL:  return "an illegal instruction";
        default:      return "an arithmetic fault";
    }
}

// Declared ahead of its definition because the fault message in run_guarded needs it.
std::string hex(uint32_t v);

// Calls `fn` under a new guard and returns true if it ran to its end, false if it was cut short.
// `frame.prev` is set before sigsetjmp and not changed later, so it can still be relied on after a
// jump back. Both ways out restore the outer guard and tell the observer that the call is over.
__attribute__((noinline)) bool run_guarded(void (*fn)(void*), void* context) {
    GuardFrame frame;
    frame.prev = g_guard;
    g_guard = &frame;
    if (g_observer) g_observer(true);
    // sigsetjmp returns zero when it saves the place and something else when a jump comes back to
    // it. Its second argument of 0 leaves the signal mask out.
    if (sigsetjmp(frame.env, 0) != 0) {
        // The outer guard goes back first: this frame is about to leave the stack, and g_guard
        // must not point at it afterwards.
        g_guard = frame.prev;
        if (g_observer) g_observer(false);
        if (g_fault_signal != 0 && g_host != nullptr)
            g_host->fail(std::string("module code at ") + hex(static_cast<uint32_t>(g_fault_pc)) + " raised " +
                         fault_name(g_fault_signal) + " (address " + hex(static_cast<uint32_t>(g_fault_address)) + ")");
        // Cleared so that a later trapped service is not reported as this fault once more.
        g_fault_signal = 0;
        return false;
    }
    fn(context);
    g_guard = frame.prev;
    if (g_observer) g_observer(false);
    return true;
}

// Turns any callable into the plain function and context pointer that run_guarded takes. The
// lambda captures nothing, so it converts to a function pointer, and `f` outlives the call because
// run_guarded returns before this function does.
template <typename F>
bool guarded(F&& f) {
    return run_guarded([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
}

// Impl::log builds its text from this name, so a service routine that logs needs a case here;
// nullptr is not a valid operand when joining strings. Entries without a case are the trapped
// ones, which record_trap names by number.
constexpr const char* service_name(uint32_t entry) {
    switch (entry) {
        case QueryElementsEntry:        return "QueryElements";
        case InstallElementsEntry:      return "InstallElements";
        case InitializeElementsEntry:   return "InitializeElements";
        case UpdateElementsEntry:       return "UpdateElements";
        case GenerateElementsEntry:     return "GenerateElements";
        case PlotElementsEntry:         return "PlotElements";
        case KillElementsEntry:         return "KillElements";
        case InstallMouseRectsEntry:    return "InstallMouseRects";
        case RegisterMouseRectsEntry:   return "RegisterMouseRects";
        case UnregisterMouseRectsEntry: return "UnregisterMouseRects";
        case RegisterNamedVarEntry:     return "RegisterNamedVar";
        case BindVarEntry:              return "BindVar";
        case RefreshVarEntry:           return "RefreshVar";
        case UnregisterNamedVarEntry:   return "UnregisterNamedVar";
        default:                        return nullptr;
    }
}

// Eight digits with the 0x prefix and the NUL take 11 of the 16 characters, so nothing is cut off.
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Addresses are 32 bits wide in the process that runs these modules, so the cast loses nothing.
// Services and messages pass addresses on in this form.
uint32_t addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The loaded module holding `p`, if any.
const pe::Module* owner(const std::vector<std::unique_ptr<pe::Module>>& modules, const void* p) {
    for (const auto& m : modules)
        if (m->contains(p)) return m.get();
    return nullptr;
}

// A NUL-terminated string, bounded by the module that holds it; records built
// in the host's own memory are trusted up to kMaxName.
std::optional<std::string> read_string(const pe::Module* module, const char* s) {
    // A null pointer, a string that runs out of its module and one without a NUL within kMaxName
    // characters all give nullopt, so a caller never gets a shortened name.
    if (s == nullptr) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < kMaxName; ++i) {
        // Tested for each character before it is read, because the string may start inside the
        // module and run past its end.
        if (module && !module->contains(s + i)) return std::nullopt;
        if (s[i] == '\0') return out;
        out += s[i];
    }
    return std::nullopt;
}

// In 64 bits: a module's box may hold any 32-bit values.
bool box_holds(const PixBox& box, int x, int y) {
    // The left and top edges belong to the box, the right and bottom ones do not: with x = 10 and
    // width = 20 it holds 10 to 29. A width or height of zero or less holds no point.
    return x >= box.x && y >= box.y && x < int64_t{box.x} + box.width && y < int64_t{box.y} + box.height;
}

}  // namespace

// The service routines and the host-side work behind them.
struct Host::Impl {
    static Host& host() { return *g_host; }

    // Service routines call this before doing their work, so a call that then fails is still in
    // the record. The argument at `name_index` is shown as quoted text when `name_arg` can be
    // read, else as an address like the others. Nothing is built while logging is off.
    static void log(uint32_t entry, std::initializer_list<uint32_t> args, const char* name_arg = nullptr,
                    size_t name_index = 0) {
        Host& h = host();
        if (!h.log_calls_) return;
        ServiceCall call;
        call.entry = entry;
        call.service = service_name(entry);
        call.args = args;
        call.text = call.service + "(";
        for (size_t i = 0; i < call.args.size(); ++i) {
            if (i) call.text += ", ";
            if (name_arg && i == name_index) {
                auto s = read_string(owner(h.modules_, name_arg), name_arg);
                call.text += s ? "\"" + *s + "\"" : hex(call.args[i]);
            } else {
                call.text += hex(call.args[i]);
            }
        }
        call.text += ")";
        h.calls_.push_back(std::move(call));
    }

    static std::optional<std::string> name_arg(const char* name) {
        return read_string(owner(host().modules_, name), name);
    }

    // Keeps the address of the module's variable, not its value, so read_named and write_named
    // work on the module's own memory. Registering a name again replaces its address and type.
    static void register_named(const std::string& name, void* storage, uint32_t type) {
        host().named_[name] = {storage, type};
    }
    static void unregister_named(const std::string& name) { host().named_.erase(name); }

    // A variable bound twice is listed once, but its value is read afresh each time.
    static void bind(ModuleVar* var) {
        auto& bound = host().bound_;
        if (std::find(bound.begin(), bound.end(), var) == bound.end()) bound.push_back(var);
        var->value = host().token(var->token);
    }

    // How many arguments the module passed is not known for such an entry, so the text shows a
    // question mark in their place.
    static void record_trap(uint32_t entry) {
        Host& h = host();
        if (!h.log_calls_) return;
        ServiceCall call;
        call.entry = entry;
        call.service = "entry " + std::to_string(entry);
        call.text = call.service + "(?)";
        h.calls_.push_back(std::move(call));
    }

    // Finds the gauge whose tree starts at `root`; of two gauges opened on the same root, the one
    // opened first is found. With no match it records an error under the service's name and
    // returns nullptr, on which the services do nothing more.
    static Gauge* gauge_of_root(const char* service, ElementHeader* root) {
        for (auto& g : host().gauges_)
            if (g->root == root) return g.get();
        host().fail(std::string(service) + ": " + hex(addr(root)) + " is not the root of an open gauge");
        return nullptr;
    }

    static Gauge* gauge_of_header(const char* service, GaugeHeader* header) {
        for (auto& g : host().gauges_)
            if (g->header == header) return g.get();
        host().fail(std::string(service) + ": " + hex(addr(header)) + " is not the header of an open gauge");
        return nullptr;
    }

    // A record the host may read: inside the gauge's module, or anywhere for
    // a gauge built in memory.
    static bool readable(const Gauge& g, const void* p, uint32_t size) {
        return p != nullptr && (g.module == nullptr || g.module->contains(p, size));
    }

    // Looks among the bitmaps handed to provide_bitmap first, then among those decoded earlier,
    // and last in the module's resources. A failure returns nullptr with an error and is not
    // remembered, so the next install tries again.
    static const Bitmap* bitmap(Gauge& g, uint32_t handle, uint32_t id) {
        Host& h = host();
        const auto key = std::make_pair(handle, id);
        if (auto it = h.provided_.find(key); it != h.provided_.end()) return &it->second;
        if (auto it = h.decoded_.find(key); it != h.decoded_.end()) return &it->second;
        const pe::Module* module = pe::find_loaded_module_by_handle(handle);
        // A handle that belongs to no loaded module falls back to the gauge's own. The result is
        // still kept under the handle that was asked for.
        if (module == nullptr) module = g.module;
        if (module == nullptr) {
            h.fail("bitmap " + std::to_string(id) + " not found: no module for handle " + hex(handle));
            return nullptr;
        }
        const pe::Resource* res = module->find_resource(pe::ResourceKey::number(pe::kResourceTypeBitmap),
                                                        pe::ResourceKey::number(id));
        if (res == nullptr) {
            h.fail(module->file_name() + ": bitmap " + std::to_string(id) + " not found");
            return nullptr;
        }
        Bitmap bmp;
        std::string error;
        if (!decode_dib(res->data, bmp, error)) {
            h.fail(module->file_name() + ": bitmap " + std::to_string(id) + ": " + error);
            return nullptr;
        }
        return &h.decoded_.emplace(key, std::move(bmp)).first->second;
    }

    // The size of the full record behind an element header; 0 marks a type the host does not know,
    // and collect refuses the tree.
    static uint32_t record_size(uint32_t type) {
        switch (type) {
            case StaticImage: return sizeof(StaticImageElement);
            case Needle:      return sizeof(NeedleElement);
            case Icon:        return sizeof(IconElement);
            default:          return 0;
        }
    }

    // Collects the tree below `element` in drawing order, checking every
    // record before it is read.
    // `frame` is where the parent's frame lies on the canvas: the drawn top-left
    // of a static image or icon; a needle, whose bitmap turns, passes on its
    // parent's frame.
    static bool collect(Gauge& g, uint32_t handle, ElementHeader* element, PixPoint frame, size_t depth) {
        Host& h = host();
        if (depth > kMaxDepth) return h.fail("element tree is deeper than " + std::to_string(kMaxDepth)), false;
        if (g.elements.size() >= kMaxElements)
            return h.fail("element tree has more than " + std::to_string(kMaxElements) + " elements"), false;
        if (!readable(g, element, sizeof(ElementHeader)))
            return h.fail("element " + hex(addr(element)) + " lies outside the module"), false;
        // The order matters: the header must be readable before its type is read, and the type
        // decides how many bytes the next check must cover.
        const uint32_t size = record_size(element->element_type);
        if (size == 0)
            return h.fail("element " + hex(addr(element)) + " has unknown type " + std::to_string(element->element_type)), false;
        if (!readable(g, element, size))
            return h.fail("element " + hex(addr(element)) + " runs past the module's end"), false;
        // Ends loops in the tree and refuses an element shared by two parents. The search is
        // linear, but kMaxElements keeps the list short.
        for (const auto& e : g.elements)
            if (e.element == element) return h.fail("element " + hex(addr(element)) + " appears twice in its tree"), false;
        for (const PixPoint p : {element->position, element->offset})
            if (p.x < -kMaxElementCoordinate || p.x > kMaxElementCoordinate || p.y < -kMaxElementCoordinate ||
                p.y > kMaxElementCoordinate)
                return h.fail("element " + hex(addr(element)) + " has position or offset (" + std::to_string(p.x) +
                              ", " + std::to_string(p.y) + ") out of range"),
                       false;

        ElementState state;
        state.element = element;
        state.depth = static_cast<int>(depth);
        state.origin = {frame.x + element->position.x, frame.y + element->position.y};
        uint32_t images = 1;
        if (element->element_type == Icon) {
            // Bounded before the loop below, which looks up one bitmap for each image claimed.
            images = reinterpret_cast<IconElement*>(element)->icon_count;
            if (images > kMaxIconImages)
                return h.fail("icon " + hex(addr(element)) + " claims " + std::to_string(images) + " images"), false;
        }
        // The images of an icon are resources spaced kIconImageStride apart. A missing one still
        // adds a nullptr, so that index k stays image k; drawing skips it.
        for (uint32_t k = 0; k < images; ++k)
            state.images.push_back(bitmap(g, handle, element->resource_id + kIconImageStride * k));
        if (element->element_type == Needle) {
            auto* needle = reinterpret_cast<NeedleElement*>(element);
            const uint32_t count = needle->nonlinearity_count;
            // An empty table is allowed. For any other, the count is bounded first and then the
            // whole table must be readable, because needle_direction reads it here and at each
            // update.
            if (count != 0 && (count > kMaxTablePoints ||
                               !readable(g, needle->nonlinearity, count * sizeof(NonlinearityPoint))))
                return h.fail("needle " + hex(addr(element)) + " has an unreadable calibration table"), false;
            // Gives the needle the angle for the value 0, so that it has a direction even if it is
            // drawn before the first update.
            state.direction = needle_direction(needle->nonlinearity, needle->nonlinearity_count, needle->header.position, 0.0);
        }
        // Follows where the bitmap is really drawn. With the parent frame at (0, 0), position
        // (100, 50) and offset (10, 5), the origin is (100, 50), the bitmap and the children's
        // frame start at (90, 45), and a child at (20, 20) gets the origin (110, 65).
        const PixPoint child_frame = element->element_type == Needle
                                         ? frame
                                         : PixPoint{state.origin.x - element->offset.x, state.origin.y - element->offset.y};
        // The parent goes in before its children, so it is painted beneath them. `state` is moved
        // from here, which is why the children's frame is worked out above.
        g.elements.push_back(std::move(state));

        ElementHeader** list = element->next_list;
        if (list == nullptr) return true;
        for (size_t i = 0;; ++i) {
            // Tested before the slot is read, so the closing null must be among the first 64 slots
            // and an element has at most 63 children.
            if (i >= kMaxChildren) return h.fail("element " + hex(addr(element)) + " has too many children"), false;
            if (!readable(g, list + i, 4)) return h.fail("child list " + hex(addr(list)) + " is unreadable"), false;
            if (list[i] == nullptr) return true;
            if (!collect(g, handle, list[i], child_frame, depth + 1)) return false;
        }
    }

    static void install_elements(Gauge& g, uint32_t handle) {
        Host& h = host();
        // Whatever an earlier install left is dropped first, so a failure below leaves the gauge
        // without elements and not installed.
        g.elements.clear();
        g.installed = false;
        if (!readable(g, g.root, sizeof(StaticImageElement)) || g.root->element_type != StaticImage) {
            h.fail("InstallElements: the root " + hex(addr(g.root)) + " is not a static image");
            return;
        }
        if (!collect(g, handle, g.root, {0, 0}, 0)) {
            g.elements.clear();
            return;
        }
        // The module finds the address of the host's block in its own root record.
        // install_mouse_rects later expects that address plus 4 as its third argument.
        reinterpret_cast<StaticImageElement*>(g.root)->host_data = addr(g.host_block);
        const Bitmap* face = g.elements.front().images.front();
        const PixPoint at = g.elements.front().origin;
        // The canvas reaches from (0, 0) to the far corner of the root's bitmap: position 5,
        // offset 2 and a width of 100 give 5 - 2 + 100 = 103. Without a bitmap it is a square of
        // default_size.
        int width = face ? at.x - g.root->offset.x + face->width : static_cast<int>(g.header->default_size);
        int height = face ? at.y - g.root->offset.y + face->height : static_cast<int>(g.header->default_size);
        // Keeps the size usable whatever the module's numbers are: at least one pixel, and at most
        // 4096 each way.
        width = std::clamp(width, 1, 4096);
        height = std::clamp(height, 1, 4096);
        g.canvas.width = width;
        g.canvas.height = height;
        g.canvas.pixels.assign(static_cast<size_t>(width) * height, Rgb{});
        g.installed = true;
    }

    static void update_elements(Gauge& g) {
        Host& h = host();
        for (auto& e : g.elements) {
            const uint32_t type = e.element->element_type;
            if (type != Needle && type != Icon) continue;
            // Needles and icons share the layout of source and value_callback.
            auto* needle = reinterpret_cast<NeedleElement*>(e.element);
            ModuleVar& source = needle->source;
            const ValueCallback callback = needle->value_callback;
            // Token 0 means no simulator variable: the value in the record stays as it is, and the
            // callback sees that.
            if (source.token != 0) source.value = h.token(source.token);
            std::optional<double> result;
            if (callback != nullptr) {
                if (g.module && !g.module->contains(reinterpret_cast<const void*>(callback))) {
                    h.fail("value callback " + hex(addr(reinterpret_cast<const void*>(callback))) + " lies outside the module");
                    continue;
                }
                // The callback runs under its own guard. If it is cut short, the element keeps the
                // angle or image it had, and the loop goes on with the next one.
                result = h.call_value_callback(callback, source);
                if (!result) continue;
            }
            if (type == Needle) {
                // The callback's result takes the place of the source value; without a callback
                // the source value is used directly.
                e.value = result ? *result : source.value;
                e.direction = needle_direction(needle->nonlinearity, needle->nonlinearity_count,
                                               needle->header.position, e.value);
            } else if (!result) {
                // An icon without a callback shows its first image.
                e.image_index = 0;
            } else {
                // Halves go to the even number in the default rounding mode, so 1.5 and 2.5 both
                // give image 2. The range is tested as a double before the cast, because
                // converting a huge value or a NaN to int is undefined; these and negative results
                // give -1, which draws nothing.
                const double k = std::nearbyint(*result);
                e.image_index = (k >= 0 && k < static_cast<double>(e.images.size())) ? static_cast<int>(k) : -1;
            }
        }
    }

    static void plot_elements(Gauge& g) {
        // Each plot starts from an empty canvas, so nothing of the last needle position remains.
        std::fill(g.canvas.pixels.begin(), g.canvas.pixels.end(), Rgb{});
        for (const auto& e : g.elements) {
            const ElementHeader& el = *e.element;
            // Hides this element alone. Its children are entries of their own in the flat list and
            // are still drawn.
            if (el.image_flags & ImageHidden) continue;
            // Images are placed by their top-left pixel, so the offset is subtracted. A needle
            // instead passes its origin and offset separately, since the offset is the pivot it
            // turns about.
            const PixPoint at{e.origin.x - el.offset.x, e.origin.y - el.offset.y};
            switch (el.element_type) {
                case StaticImage:
                    if (e.images[0]) draw_image(g.canvas, *e.images[0], at, false);
                    break;
                case Icon:
                    if (e.image_index >= 0 && e.images[e.image_index])
                        draw_image(g.canvas, *e.images[e.image_index], at, true);
                    break;
                case Needle:
                    if (e.images[0]) draw_needle(g.canvas, *e.images[0], e.origin, el.offset, e.direction);
                    break;
            }
        }
    }

    // The walk of a mouse rectangle list: the innermost entry holding (x, y)
    // and the enclosing parents at that point, outermost first.
    static std::vector<const MouseRect*> hit(const Gauge& g, int x, int y) {
        // `parents` is the stack of parent entries open at the current place in the list, and
        // `best` is the deepest chain found so far.
        std::vector<const MouseRect*> parents, best;
        if (!g.mouse_registered || g.mouse_rects == nullptr) return best;
        const PixBox whole{0, 0, g.canvas.width, g.canvas.height};
        for (size_t i = 0; i < kMaxMouseRects; ++i) {
            const MouseRect* r = g.mouse_rects + i;
            // A list ends at its MouseEnd entry or where the module's memory ends, whichever comes
            // first.
            if (!readable(g, r, sizeof(MouseRect)) || r->kind == MouseEnd) break;
            if (r->kind == MouseEndParent) {
                if (!parents.empty()) parents.pop_back();
                continue;
            }
            const bool zero = r->box.x == 0 && r->box.y == 0 && r->box.width == 0 && r->box.height == 0;
            // A parent whose box is all zeros stands for the whole canvas. A plain entry with such
            // a box holds no point.
            const PixBox box = (r->kind == MouseParent && zero) ? whole : r->box;
            // A longer chain wins, so an entry inside a parent beats the parent. At equal depth
            // the earlier entry stays, because the comparison is strict.
            if (box_holds(box, x, y) && parents.size() + 1 > best.size()) {
                best = parents;
                best.push_back(r);
            }
            // Pushed whether or not its box holds the point, so that the next MouseEndParent
            // removes the right entry.
            if (r->kind == MouseParent) parents.push_back(r);
        }
        return best;
    }
};

// ---------------------------------------------------------------------------
// The service table's entries.

namespace {

using Impl = Host::Impl;

// Only logs the call and checks the root, as initialize_elements and generate_elements do too: the
// tree is read by install_elements, and the host prepares nothing between updating and plotting.
uint32_t HOST_SERVICE query_elements(ElementHeader* root) {
    Impl::log(QueryElementsEntry, {addr(root)});
    Impl::gauge_of_root("QueryElements", root);
    return 0;
}

// The handle decides which module's resources the tree's bitmaps come from.
uint32_t HOST_SERVICE install_elements(ElementHeader* root, uint32_t resource_handle) {
    Impl::log(InstallElementsEntry, {addr(root), resource_handle});
    if (Gauge* g = Impl::gauge_of_root("InstallElements", root)) Impl::install_elements(*g, resource_handle);
    return 0;
}

uint32_t HOST_SERVICE initialize_elements(ElementHeader* root) {
    Impl::log(InitializeElementsEntry, {addr(root)});
    Impl::gauge_of_root("InitializeElements", root);
    return 0;
}

uint32_t HOST_SERVICE update_elements(ElementHeader* root) {
    Impl::log(UpdateElementsEntry, {addr(root)});
    if (Gauge* g = Impl::gauge_of_root("UpdateElements", root)) Impl::update_elements(*g);
    return 0;
}

uint32_t HOST_SERVICE generate_elements(ElementHeader* root, uint32_t phase) {
    Impl::log(GenerateElementsEntry, {addr(root), phase});
    Impl::gauge_of_root("GenerateElements", root);
    return 0;
}

uint32_t HOST_SERVICE plot_elements(ElementHeader* root) {
    Impl::log(PlotElementsEntry, {addr(root)});
    if (Gauge* g = Impl::gauge_of_root("PlotElements", root)) Impl::plot_elements(*g);
    return 0;
}

// Drops the elements but leaves the gauge open, so the module may install the same root again.
uint32_t HOST_SERVICE kill_elements(ElementHeader* root) {
    Impl::log(KillElementsEntry, {addr(root)});
    if (Gauge* g = Impl::gauge_of_root("KillElements", root)) {
        g->elements.clear();
        g->installed = false;
    }
    return 0;
}

// Stores the list without making it active: hit finds nothing until register_mouse_rects has run.
uint32_t HOST_SERVICE install_mouse_rects(MouseRect* rects, GaugeHeader* header, uint32_t third) {
    Impl::log(InstallMouseRectsEntry, {addr(rects), addr(header), third});
    if (Gauge* g = Impl::gauge_of_header("InstallMouseRects", header)) {
        g->mouse_rects = rects;
        g->host_block[1] = addr(rects);
        const uint32_t expected = addr(g->host_block) + 4;
        // The module works this address out from the host_data it was given at install, so it
        // should be that of the block's second word. A difference is recorded as an error, and the
        // rectangles stay stored.
        if (third != expected)
            Impl::host().fail("InstallMouseRects: third argument " + hex(third) + " is not host_data + 4 (" +
                              hex(expected) + ")");
    }
    return 0;
}

uint32_t HOST_SERVICE register_mouse_rects(MouseRect* rects, GaugeHeader* header) {
    Impl::log(RegisterMouseRectsEntry, {addr(rects), addr(header)});
    if (Gauge* g = Impl::gauge_of_header("RegisterMouseRects", header)) {
        // Sets the list again, so clicks work on the list named here even if another one was
        // installed.
        g->mouse_rects = rects;
        g->mouse_registered = true;
    }
    return 0;
}

// Clears the gauge's list whichever `rects` is passed; the argument is only logged.
uint32_t HOST_SERVICE unregister_mouse_rects(MouseRect* rects, GaugeHeader* header) {
    Impl::log(UnregisterMouseRectsEntry, {addr(rects), addr(header)});
    if (Gauge* g = Impl::gauge_of_header("UnregisterMouseRects", header)) {
        g->mouse_rects = nullptr;
        g->mouse_registered = false;
    }
    return 0;
}

// The 2 makes the log show the third argument as text. An unreadable name records an error and
// registers nothing.
uint32_t HOST_SERVICE register_named_var(void* storage, uint32_t type, const char* name) {
    Impl::log(RegisterNamedVarEntry, {addr(storage), type, addr(name)}, name, 2);
    auto text = Impl::name_arg(name);
    if (!text) return Impl::host().fail("RegisterNamedVar: unreadable name at " + hex(addr(name))), 0;
    Impl::register_named(*text, storage, type);
    return 0;
}

// A null pointer is logged and otherwise ignored, here and in refresh_var.
uint32_t HOST_SERVICE bind_var(ModuleVar* var) {
    Impl::log(BindVarEntry, {addr(var)});
    if (var != nullptr) Impl::bind(var);
    return 0;
}

// Reads the current value once and does not look at the list of bound variables, so the variable
// need not have been bound.
uint32_t HOST_SERVICE refresh_var(ModuleVar* var) {
    Impl::log(RefreshVarEntry, {addr(var)});
    if (var != nullptr) var->value = Impl::host().token(var->token);
    return 0;
}

// Erasing a name that is not registered does nothing and records no error.
uint32_t HOST_SERVICE unregister_named_var(const char* name) {
    Impl::log(UnregisterNamedVarEntry, {addr(name)}, name, 0);
    auto text = Impl::name_arg(name);
    if (!text) return Impl::host().fail("UnregisterNamedVar: unreadable name at " + hex(addr(name))), 0;
    Impl::unregister_named(*text);
    return 0;
}

// An entry the modules never use: the call is recorded and the host unwinds
// to the guard around the module code that made it, since it cannot know how
// many arguments to pop.
[[noreturn]] __attribute__((noinline)) void trapped(uint32_t entry) {
    {
        // siglongjmp runs no destructors, so the strings made for the record and the message are
        // confined to this inner block and freed before the jump.
        Impl::record_trap(entry);
        Impl::host().fail("unexpected service " + std::to_string(entry));
    }
    // With no module call to unwind to and no way to return with the stack in order, ending the
    // process is all that is left.
    if (g_guard == nullptr) {
        std::fprintf(stderr, "gaugehost: unexpected service %u outside any module call\n", entry);
        std::abort();
    }
    siglongjmp(g_guard->env, 1);
}

// The module calls through a table slot and passes no entry number, so each slot gets its own
// function with the number built in.
template <uint32_t N>
uint32_t HOST_SERVICE trap() {
    trapped(N);
}

// The numbers run from 0 upwards in order, so slot N receives trap<N>.
template <uint32_t... N>
constexpr PanelServices trap_table(std::integer_sequence<uint32_t, N...>) {
    return PanelServices{{reinterpret_cast<void*>(&trap<N>)...}};
}

// Fills every slot with its trap first and then replaces those the host serves. The casts to void*
// hide the signatures from the compiler: under stdcall the called function pops its arguments, so
// each routine must take exactly the parameters the module pushes, or the caller's stack is left
// wrong.
PanelServices service_table() {
    PanelServices table = trap_table(std::make_integer_sequence<uint32_t, kPanelServiceCount>{});
    table.entry[QueryElementsEntry]        = reinterpret_cast<void*>(&query_elements);
    table.entry[InstallElementsEntry]      = reinterpret_cast<void*>(&install_elements);
    table.entry[InitializeElementsEntry]   = reinterpret_cast<void*>(&initialize_elements);
    table.entry[UpdateElementsEntry]       = reinterpret_cast<void*>(&update_elements);
    table.entry[GenerateElementsEntry]     = reinterpret_cast<void*>(&generate_elements);
    table.entry[PlotElementsEntry]         = reinterpret_cast<void*>(&plot_elements);
    table.entry[KillElementsEntry]         = reinterpret_cast<void*>(&kill_elements);
    table.entry[InstallMouseRectsEntry]    = reinterpret_cast<void*>(&install_mouse_rects);
    table.entry[RegisterMouseRectsEntry]   = reinterpret_cast<void*>(&register_mouse_rects);
    table.entry[UnregisterMouseRectsEntry] = reinterpret_cast<void*>(&unregister_mouse_rects);
    table.entry[RegisterNamedVarEntry]     = reinterpret_cast<void*>(&register_named_var);
    table.entry[BindVarEntry]              = reinterpret_cast<void*>(&bind_var);
    table.entry[RefreshVarEntry]           = reinterpret_cast<void*>(&refresh_var);
    table.entry[UnregisterNamedVarEntry]   = reinterpret_cast<void*>(&unregister_named_var);
    return table;
}

}  // namespace

// The observer hears true on entering module code and false on leaving it, also after a fault or a
// trapped service. nullptr turns it off.
void set_module_call_observer(ModuleCallObserver observer) { g_observer = observer; }

// ---------------------------------------------------------------------------

Host::Host() : services_(service_table()) {
    // A second host would take over g_host, and the gauges of the first would no longer be found
    // by the services they call.
    if (g_host != nullptr) {
        std::fprintf(stderr, "gaugehost: only one panel host may be active at a time\n");
        std::abort();
    }
    g_host = this;
    install_fault_handler();
}

Host::~Host() {
    // Gauges hold pointers into their modules, so they go first. g_host is cleared last and stays
    // valid while both are taken down.
    gauges_.clear();
    modules_.clear();
    g_host = nullptr;
}

Host::Registries Host::registries() const {
    return {.gauges = gauges_.size(), .modules = modules_.size(), .named = named_.size(), .bound = bound_.size(),
            .variables = variables_.size(), .bitmaps = provided_.size() + decoded_.size(), .calls = calls_.size(),
            .errors = errors_.size()};
}

// Only records the message; nothing is thrown, so the caller must still return or carry on by
// itself.
void Host::fail(std::string message) { errors_.push_back(std::move(message)); }

// A variable that has not been set reads as 0.
double Host::token(uint32_t token) const {
    auto it = variables_.find(token);
    return it == variables_.end() ? 0.0 : it->second;
}

bool Host::write_named(std::string_view name, int32_t value) {
    auto it = named_.find(name);
    // Only 32-bit integers with an address can be written. An unknown name, another type and a
    // null address all return false and change nothing.
    if (it == named_.end() || it->second.type != kNamedVarInt32 || it->second.storage == nullptr) return false;
    // Copied byte by byte, as the module's address need not be aligned for an int32_t; read_named
    // does the same.
    std::memcpy(it->second.storage, &value, sizeof value);
    return true;
}

std::optional<int32_t> Host::read_named(std::string_view name) const {
    auto it = named_.find(name);
    if (it == named_.end() || it->second.type != kNamedVarInt32 || it->second.storage == nullptr) return std::nullopt;
    int32_t value;
    std::memcpy(&value, it->second.storage, sizeof value);
    return value;
}

std::vector<std::string> Host::named_variables() const {
    std::vector<std::string> names;
    for (const auto& [name, var] : named_) names.push_back(name);
    return names;
}

pe::Module* Host::load(const std::string& path, std::string& error) {
    // The path is compared as text, so one file under two spellings is not recognised as the same
    // module.
    for (auto& m : modules_)
        if (m->path() == path) return m.get();
    auto module = pe::load_module(path, pe::LoadOptions{}, error);
    if (!module) return nullptr;
    auto* imports = static_cast<ImportEntry*>(module->export_by_name("ImportTable"));
    // The table must lie fully inside the module, because its first entry is written below. On
    // failure the module is released when `module` goes out of scope.
    if (imports == nullptr || !module->contains(imports, sizeof(ImportEntry))) {
        error = module->file_name() + " has no ImportTable export";
        return nullptr;
    }
    // This is how the module finds the services, so it has to be set before one of its gauge
    // routines runs. The module keeps the address of a member, so the host must stay in place as
    // long as the module is used.
    imports[0].service_table = &services_;
    modules_.push_back(std::move(module));
    return modules_.back().get();
}

Gauge* Host::open_gauge(pe::Module& module, std::string_view gauge_name, std::string& error) {
    auto* linkage = static_cast<ModuleLinkage*>(module.export_by_name("Linkage"));
    // Checks only the part before the header array, whose length is not known; each slot is
    // checked in the loop as it is reached.
    if (linkage == nullptr || !module.contains(linkage, offsetof(ModuleLinkage, gauge_headers))) {
        error = module.file_name() + " has no Linkage export";
        return nullptr;
    }
    std::string names;
    for (size_t i = 0; i < kMaxChildren; ++i) {
        GaugeHeader* const* slot = &linkage->gauge_headers[0] + i;
        if (!module.contains(slot, 4)) break;
        GaugeHeader* header = *slot;
        if (header == nullptr) break;
        if (!module.contains(header, sizeof(GaugeHeader))) {
            error = module.file_name() + ": gauge header " + hex(addr(header)) + " lies outside the module";
            return nullptr;
        }
        // Headers are checked as they are passed, so a damaged one ahead of the wanted gauge makes
        // the open fail.
        auto name = read_string(&module, header->gauge_name);
        if (!name) {
            error = module.file_name() + ": gauge header " + hex(addr(header)) + " has an unreadable name";
            return nullptr;
        }
        // An empty `gauge_name` takes the first gauge in the list. Names passed over are collected
        // for the error message.
        if (!gauge_name.empty() && *name != gauge_name) {
            names += (names.empty() ? "" : ", ") + ("\"" + *name + "\"");
            continue;
        }
        // The list's first slot is tested before it is read to find the root; the order of the two
        // conditions keeps that so.
        if (!module.contains(header->element_list, 4) || !module.contains(header->element_list[0], sizeof(ElementHeader))) {
            error = module.file_name() + ": gauge \"" + *name + "\" has no usable root element";
            return nullptr;
        }
        auto g = std::make_unique<Gauge>();
        g->module = &module;
        g->header = header;
        g->resource_handle = module.base();
        g->root = header->element_list[0];
        gauges_.push_back(std::move(g));
        return gauges_.back().get();
    }
    error = gauge_name.empty() ? module.file_name() + " lists no gauge"
                               : module.file_name() + " has no gauge named \"" + std::string(gauge_name) + "\"" +
                                     (names.empty() ? "" : " (it has " + names + ")");
    return nullptr;
}

// For a gauge built in the host's own memory. `module` stays null, which switches off the checks
// that addresses lie in a module, and the caller must keep `header` alive as long as the gauge. A
// null root is accepted here and refused by InstallElements.
Gauge* Host::open_gauge(GaugeHeader& header, uint32_t resource_handle) {
    auto g = std::make_unique<Gauge>();
    g->header = &header;
    g->resource_handle = resource_handle;
    g->root = header.element_list ? header.element_list[0] : nullptr;
    gauges_.push_back(std::move(g));
    return gauges_.back().get();
}

// Takes precedence over a module's resource with the same handle and number. Elements look up
// their bitmaps during install, so a new bitmap has to be provided before that.
void Host::provide_bitmap(uint32_t resource_handle, uint32_t id, Bitmap bitmap) {
    provided_[{resource_handle, id}] = std::move(bitmap);
}

// Calls one of the gauge's routines through the guard, after checking that
// the routine lies in the gauge's module.
template <typename Routine, typename... Args>
static void call_routine(Host& h, Gauge& g, const char* what, Routine routine, Args... args) {
    // A missing routine counts as an error even for a gauge built in memory.
    if (routine == nullptr || (g.module && !g.module->contains(reinterpret_cast<const void*>(routine)))) {
        h.fail(std::string("gauge routine ") + what + " is not in the module");
        return;
    }
    // The guard's result is dropped: a routine that was cut short shows only in the recorded
    // errors, and the caller goes on.
    guarded([&] { routine(args...); });
}

// These wrappers do not enforce an order. The install routine has to bring about InstallElements
// before updates and plots have any elements to work on, and after KillElements they have none
// again.
void Host::query(Gauge& g) { call_routine(*this, g, "query", g.header->query); }
void Host::install(Gauge& g) { call_routine(*this, g, "install", g.header->install, g.resource_handle); }
void Host::initialize(Gauge& g) { call_routine(*this, g, "initialize", g.header->initialize); }
void Host::update(Gauge& g) { call_routine(*this, g, "update", g.header->update); }
void Host::generate(Gauge& g, uint32_t phase) { call_routine(*this, g, "generate", g.header->generate, phase); }
void Host::draw(Gauge& g) { call_routine(*this, g, "draw", g.header->draw); }
void Host::kill(Gauge& g) { call_routine(*this, g, "kill", g.header->kill); }

// Updates before drawing, so that the canvas shows this cycle's values. A step that is cut short
// does not stop the next ones, and the cycle is counted all the same.
void Host::run_cycle(Gauge& g) {
    update(g);
    generate(g, 0);
    draw(g);
    ++cycle_;
    // Whatever the cycle started plays on until the next one begins.
    platform::advance_sound_clock(cycle_);
}

// The callback receives the address of the module's own record, whose value update_elements has
// just refreshed. `result` is used only if the callback returned, so a fault cannot pass for a
// value of 0.
std::optional<double> Host::call_value_callback(ValueCallback callback, ModuleVar& source) {
    double result = 0.0;
    if (!guarded([&] { result = callback(&source); })) return std::nullopt;
    return result;
}

bool Host::click(Gauge& g, int x, int y, uint32_t event) {
    // Only the innermost entry is asked. If it has no function or does not want this event, its
    // parents are not tried and the click returns false.
    const auto chain = Impl::hit(g, x, y);
    if (chain.empty()) return false;
    const MouseRect& r = *chain.back();
    if (r.mouse_function == nullptr || (r.mouse_flags & event) == 0) return false;
    if (g.module && !g.module->contains(reinterpret_cast<const void*>(r.mouse_function))) {
        fail("mouse function " + hex(addr(reinterpret_cast<const void*>(r.mouse_function))) + " is not in the module");
        return false;
    }
    // Packs the point into one word, x in the low half and y in the high half: (100, 50) becomes
    // 0x00320064.
    const uint32_t where = (static_cast<uint32_t>(x) & 0xFFFF) | static_cast<uint32_t>(y) << 16;
    const MouseFunction fn = r.mouse_function;
    // True means that the function ran to its end, not that it changed anything.
    return guarded([&] { fn(where, event); });
}

std::optional<Host::Hover> Host::hover(const Gauge& g, int x, int y) const {
    const auto chain = Impl::hit(g, x, y);
    if (chain.empty()) return std::nullopt;
    Hover h;
    // Runs from the outermost parent inwards, so inner settings replace outer ones, the cursor and
    // the help number each on its own. A parent with help 7 around an entry that sets only a
    // cursor gives that cursor together with help 7.
    for (const MouseRect* r : chain) {
        if (r->cursor != kNoCursor) h.cursor = r->cursor;
        if (r->help_id != 0) h.help_id = r->help_id;
    }
    return h;
}

}  // namespace gh
