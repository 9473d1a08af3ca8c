// Helpers shared by the tests: where the built modules are, a host with one
// module loaded and its gauge opened, and the harness of the module tests,
// in which each module gives only its rows: record fields against the
// inventory, and routines against the service calls they must make.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/services/host.h"

namespace gh::test {

// GAUGE_DIR/<name>.gau, e.g. module_path("Corvane").
inline std::string module_path(std::string_view name) {
    return std::string(GAUGE_DIR) + "/" + std::string(name) + ".gau";
}

// Whether every one of the modules is built. The build makes them before any
// test runs, so a missing one is a broken build: assert it, never skip.
inline ::testing::AssertionResult modules_built(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (!std::ifstream(module_path(name))) return ::testing::AssertionFailure() << module_path(name) << " is not built";
    return ::testing::AssertionSuccess();
}

// A host with one module loaded and one gauge opened (not yet installed),
// whose platform session logs every platform call and keeps what was audible.
// When it goes, the module unloads, and every platform object handed to the
// module must have been released exactly once.
// Check `gauge` before use: ASSERT_NE(g.gauge, nullptr) << g.error.
struct LoadedGauge {
    services::Host   host;
    pe::Module*      module = nullptr;
    services::Gauge* gauge = nullptr;
    std::string      error;

    explicit LoadedGauge(std::string_view module_name, std::string_view gauge_name = {}) {
        host.session().set_logging(true);
        host.session().sound().set_capture(true);
        module = host.load(module_path(module_name), error);
        if (module) gauge = host.open_gauge(*module, gauge_name, error);
    }
    ~LoadedGauge() {
        host.unload();
        for (const std::string& problem : host.session().sound().object_problems()) ADD_FAILURE() << problem;
    }
    LoadedGauge(const LoadedGauge&) = delete;
    LoadedGauge& operator=(const LoadedGauge&) = delete;

    platform::Session&    session() { return host.session(); }
    platform::SoundDevice& sound() { return host.session().sound(); }

    // Install, then initialize: the state every panel cycle starts from.
    void start() {
        host.install(*gauge);
        host.initialize(*gauge);
    }
};

// Room for `size` bytes of machine code planted into a module file: the
// slack at the end of .text's file data, past its code. The loader maps a
// section only as far as its VirtualSize, so that grows in `file` to cover
// the room. The RVA of the room; 0, with a test failure, when .text has less.
inline uint32_t text_slack(std::vector<uint8_t>& file, const pe::ImageInfo& info, uint32_t size) {
    const auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &file.at(at), 4); return v; };
    const size_t pe_header = u32(0x3C);
    const size_t table = pe_header + 24 + (file.at(pe_header + 20) | file.at(pe_header + 21) << 8);
    for (size_t i = 0; i < info.sections.size(); ++i) {
        const pe::Section& s = info.sections[i];
        if (s.name != ".text") continue;
        const uint32_t used = (s.virtual_size + 15) & ~15u;
        if (used + size > s.raw_size) break;
        const uint32_t grown = used + size;
        std::memcpy(&file.at(table + 40 * i + 8), &grown, 4);
        return s.virtual_address + used;
    }
    ADD_FAILURE() << "no room for " << size << " bytes in .text";
    return 0;
}

// A record's 32-bit address, as service call arguments carry it.
inline uint32_t addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// What the host keeps for the element drawn from bitmap `resource_id` (an
// icon's image 0), or null.
inline const services::ElementState* element(const services::Gauge& g, uint32_t resource_id) {
    for (const auto& e : g.elements)
        if (e.element->resource_id == resource_id) return &e;
    return nullptr;
}

// The canvas pixel, or black outside it.
inline render::Rgb pixel(const render::Canvas& canvas, int x, int y) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return {};
    return canvas.at(x, y);
}

// The names of the services `host` logged, in order: "InstallElements, ...".
inline std::string call_names(const services::Host& host) {
    std::string out;
    for (const auto& c : host.calls()) out += (out.empty() ? "" : ", ") + c.service;
    return out;
}

// ---------------------------------------------------------------------------
// Records against the inventory.

// One field of a record, or one fact about it (1 for true), and the value
// the inventory gives it.
struct FieldCase {
    const char* label;
    int64_t     actual;
    int64_t     expected;
};

// Every field against its value; each message starts with `prefix` (such as
// "needle G ") and the field's label.
inline void expect_fields(std::initializer_list<FieldCase> fields, std::string_view prefix = {}) {
    for (const FieldCase& k : fields) EXPECT_EQ(k.actual, k.expected) << prefix << k.label;
}

// One point of a needle's calibration table.
struct ScalePoint {
    int32_t x, y;
    double  value;
};

// The table's first points against `points`, reserved fields zero.
inline void expect_scale(const NonlinearityPoint* table, std::initializer_list<ScalePoint> points,
                         std::string_view prefix = {}) {
    int i = 0;
    for (const ScalePoint& want : points) {
        const NonlinearityPoint& p = table[i++];
        EXPECT_TRUE(p.point.x == want.x && p.point.y == want.y && p.value == want.value &&
                    (p.reserved[0] | p.reserved[1]) == 0)
            << prefix << "table point " << i << " is (" << p.point.x << ", " << p.point.y << ") at " << p.value
            << ", reserved " << p.reserved[0] << " " << p.reserved[1] << "; want (" << want.x << ", " << want.y
            << ") at " << want.value;
    }
}

// One mouse rectangle as the inventory gives it; event_id and api_data are
// always zero.
struct RectCase {
    const char* label;
    uint32_t    kind;
    PixBox      box;
    int32_t     cursor;
    uint32_t    help_id, mouse_flags;
    bool        function;  // whether it has a mouse function
};

// The installed rectangle list, entry by entry.
inline void expect_mouse_rects(const MouseRect* rects, std::initializer_list<RectCase> cases) {
    int i = 0;
    for (const RectCase& k : cases) {
        const MouseRect& r = rects[i++];
        EXPECT_EQ(r.kind, k.kind) << "rect " << k.label;
        EXPECT_TRUE(r.box.x == k.box.x && r.box.y == k.box.y && r.box.width == k.box.width &&
                    r.box.height == k.box.height)
            << "rect " << k.label << ": box " << r.box.x << ", " << r.box.y << ", " << r.box.width << ", "
            << r.box.height;
        EXPECT_EQ(r.cursor, k.cursor) << "rect " << k.label;
        EXPECT_EQ(r.help_id, k.help_id) << "rect " << k.label;
        EXPECT_EQ(r.mouse_flags, k.mouse_flags) << "rect " << k.label;
        EXPECT_EQ(r.event_id | r.api_data, 0u) << "rect " << k.label << ": event_id or api_data";
        EXPECT_EQ(r.mouse_function != nullptr, k.function) << "rect " << k.label << ": mouse_function";
    }
}

// ---------------------------------------------------------------------------
// Routines against the service calls they make.

using Args = std::vector<uint32_t>;

// A service call a routine must make: the service, and its arguments unless
// the test cannot know them (left out: any arguments).
struct ExpectedCall {
    std::string         service;
    std::optional<Args> args;
};
using ExpectedCalls = std::vector<ExpectedCall>;

// One routine run, and the calls it must make, exactly and in order.
// `expected` is called after `run`, so it can name what the run set up,
// such as the installed mouse rectangles.
struct RoutineCase {
    const char*                    label;
    std::function<void()>          run;
    std::function<ExpectedCalls()> expected;
};

// Runs the cases in turn on `host`, each from an empty call log.
inline void expect_routine_calls(services::Host& host, std::initializer_list<RoutineCase> cases) {
    for (const RoutineCase& k : cases) {
        host.clear_calls();
        k.run();
        const ExpectedCalls expected = k.expected();
        const std::vector<services::ServiceCall>& calls = host.calls();
        std::string made;
        for (const services::ServiceCall& c : calls) made += "\n  " + c.text;
        EXPECT_EQ(calls.size(), expected.size()) << k.label << " made:" << (made.empty() ? " no call" : made);
        for (size_t i = 0; i < std::min(calls.size(), expected.size()); ++i) {
            EXPECT_EQ(calls[i].service, expected[i].service) << k.label << " call " << i << ": " << calls[i].text;
            if (expected[i].args)
                EXPECT_EQ(calls[i].args, *expected[i].args) << k.label << " call " << i << ": " << calls[i].text;
        }
    }
}

}  // namespace gh::test
