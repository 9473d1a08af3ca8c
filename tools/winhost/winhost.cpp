// winhost: a minimal Windows panel host that loads gauge modules with the
// system's own loader (LoadLibraryA) and drives one full gauge lifecycle
// through a services table of its own. Run under Wine, it shows that the
// modules load, bind and run outside gaugehost's loader.
//
//   winhost.exe [--rebase] MODULE.gau [MODULE.gau...]
//   winhost.exe --chime fs98|combat Halvex.gau
//
// With --rebase the module's preferred address range is taken first, so the
// loader must apply the module's relocations.
//
// With --chime the host first makes the simulator's main window (FS98's, or
// Combat Flight Simulator's), then runs the DH lamp in real time, 18 cycles a
// second with window messages pumped, lighting and darkening it on a fixed
// schedule, so that the warning chime plays through the system's DirectSound.
//
// Prints "<file>: ok, N service calls" per module and exits 0, or prints one
// error line naming the module and exits non-zero at the first fault.
#include <windows.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "frame/records.h"
#include "frame/services.h"

namespace {

constexpr int kCycles = 50;
// Longest element chain the host follows before calling the tree cyclic.
constexpr int kMaxChain = 16;

// Values handed to value callbacks and written by RefreshVar, one per cycle
// in turn: inside, at the edges of and outside every gauge's range.
constexpr double kProbeValues[] = {
    0.0, 1.0, 2.0, 3.0, 0.0, 40.0, 100.0, 2000.0, 6000.0, 12000.0,
    20000.0, -5.0, 1e9, -1e9, NAN, INFINITY, 0.5, 1.0, 0.0,
};
constexpr int kProbeCount = sizeof(kProbeValues) / sizeof(kProbeValues[0]);

// The chime run: the lamp's schedule, in seconds from the first cycle, and the
// host variables that make the DH lamp dark or lit (token 2 stays 0).
constexpr int kChimeRate = 18;
constexpr uint32_t kLampToken = 73;
constexpr double kLampDark = 50.0;
constexpr double kLampLit = 10.0;
struct LampStep {
    double seconds;
    bool   lit;
};
constexpr LampStep kLampSteps[] = {
    {.seconds = 0.5, .lit = false},
    {.seconds = 2.0, .lit = true},
    {.seconds = 1.0, .lit = false},
    {.seconds = 2.0, .lit = true},
    {.seconds = 1.0, .lit = false},
};

// The simulator's main windows, as the DH lamp looks them up.
struct HostWindow {
    const char* kind;  // command-line name
    const char* window_class;
    const char* title;
};
constexpr HostWindow kHostWindows[] = {
    {.kind = "fs98",   .window_class = "FS98MAIN",  .title = "Microsoft Flight Simulator 98"},
    {.kind = "combat", .window_class = "MSCFSMAIN", .title = "Microsoft Combat Flight Simulator"},
};

// What the host knows about the module it is driving.
struct Session {
    const char*    name;               // file name, for messages
    HMODULE        module;
    GaugeHeader*   header;
    ElementHeader* root;
    uint32_t       calls[kPanelServiceCount];
    uint32_t       total_calls;
    int            cycle;
    uint32_t       expected_phase;
    uint32_t       installed;          // InstallElements minus KillElements
    MouseRect*     rects;              // registered mouse rectangle list
    uint32_t       rect_registrations; // Register minus Unregister
    int32_t*       named_storage;      // storage published by RegisterNamedVar
    char           named_name[64];
    bool           scheduled;          // a chime run: variables follow the lamp schedule
    bool           lamp_lit;           // the schedule's lamp state for this cycle
};

Session session;

// host_data of the root static image points here; InstallMouseRects must be
// handed its address plus 4.
uint32_t mouse_area[4];

[[noreturn]] void fail(const char* format, ...) {
    std::fprintf(stderr, "%s: ", session.name ? session.name : "winhost");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(1);
}

double probe(int cycle) { return kProbeValues[cycle % kProbeCount]; }

// The value the host gives variable `token`: in a chime run the lamp
// schedule's, otherwise the probe of this cycle shifted by `shift`.
double host_value(uint32_t token, int shift) {
    if (!session.scheduled) return probe(session.cycle + shift);
    if (token != kLampToken) return 0.0;
    return session.lamp_lit ? kLampLit : kLampDark;
}

void count(ServiceEntry entry) {
    ++session.calls[entry];
    ++session.total_calls;
}

void expect_root(const char* service, ElementHeader* root) {
    if (root != session.root)
        fail("%s got element %p, want the root %p", service, static_cast<void*>(root), static_cast<void*>(session.root));
}

void expect_rects(const char* service, MouseRect* rects, GaugeHeader* header) {
    if (header != session.header)
        fail("%s got header %p, want %p", service, static_cast<void*>(header), static_cast<void*>(session.header));
    if (rects == nullptr) fail("%s got a null rectangle list", service);
}

// Checks a value callback's result against its element: an icon index in
// -1 .. icon_count - 1, a needle value within its calibration table.
void check_result(const ElementHeader* element, double result, double input) {
    if (element->element_type == Icon) {
        const auto* icon = reinterpret_cast<const IconElement*>(element);
        const bool whole = result == std::floor(result);
        if (!whole || result < -1.0 || result > static_cast<double>(icon->icon_count) - 1.0)
            fail("icon %u callback returned %g for %g, want -1 .. %u", element->resource_id, result, input,
                 icon->icon_count - 1);
        return;
    }
    const auto* needle = reinterpret_cast<const NeedleElement*>(element);
    if (needle->nonlinearity == nullptr || needle->nonlinearity_count == 0)
        fail("needle %u has no calibration table", element->resource_id);
    const double low = needle->nonlinearity[0].value;
    const double high = needle->nonlinearity[needle->nonlinearity_count - 1].value;
    if (!(result >= low && result <= high))
        fail("needle %u callback returned %g for %g, want %g .. %g", element->resource_id, result, input, low, high);
}

// Evaluates every needle and icon of the chain below `root`, as the simulator
// does inside UpdateElements: refresh the source, call the value callback.
void evaluate_chain(ElementHeader* root) {
    ElementHeader* element = root;
    for (int depth = 0; element != nullptr; ++depth) {
        if (depth == kMaxChain) fail("element chain longer than %d elements", kMaxChain);
        const uint32_t type = element->element_type;
        if (type != StaticImage && type != Needle && type != Icon)
            fail("element %u has unknown type %u", element->resource_id, type);
        ModuleVar* source = nullptr;
        ValueCallback callback = nullptr;
        if (type == Needle) {
            auto* needle = reinterpret_cast<NeedleElement*>(element);
            source = &needle->source;
            callback = needle->value_callback;
        } else if (type == Icon) {
            auto* icon = reinterpret_cast<IconElement*>(element);
            source = &icon->source;
            callback = icon->value_callback;
        }
        if (callback != nullptr) {
            const double input = host_value(source->token, depth);
            source->value = input;
            const double result = callback(source);
            check_result(element, result, input);
            if (session.scheduled && type == Icon && result != (session.lamp_lit ? 1.0 : 0.0))
                fail("lamp callback returned %g at cycle %d, want the lamp %s", result, session.cycle,
                     session.lamp_lit ? "lit" : "dark");
        }
        element = element->next_list ? element->next_list[0] : nullptr;
    }
}

// ---------------------------------------------------------------------------
// The panel services. Each records its call and does what a module relies on.

uint32_t GAUGE_API QueryElements(ElementHeader* root) {
    count(QueryElementsEntry);
    expect_root("QueryElements", root);
    return 0;
}

uint32_t GAUGE_API InstallElements(ElementHeader* root, uint32_t resource_handle) {
    count(InstallElementsEntry);
    expect_root("InstallElements", root);
    if (resource_handle != reinterpret_cast<uintptr_t>(session.module))
        fail("InstallElements got resource handle 0x%08x, want the module handle", resource_handle);
    if (root->element_type != StaticImage) fail("root element has type %u, want a static image", root->element_type);
    reinterpret_cast<StaticImageElement*>(root)->host_data = reinterpret_cast<uintptr_t>(mouse_area);
    ++session.installed;
    return 1;
}

uint32_t GAUGE_API InitializeElements(ElementHeader* root) {
    count(InitializeElementsEntry);
    expect_root("InitializeElements", root);
    return 1;
}

uint32_t GAUGE_API UpdateElements(ElementHeader* root) {
    count(UpdateElementsEntry);
    expect_root("UpdateElements", root);
    evaluate_chain(root);
    return 1;
}

uint32_t GAUGE_API GenerateElements(ElementHeader* root, uint32_t phase) {
    count(GenerateElementsEntry);
    expect_root("GenerateElements", root);
    if (phase != session.expected_phase)
        fail("GenerateElements got phase %u, want %u", phase, session.expected_phase);
    return 1;
}

uint32_t GAUGE_API PlotElements(ElementHeader* root) {
    count(PlotElementsEntry);
    expect_root("PlotElements", root);
    return 1;
}

uint32_t GAUGE_API KillElements(ElementHeader* root) {
    count(KillElementsEntry);
    expect_root("KillElements", root);
    if (session.installed == 0) fail("KillElements without InstallElements");
    --session.installed;
    return 1;
}

uint32_t GAUGE_API InstallMouseRects(MouseRect* rects, GaugeHeader* header, uint32_t host_data_plus_4) {
    count(InstallMouseRectsEntry);
    expect_rects("InstallMouseRects", rects, header);
    const uint32_t want = reinterpret_cast<uintptr_t>(mouse_area) + 4;
    if (host_data_plus_4 != want) fail("InstallMouseRects got 0x%08x, want host_data + 4 = 0x%08x", host_data_plus_4, want);
    return 1;
}

uint32_t GAUGE_API RegisterMouseRects(MouseRect* rects, GaugeHeader* header) {
    count(RegisterMouseRectsEntry);
    expect_rects("RegisterMouseRects", rects, header);
    session.rects = rects;
    ++session.rect_registrations;
    return 1;
}

uint32_t GAUGE_API UnregisterMouseRects(MouseRect* rects, GaugeHeader* header) {
    count(UnregisterMouseRectsEntry);
    expect_rects("UnregisterMouseRects", rects, header);
    if (rects != session.rects || session.rect_registrations == 0)
        fail("UnregisterMouseRects of a list that is not registered");
    if (--session.rect_registrations == 0) session.rects = nullptr;
    return 1;
}

uint32_t GAUGE_API RegisterNamedVar(void* storage, uint32_t type, const char* name) {
    count(RegisterNamedVarEntry);
    if (storage == nullptr || name == nullptr) fail("RegisterNamedVar got a null storage or name");
    if (type != kNamedVarInt32) fail("RegisterNamedVar \"%s\" got type %u, want %u", name, type, kNamedVarInt32);
    if (session.named_storage != nullptr) fail("RegisterNamedVar \"%s\" while \"%s\" is registered", name, session.named_name);
    if (std::strlen(name) >= sizeof(session.named_name)) fail("RegisterNamedVar got a name too long");
    session.named_storage = static_cast<int32_t*>(storage);
    std::strcpy(session.named_name, name);
    return 1;
}

uint32_t GAUGE_API BindVar(ModuleVar* var) {
    count(BindVarEntry);
    if (var == nullptr) fail("BindVar got a null variable");
    return 1;
}

uint32_t GAUGE_API RefreshVar(ModuleVar* var) {
    count(RefreshVarEntry);
    if (var == nullptr) fail("RefreshVar got a null variable");
    var->value = host_value(var->token, static_cast<int>(var->token));
    return 1;
}

uint32_t GAUGE_API UnregisterNamedVar(const char* name) {
    count(UnregisterNamedVarEntry);
    if (session.named_storage == nullptr || name == nullptr || std::strcmp(name, session.named_name) != 0)
        fail("UnregisterNamedVar \"%s\" is not registered", name ? name : "(null)");
    session.named_storage = nullptr;
    session.named_name[0] = '\0';
    return 1;
}

// Every entry the modules never use. A stdcall trap cannot know how many
// arguments to pop, so it ends the process instead of returning.
using TrapFn = uint32_t(GAUGE_API*)();

template <unsigned N>
uint32_t GAUGE_API trap() {
    fail("unexpected service %u", N);
}

template <size_t... N>
constexpr std::array<TrapFn, sizeof...(N)> make_traps(std::index_sequence<N...>) {
    return {trap<N>...};
}

constexpr auto kTraps = make_traps(std::make_index_sequence<kPanelServiceCount>());

PanelServices services;

// Every entry of the service list, each checked against its routine type.
void fill_services(PanelServices& table) {
    for (uint32_t n = 0; n < kPanelServiceCount; ++n) table.entry[n] = reinterpret_cast<void*>(kTraps[n]);
#define WINHOST_BIND_SERVICE(name, number, arguments, parameters) \
    table.entry[name##Entry] = reinterpret_cast<void*>(static_cast<name##Fn>(&name));
    GAUGE_PANEL_SERVICES(WINHOST_BIND_SERVICE)
#undef WINHOST_BIND_SERVICE
}

// A fault inside module code ends the run with one line instead of Wine's
// debugger.
LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
    const auto* record = info->ExceptionRecord;
    const auto address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    const auto base = reinterpret_cast<uintptr_t>(session.module);
    fail("crashed with exception 0x%08lx at %p (module offset 0x%x)", record->ExceptionCode,
         record->ExceptionAddress, static_cast<unsigned>(address - base));
}

// Clicks every mouse function of the registered list, as a press would.
void click_all(const MouseRect* rects) {
    for (int i = 0; rects[i].kind != MouseEnd; ++i) {
        if (i == kMaxChain) fail("mouse rectangle list has no MouseEnd within %d entries", kMaxChain);
        if (rects[i].mouse_function == nullptr) continue;
        const uint32_t result = rects[i].mouse_function(0, 0);
        if (result != 0) fail("mouse function of rectangle %d returned %u, want 0", i, result);
    }
}

// The named variable is set to 0, then 1, then a value that changes nothing.
int32_t named_value(int cycle) { return cycle < 20 ? 0 : cycle < 35 ? 1 : 5; }

void run_lifecycle(GaugeHeader* header) {
    const uint32_t handle = reinterpret_cast<uintptr_t>(session.module);
    header->query();
    header->install(handle);
    header->initialize();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        session.cycle = cycle;
        if (session.named_storage != nullptr) *session.named_storage = named_value(cycle);
        if (cycle == 10 && session.rects != nullptr) click_all(session.rects);
        header->update();
        session.expected_phase = 0x100 + static_cast<uint32_t>(cycle);
        header->generate(session.expected_phase);
        header->draw();
    }
    header->kill();
}

// Whether the chime run's schedule has the lamp lit `seconds` after its first
// cycle, and how long the whole schedule lasts.
bool lamp_lit_at(double seconds) {
    double end = 0.0;
    for (const LampStep& step : kLampSteps) {
        end += step.seconds;
        if (seconds < end) return step.lit;
    }
    return false;
}

double schedule_seconds() {
    double total = 0.0;
    for (const LampStep& step : kLampSteps) total += step.seconds;
    return total;
}

// The window calls of the chime run, taken from user32 only when it runs. A
// host that imports user32 from the start has Wine load its DLLs where the
// modules prefer to sit, and the plain runs must find those ranges free.
struct WindowCalls {
    decltype(&RegisterClassA)            register_class;
    decltype(&CreateWindowExA)           create_window;
    decltype(&ShowWindow)                show_window;
    decltype(&FindWindowA)               find_window;
    decltype(&DestroyWindow)             destroy_window;
    decltype(&DefWindowProcA)            default_window_proc;
    decltype(&PeekMessageA)              peek_message;
    decltype(&TranslateMessage)          translate_message;
    decltype(&DispatchMessageA)          dispatch_message;
    decltype(&MsgWaitForMultipleObjects) wait_for_messages;
};

WindowCalls user32;

template <typename Fn>
void resolve(HMODULE library, Fn& call, const char* name) {
    FARPROC address = GetProcAddress(library, name);
    if (address == nullptr) fail("user32 has no %s", name);
    call = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

void load_window_calls() {
    HMODULE library = LoadLibraryA("user32.dll");
    if (library == nullptr) fail("cannot load user32.dll (error %lu)", GetLastError());
    resolve(library, user32.register_class,      "RegisterClassA");
    resolve(library, user32.create_window,       "CreateWindowExA");
    resolve(library, user32.show_window,         "ShowWindow");
    resolve(library, user32.find_window,         "FindWindowA");
    resolve(library, user32.destroy_window,      "DestroyWindow");
    resolve(library, user32.default_window_proc, "DefWindowProcA");
    resolve(library, user32.peek_message,        "PeekMessageA");
    resolve(library, user32.translate_message,   "TranslateMessage");
    resolve(library, user32.dispatch_message,    "DispatchMessageA");
    resolve(library, user32.wait_for_messages,   "MsgWaitForMultipleObjects");
}

int64_t now_ticks() {
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    return ticks.QuadPart;
}

// Dispatches window messages until the performance counter reaches
// `deadline`, sleeping in between but waking for every message that arrives.
void pump_until(int64_t deadline, int64_t frequency) {
    for (;;) {
        MSG message;
        while (user32.peek_message(&message, nullptr, 0, 0, PM_REMOVE)) {
            user32.translate_message(&message);
            user32.dispatch_message(&message);
        }
        const int64_t left = deadline - now_ticks();
        if (left <= 0) return;
        const auto wait_ms = static_cast<DWORD>(left * 1000 / frequency);
        user32.wait_for_messages(0, nullptr, FALSE, wait_ms, QS_ALLINPUT);
    }
}

// The chime run's lifecycle: kChimeRate cycles a second against the clock,
// the host variables following the lamp schedule. Returns the cycle count.
int run_chime(GaugeHeader* header) {
    const int cycles = static_cast<int>(std::lround(schedule_seconds() * kChimeRate));
    LARGE_INTEGER counter_rate;
    QueryPerformanceFrequency(&counter_rate);
    const int64_t frequency = counter_rate.QuadPart;
    const uint32_t handle = reinterpret_cast<uintptr_t>(session.module);
    session.scheduled = true;
    header->query();
    header->install(handle);
    header->initialize();
    const int64_t start = now_ticks();
    int lightings = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        pump_until(start + cycle * frequency / kChimeRate, frequency);
        const bool lit = lamp_lit_at(static_cast<double>(cycle) / kChimeRate);
        if (lit && !session.lamp_lit) ++lightings;
        session.cycle = cycle;
        session.lamp_lit = lit;
        header->update();
        session.expected_phase = 0x100 + static_cast<uint32_t>(cycle);
        header->generate(session.expected_phase);
        header->draw();
    }
    pump_until(start + cycles * frequency / kChimeRate, frequency);
    const double elapsed = static_cast<double>(now_ticks() - start) / static_cast<double>(frequency);
    header->kill();
    std::printf("%s: %d cycles in %.2f s at %d a second, lamp lit %d times\n", session.name, cycles, elapsed,
                kChimeRate, lightings);
    return cycles;
}

// Calls every gauge makes in one lifecycle of `cycles` cycles, whatever its
// own routines do.
void check_call_counts(uint32_t cycles) {
    struct Expected {
        ServiceEntry entry;
        uint32_t     calls;
    };
    const Expected expected[] = {
        {.entry = QueryElementsEntry,      .calls = 1},
        {.entry = InstallElementsEntry,    .calls = 1},
        {.entry = InitializeElementsEntry, .calls = 1},
        {.entry = GenerateElementsEntry,   .calls = cycles},
        {.entry = PlotElementsEntry,       .calls = cycles},
        {.entry = KillElementsEntry,       .calls = 1},
    };
    for (const Expected& e : expected)
        if (session.calls[e.entry] != e.calls)
            fail("%s called %u times in one lifecycle, want %u", service_name(e.entry), session.calls[e.entry],
                 e.calls);
}

const char* base_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Image base and size a module's PE header asks for, read from the file.
bool read_preferred_range(const char* path, uintptr_t& base, uint32_t& size) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS32 nt{};
    const bool ok = std::fread(&dos, sizeof dos, 1, file) == 1 && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                    std::fseek(file, dos.e_lfanew, SEEK_SET) == 0 && std::fread(&nt, sizeof nt, 1, file) == 1 &&
                    nt.Signature == IMAGE_NT_SIGNATURE && nt.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    std::fclose(file);
    if (!ok) return false;
    base = nt.OptionalHeader.ImageBase;
    size = nt.OptionalHeader.SizeOfImage;
    return true;
}

// Reserves the module's preferred range, so that LoadLibraryA must rebase it.
void* occupy_preferred_range(const char* path, uintptr_t& base) {
    uint32_t size = 0;
    if (!read_preferred_range(path, base, size)) fail("cannot read the PE header");
    void* taken = VirtualAlloc(reinterpret_cast<void*>(base), size, MEM_RESERVE, PAGE_NOACCESS);
    if (taken == nullptr) fail("cannot reserve the preferred range 0x%08x (error %lu)", base, GetLastError());
    return taken;
}

// Loads one module, checks its exports and drives it: one probing lifecycle,
// or the chime run when `chime` is set.
void run_module(const char* path, bool rebase, bool chime) {
    session = Session{};
    session.name = base_name(path);

    uintptr_t preferred = 0;
    void* occupied = rebase ? occupy_preferred_range(path, preferred) : nullptr;
    session.module = LoadLibraryA(path);
    if (session.module == nullptr) fail("LoadLibraryA failed with error %lu", GetLastError());
    if (rebase && reinterpret_cast<uintptr_t>(session.module) == preferred)
        fail("loaded at its preferred base 0x%08x although the range was taken", preferred);
    // The plain run is the one at the preferred base: nothing may sit there.
    uint32_t size = 0;
    if (!rebase && !chime && read_preferred_range(path, preferred, size) &&
        reinterpret_cast<uintptr_t>(session.module) != preferred)
        fail("loaded at 0x%08x, not at its preferred base 0x%08x", reinterpret_cast<uintptr_t>(session.module), preferred);

    struct Export {
        const char* name;
        WORD        ordinal;
    };
    constexpr Export kExports[] = {
        {.name = "ImportTable", .ordinal = 1},
        {.name = "Linkage",     .ordinal = 2},
    };
    void* found[2] = {};
    for (int i = 0; i < 2; ++i) {
        void* by_name = reinterpret_cast<void*>(GetProcAddress(session.module, kExports[i].name));
        void* by_ordinal = reinterpret_cast<void*>(GetProcAddress(session.module, MAKEINTRESOURCEA(kExports[i].ordinal)));
        if (by_name == nullptr) fail("export %s not found by name", kExports[i].name);
        if (by_ordinal != by_name)
            fail("export %s is %p by name but %p by ordinal %u", kExports[i].name, by_name, by_ordinal, kExports[i].ordinal);
        found[i] = by_name;
    }
    auto* imports = static_cast<ImportEntry*>(found[0]);
    auto* linkage = static_cast<ModuleLinkage*>(found[1]);

    if (linkage->module_id != kModuleId) fail("Linkage module_id is 0x%x, want 0x%x", linkage->module_id, kModuleId);
    if (imports[0].service_id != kPanelServicesId || imports[0].service_table != nullptr)
        fail("ImportTable entry 0 is {%u, %p}, want {%u, null}", imports[0].service_id, imports[0].service_table,
             kPanelServicesId);
    if (imports[1].service_id != 0 || imports[1].service_table != nullptr) fail("ImportTable entry 1 is not all zero");
    GaugeHeader* header = linkage->gauge_headers[0];
    if (header == nullptr || linkage->gauge_headers[1] != nullptr) fail("Linkage does not list exactly one gauge");
    if (header->version != kGaugeHeaderVersion) fail("gauge header version is %u, want %u", header->version, kGaugeHeaderVersion);
    if (header->element_list == nullptr || header->element_list[0] == nullptr) fail("gauge has no root element");

    session.header = header;
    session.root = header->element_list[0];
    imports[0].service_table = &services;

    uint32_t cycles = kCycles;
    if (chime)
        cycles = static_cast<uint32_t>(run_chime(header));
    else
        run_lifecycle(header);

    if (imports[0].service_table != &services) fail("ImportTable entry 0 changed to %p", imports[0].service_table);
    if (session.installed != 0) fail("elements still installed after kill");
    if (session.rect_registrations != 0) fail("mouse rectangles still registered after kill");
    if (session.named_storage != nullptr) fail("named variable \"%s\" still registered after kill", session.named_name);
    check_call_counts(cycles);

    if (!FreeLibrary(session.module)) fail("FreeLibrary failed with error %lu", GetLastError());
    if (occupied != nullptr) VirtualFree(occupied, 0, MEM_RELEASE);
    if (rebase)
        std::printf("%s: ok, %u service calls, rebased from 0x%08x to 0x%08x\n", session.name, session.total_calls,
                    preferred, reinterpret_cast<uintptr_t>(session.module));
    else
        std::printf("%s: ok, %u service calls\n", session.name, session.total_calls);
    std::fflush(stdout);
}

// Makes the simulator's main window of `kind`, shown, and checks that a
// lookup by class and title finds it.
HWND make_host_window(const HostWindow& kind) {
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = user32.default_window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kind.window_class;
    if (user32.register_class(&window_class) == 0) fail("RegisterClassA %s failed with error %lu", kind.window_class, GetLastError());
    HWND window = user32.create_window(0, kind.window_class, kind.title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                       CW_USEDEFAULT, 640, 480, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) fail("CreateWindowExA %s failed with error %lu", kind.window_class, GetLastError());
    user32.show_window(window, SW_SHOWNORMAL);
    if (user32.find_window(kind.window_class, kind.title) != window) fail("FindWindowA does not find the %s window", kind.window_class);
    std::printf("window %s \"%s\" is %p\n", kind.window_class, kind.title, static_cast<void*>(window));
    return window;
}

const HostWindow* find_host_window(const char* kind) {
    for (const HostWindow& window : kHostWindows)
        if (std::strcmp(window.kind, kind) == 0) return &window;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: winhost [--rebase] MODULE.gau [MODULE.gau...]\n"
        "       winhost --chime fs98|combat MODULE.gau\n";
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(report_crash);
    fill_services(services);
    if (argc > 1 && std::strcmp(argv[1], "--chime") == 0) {
        const HostWindow* kind = argc == 4 ? find_host_window(argv[2]) : nullptr;
        if (kind == nullptr || argv[3][0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        }
        load_window_calls();
        HWND window = make_host_window(*kind);
        run_module(argv[3], false, true);
        user32.destroy_window(window);
        return 0;
    }
    int first = 1;
    const bool rebase = argc > 1 && std::strcmp(argv[1], "--rebase") == 0;
    if (rebase) ++first;
    if (first >= argc || argv[first][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    for (int i = first; i < argc; ++i) run_module(argv[i], rebase, false);
    return 0;
}
