// Mirrow, the stall warning light, driven through the real module: its own
// update routine refreshes token 67 and shows or hides the lamp, and never
// asks the host to evaluate the elements.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gauges/mirrow/geometry.h"
#include "tests/support.h"

namespace gh::test {
namespace {

// Loads the built module into a test host and checks it from three sides: the records it holds
// once loaded, the lamp's flags and the canvas's centre pixel as the stall value changes, and the
// services its routines call. A new gauge is loaded for each test, and for each stall case, so no
// lamp state carries over. Within a step the order is set the token, update, then draw: update
// turns the value into flags, and draw turns the flags into pixels.
constexpr uint32_t kStallToken = 67;
constexpr uint32_t kLampId = 8192;
constexpr uint32_t kLit = 0x00000007;
// kLit with bit 0x40000000 added. The low three bits stay set, so comparing the whole word also
// catches an update that disturbs them.
constexpr uint32_t kDark = 0x40000007;
constexpr int kCentre = mirrow::kLens.x + mirrow::kLens.width / 2;  // the lens's middle pixel, both ways
// kCentre is worked out from x and width but serves as the row too, so a lens with unequal sides
// would put the sampled pixel off its middle.
static_assert(mirrow::kLens.width == mirrow::kLens.height);

// The centre pixel of one of the module's own bitmaps.
render::Rgb bitmap_centre(const pe::Module& module, uint32_t id) {
    const pe::Resource* res = module.find_resource(pe::ResourceKey::number(pe::kResourceTypeBitmap),
                                                   pe::ResourceKey::number(id));
    render::Bitmap bmp;
    std::string error;
    // The null test comes first, so res->data is not read for a missing resource; the message then
    // says "missing" instead of printing an empty decoder error.
    if (res == nullptr || !render::decode_dib(res->data, bmp, error)) {
        // ASSERT macros need a function that returns void, so this records the failure and returns
        // the default colour. If both bitmaps fail, the caller sees equal colours and stops there.
        ADD_FAILURE() << "bitmap " << id << ": " << (res ? error : "missing");
        return {};
    }
    return bmp.at(kCentre, kCentre);
}

TEST(MirrowGauge, RecordsMatchTheInventory) {
    LoadedGauge m("Mirrow");
    ASSERT_NE(m.gauge, nullptr) << m.error;
    const GaugeHeader* header = m.gauge->header;
    // The cast assumes a static image; the table below confirms it by comparing element_type, and
    // does the same for the lamp.
    const auto* background = reinterpret_cast<const StaticImageElement*>(header->element_list[0]);
    ASSERT_NE(background->header.next_list, nullptr) << "the background has no child";
    const auto* lamp = reinterpret_cast<const IconElement*>(background->header.next_list[0]);
    const FailureRecord* failures = lamp->header.failure_list;
    ASSERT_NE(failures, nullptr) << "the lamp has no failure list";
    // Rows hold a label, the value found and the value wanted, with yes-or-no facts written as 1.
    // Joining x and y with | gives 0 only if both are 0, so one row covers a whole point. Nothing
    // has called start() or update yet, so kLit is the state the lamp is loaded with.
    expect_fields({
        {"header version",             header->version, 610},
        {"header name is Mirrow",      std::string(header->gauge_name) == "Mirrow", 1},
        {"header default_size",        header->default_size, 60},
        {"header reserved",            header->reserved, 0},
        {"background type",            background->header.element_type, StaticImage},
        {"background resource",        background->header.resource_id, 4096},
        {"background position",        background->header.position.x | background->header.position.y, 0},
        {"background offset",          background->header.offset.x | background->header.offset.y, 0},
        {"background flags",           background->header.image_flags, 0x3},
        {"background failure_list",    background->header.failure_list == nullptr, 1},
        {"background gauge_header",    background->header.gauge_header == header, 1},
        {"background has one child",   background->header.next_list[1] == nullptr, 1},
        {"lamp type",                  lamp->header.element_type, Icon},
        {"lamp resource",              lamp->header.resource_id, kLampId},
        {"lamp position",              lamp->header.position.x | lamp->header.position.y, 0},
        {"lamp offset",                lamp->header.offset.x | lamp->header.offset.y, 0},
        {"lamp flags",                 lamp->header.image_flags, kLit},
        {"lamp gauge_header",          lamp->header.gauge_header == header, 1},
        {"lamp has no children",       lamp->header.next_list == nullptr, 1},
        {"lamp source token",          lamp->source.token, 0},
        {"lamp has no callback",       lamp->value_callback == nullptr, 1},
        {"lamp icon_count",            lamp->icon_count, 1},
        {"failure 1 key",              failures[0].key, 1},
        {"failure 1 action",           failures[0].action, 2},
        {"failure list ends",          failures[1].key, 0},
    });
}

// The two vectors run in step: flags[i] is read for every index of stall, so flags must be at
// least as long.
struct StallCase {
    const char*           label;
    std::vector<double>   stall;  // token 67 at update 1, 2, ...
    std::vector<uint32_t> flags;  // the lamp's image_flags after each update
};

TEST(MirrowGauge, FollowsStallVariable) {
    // The lamp is lit above zero. 0.5 would go dark if the value were cut to an integer, and -1
    // would light if any nonzero value counted. The two-step cases show that the hiding bit is
    // both set and cleared again.
    const StallCase cases[] = {
        {"0 leaves it dark",                {0.0},      {kDark}},
        {"0.5 lights it",                   {0.5},      {kLit}},
        {"-1 leaves it dark",               {-1.0},     {kDark}},
        {"falls from 1 to 0",               {1.0, 0.0}, {kLit, kDark}},
        {"rises from 0 to 1",               {0.0, 1.0}, {kDark, kLit}},
    };
    for (const auto& c : cases) {
        LoadedGauge m("Mirrow");
        ASSERT_NE(m.gauge, nullptr) << m.error;
        const render::Rgb lit_centre = bitmap_centre(*m.module, kLampId);
        const render::Rgb dark_centre = bitmap_centre(*m.module, 4096);
        // With equal colours the pixel check further down would pass whichever bitmap was showing.
        ASSERT_NE(lit_centre, dark_centre) << "the lit and unlit lamp bitmaps agree at the centre";
        m.start();
        const services::ElementState* lamp = element(*m.gauge, kLampId);
        ASSERT_NE(lamp, nullptr) << c.label << ": lamp not installed";
        // The lamp starts lit, so the cases that expect dark at update 1 pass only if that update
        // really sets the bit.
        EXPECT_EQ(lamp->element->image_flags, kLit) << c.label << ": flags before the first update";
        for (size_t i = 0; i < c.stall.size(); ++i) {
            m.host.set_token(kStallToken, c.stall[i]);
            m.host.update(*m.gauge);
            m.host.draw(*m.gauge);
            EXPECT_EQ(lamp->element->image_flags, c.flags[i])
                << c.label << ": update " << i + 1 << " left flags 0x" << std::hex << lamp->element->image_flags;
            // In "falls from 1 to 0", update 1 wants the lamp bitmap's centre and update 2 the
            // background's, so the second draw has to remove the lamp painted by the first.
            const render::Rgb want = c.flags[i] == kLit ? lit_centre : dark_centre;
            const render::Rgb got = pixel(m.gauge->canvas, kCentre, kCentre);
            EXPECT_EQ(got, want) << c.label << ": update " << i + 1 << " centre pixel (" << int(got.r) << ", "
                                 << int(got.g) << ", " << int(got.b) << ")";
        }
        // gtest evaluates the streamed text only when the check fails, so front() is not called on
        // a run that passes.
        EXPECT_FALSE(m.host.failed()) << c.label << ": " << m.host.errors().front();
    }
}

TEST(MirrowGauge, ServiceCallsOfEachRoutine) {
    LoadedGauge m("Mirrow");
    ASSERT_NE(m.gauge, nullptr) << m.error;
    services::Host& host = m.host;
    services::Gauge& gauge = *m.gauge;
    // Each RefreshVar names a free-standing variable, not the lamp's source.
    auto expect_stall_refreshes = [&] {
        // The call log keeps arguments as plain integers; argument 0 is the address of the
        // variable record, turned back into a pointer here to read its token.
        for (const services::ServiceCall& call : host.calls())
            if (call.service == "RefreshVar")
                EXPECT_EQ(reinterpret_cast<const ModuleVar*>(static_cast<uintptr_t>(call.args.at(0)))->token,
                          kStallToken)
                    << call.text;
    };
    // The rows follow the gauge's life from install to kill, since they share one gauge. The
    // wanted calls come from a lambda, which lets the updates row look into host.calls() before it
    // returns its list.
    expect_routine_calls(host, {
        {"install",    [&] { host.install(gauge); },     [&] { return ExpectedCalls{{"InstallElements"}}; }},
        {"initialize", [&] { host.initialize(gauge); },  [&] { return ExpectedCalls{{"InitializeElements"}}; }},
        {"query",      [&] { host.query(gauge); },       [&] { return ExpectedCalls{{"QueryElements"}}; }},
        {"generate",   [&] { host.generate(gauge, 3); }, [&] { return ExpectedCalls{{"GenerateElements"}}; }},
        {"3 updates",  [&] { for (int i = 0; i < 3; ++i) host.update(gauge); },
         [&] {
             expect_stall_refreshes();
             return ExpectedCalls{{"RefreshVar"}, {"RefreshVar"}, {"RefreshVar"}};
         }},
        {"draw",       [&] { host.draw(gauge); },        [&] { return ExpectedCalls{{"PlotElements"}}; }},
        {"kill",       [&] { host.kill(gauge); },        [&] { return ExpectedCalls{{"KillElements"}}; }},
    });
    EXPECT_FALSE(host.failed()) << host.errors().front();
}

}  // namespace
}  // namespace gh::test
