// The real Halvex.gau in the host: the lamp quantity and its boundary, when
// the warning sound is started and silenced, the variables it binds and
// refreshes, what the capture holds, and gaugehost's sound options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "sound_support.h"

namespace gh::test {
namespace {

using Names = std::vector<std::string>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLit = 10.0;   // V73 with V2 = 0: Q = 8
constexpr double kDark = 50.0;  // Q = 48

// Objects are numbered in order of creation: initialize makes the device (#1), then the STOP
// buffer (#2), then the primary buffer (#3). Volume 0 is full volume, position 0 rewinds the
// sound, and the final 0x0 passes no looping flag, so one Play runs through the samples once.
const Names kStart = {"IDirectSoundBuffer::SetVolume(#2, 0) = 0x0",
                      "IDirectSoundBuffer::SetCurrentPosition(#2, 0) = 0x0",
                      "IDirectSoundBuffer::Play(#2, 0, 0, 0x0) = 0x0"};
// Silencing only turns the volume down to DirectSound's minimum of -10000, which is -100 dB. No
// Stop call is expected, so the buffer plays on unheard and the next start has to rewind it.
const Names kSilence = {"IDirectSoundBuffer::SetVolume(#2, -10000) = 0x0"};
// Expected when the lamp stays lit after its sound has started, and in every cycle without a sound
// device.
const Names kNothing = {};

// Holds no shared state: the tests load their own gauge, because the module keeps its
// sound-started flag across a kill.
class HalvexWarning : public ::testing::Test {};

// The cast is right only while the root's first child is an Icon element; RecordsMatchTheInventory
// checks that type on the header's records. There is no null check, so a root without children
// must not be passed.
IconElement* lamp_icon(services::Gauge& gauge) { return reinterpret_cast<IconElement*>(gauge.root->next_list[0]); }

// Calls the lamp callback directly instead of running a panel cycle, so the returned value and the
// logged calls belong to the callback alone.
TEST_F(HalvexWarning, QuantityBelowThirtyLightsTheLampAndStartsTheSound) {
    struct Case {
        const char* label;
        double      v73, v2;
        double      want;
        Names       calls;
    };
    // The boundary is exclusive: 40 - 2048/256 - 2 = 30 is dark, while 40 - 2049/256 - 2 =
    // 29.99609375 is lit. A comparison with NaN is false, so the two NaN rows pin down that the
    // lamp is dark only when Q really is 30 or more.
    const Case cases[] = {
        {"Q = 30.0 is dark",          40.0, 2048.0, 0.0, kSilence},
        {"Q = 29.99609375 is lit",    40.0, 2049.0, 1.0, kStart},
        {"V73 not a number is lit",   kNaN, 0.0,    1.0, kStart},
        {"V2 not a number is lit",    40.0, kNaN,   1.0, kStart},
        {"far below is lit",          -1e9, 0.0,    1.0, kStart},
        {"infinity is dark",          std::numeric_limits<double>::infinity(), 0.0, 0.0, kSilence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // Loaded anew for each case. With one gauge for the whole table, the second of two lit
            // cases in a row would find the sound already started and make no calls.
            LoadedGauge g("Halvex");
            ASSERT_NE(g.gauge, nullptr) << g.error;
            g.start();
            // V2 is set as a host token because the callback refreshes that variable itself. V73
            // is the lamp's own source value, so it is written straight into the record below; no
            // cycle runs here to fill it.
            g.host.set_token(2, c.v2);
            IconElement* lamp = lamp_icon(*g.gauge);
            lamp->source.value = c.v73;
            // The log already holds the calls made by start. Remembering its length lets
            // sound_calls look only at what the callback adds.
            const size_t mark = g.session().log().size();
            // An empty result means the callback trapped, so it has to be ruled out before the
            // value is read.
            const auto result = g.host.call_value_callback(lamp->value_callback, lamp->source);
            ASSERT_TRUE(result.has_value()) << "the DH lamp callback trapped";
            EXPECT_EQ(*result, c.want) << "DH lamp callback returned " << *result;
            EXPECT_EQ(sound_calls(g.session(), mark), c.calls) << "the callback made:" << joined(sound_calls(g.session(), mark));
            g.host.kill(*g.gauge);
        }
    }
}

// Per panel cycle: the lamp image and the sound calls of the lamp callback,
// with a sound device and without one.
TEST_F(HalvexWarning, StartsTheSoundOnceEachTimeTheLampLights) {
    // The three vectors run in parallel, with one entry per cycle. They must have equal length,
    // since the loop takes its count from v73 and indexes the other two with it.
    struct Case {
        const char*         label;
        std::vector<double> v73;
        std::vector<int>    images;
        std::vector<Names>  calls;
    };
    // Lit and dark are not symmetric. A lit run makes its calls in the first cycle only, while a
    // dark run repeats the SetVolume call in every cycle. In "lit, dark, lit" the dark cycle also
    // clears the started flag, which is why the third cycle gives kStart again.
    const Case cases[] = {
        {"first call lit, then a lit run", {kLit, kLit, kLit, kLit},  {1, 1, 1, 1}, {kStart, kNothing, kNothing, kNothing}},
        {"dark run",                       {kDark, kDark, kDark},     {0, 0, 0},    {kSilence, kSilence, kSilence}},
        {"lit, dark, lit",                 {kLit, kDark, kLit},       {1, 0, 1},    {kStart, kSilence, kStart}},
        {"dark, then lit",                 {kDark, kLit, kLit},       {0, 1, 1},    {kSilence, kStart, kNothing}},
    };
    for (const bool with_device : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (with_device ? "" : ", no sound device"));
            {
                LoadedGauge g("Halvex");
                ASSERT_NE(g.gauge, nullptr) << g.error;
                // Must come before start, because initialize creates the device there. The fault
                // stays on for the whole case.
                g.sound().set_faults({.create_device = !with_device});
                g.start();
                for (size_t i = 0; i < c.v73.size(); ++i) {
                    g.host.set_token(73, c.v73[i]);
                    const size_t mark = g.session().log().size();
                    g.host.run_cycle(*g.gauge);
                    EXPECT_EQ(lamp_image(*g.gauge), c.images[i]) << "lamp image in cycle " << i;
                    // Without a device the images must stay the same, but the callback may make no
                    // sound call at all, not even the silencing one.
                    EXPECT_EQ(sound_calls(g.session(), mark), with_device ? c.calls[i] : kNothing)
                        << "cycle " << i << " made:" << joined(sound_calls(g.session(), mark));
                }
                g.host.kill(*g.gauge);
                // The streamed message is evaluated only when the check fails, so front() is not
                // called on an empty error list.
                EXPECT_FALSE(g.host.failed()) << g.host.errors().front();
            }
        }
    }
}

// The sound-started flag outlives kill and initialize: a gauge restarted
// while lit stays silent until its lamp has been dark once.
TEST_F(HalvexWarning, RestartWhileLitStaysSilentUntilDark) {
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    g.start();
    g.host.set_token(73, kLit);
    g.host.run_cycle(*g.gauge);
    g.host.kill(*g.gauge);
    g.start();
    size_t mark = g.session().log().size();
    // Token 73 still holds kLit from before the kill. A dark cycle would have logged a SetVolume
    // call, so an empty list here shows both that the lamp is lit and that the flag survived.
    g.host.run_cycle(*g.gauge);
    EXPECT_EQ(sound_calls(g.session(), mark), kNothing) << "the first lit call after a restart made:" << joined(sound_calls(g.session(), mark));
    // This dark cycle clears the flag. Its own SetVolume call is left out of the comparison
    // because the mark is taken again after it.
    g.host.set_token(73, kDark);
    g.host.run_cycle(*g.gauge);
    g.host.set_token(73, kLit);
    mark = g.session().log().size();
    g.host.run_cycle(*g.gauge);
    // The second initialize opened a new device (#4) and buffer (#5).
    const Names restart = {"IDirectSoundBuffer::SetVolume(#5, 0) = 0x0",
                           "IDirectSoundBuffer::SetCurrentPosition(#5, 0) = 0x0",
                           "IDirectSoundBuffer::Play(#5, 0, 0, 0x0) = 0x0"};
    EXPECT_EQ(sound_calls(g.session(), mark), restart) << "the lit call after a dark one made:" << joined(sound_calls(g.session(), mark));
    g.host.kill(*g.gauge);
}

// The recorded argument is the variable's address as an integer, and the token is read through it
// now, not at the time of the call. The module must therefore still be loaded, and the call must
// have a ModuleVar as its first argument; at() throws if there are no arguments.
uint32_t token_of(const services::ServiceCall& call) { return reinterpret_cast<const ModuleVar*>(call.args.at(0))->token; }

TEST_F(HalvexWarning, BindsFourVariablesAndRefreshesTwoOnEveryCall) {
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    // Install makes service calls of its own, so the record is cleared after it to leave only
    // those of initialize.
    g.host.install(*g.gauge);
    g.host.clear_calls();
    g.host.initialize(*g.gauge);
    // BindVar calls are listed with their token and other services by name alone, so one
    // comparison checks the set and the order. Token 73 is not in it: that is the lamp's source
    // variable, for which initialize makes no BindVar call.
    std::vector<std::string> got;
    for (const services::ServiceCall& call : g.host.calls())
        got.push_back(call.service == "BindVar" ? "BindVar " + std::to_string(token_of(call)) : call.service);
    EXPECT_EQ(got, (Names{"BindVar 1", "BindVar 333", "BindVar 335", "BindVar 2", "InitializeElements"}))
        << "initialize made:" << joined(got);

    g.host.clear_calls();
    g.host.run_cycle(*g.gauge);
    got.clear();
    // Other services called during the cycle are ignored here. Tokens 1 and 333 are bound but not
    // expected to be refreshed.
    for (const services::ServiceCall& call : g.host.calls())
        if (call.service == "RefreshVar") got.push_back("RefreshVar " + std::to_string(token_of(call)));
    EXPECT_EQ(got, (Names{"RefreshVar 2", "RefreshVar 335"})) << "one cycle made:" << joined(got);
    g.host.kill(*g.gauge);
}

TEST_F(HalvexWarning, RecordsMatchTheInventory) {
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    const GaugeHeader* header = g.gauge->header;
    // Elements are reached through their common header and cast to the full record. The type rows
    // in the table below confirm that both casts were right.
    const auto* background = reinterpret_cast<const StaticImageElement*>(header->element_list[0]);
    ASSERT_NE(background->header.next_list, nullptr) << "the background has no child";
    const auto* lamp = reinterpret_cast<const IconElement*>(background->header.next_list[0]);
    const FailureRecord* failures = background->header.failure_list;
    ASSERT_NE(failures, nullptr) << "the background has no failure list";
    // Rows compare numbers, so pointer and string checks are turned into a bool and compared with
    // 1. OR-ing x and y gives 0 only when both are 0, which lets one row cover a coordinate pair.
    expect_fields({
        {"header version",              header->version, 610},
        {"header name is Halvex",       std::string(header->gauge_name) == "Halvex", 1},
        {"header default_size",         header->default_size, 150},
        {"header reserved",             header->reserved, 0},
        {"element list ends after root", header->element_list[1] == nullptr, 1},
        {"background type",             background->header.element_type, StaticImage},
        {"background resource",         background->header.resource_id, 4096},
        {"background position",         background->header.position.x | background->header.position.y, 0},
        {"background offset",           background->header.offset.x | background->header.offset.y, 0},
        {"background flags",            background->header.image_flags, 0x3},
        {"background gauge_header",     background->header.gauge_header == header, 1},
        {"background has one child",    background->header.next_list[1] == nullptr, 1},
        {"failure list is its end alone", failures[0].key, 0},
        {"lamp type",                   lamp->header.element_type, Icon},
        {"lamp resource",               lamp->header.resource_id, 8192},
        {"lamp position",               lamp->header.position.x | lamp->header.position.y, 0},
        {"lamp offset",                 lamp->header.offset.x | lamp->header.offset.y, 0},
        {"lamp flags",                  lamp->header.image_flags, 0x7},
        {"lamp gauge_header",           lamp->header.gauge_header == header, 1},
        {"lamp has no children",        lamp->header.next_list == nullptr, 1},
        {"lamp shares the failures",    lamp->header.failure_list == failures, 1},
        {"lamp source token",           lamp->source.token, 73},
        {"lamp callback in module",     g.module->contains(reinterpret_cast<void*>(lamp->value_callback)), 1},
        {"lamp icon_count",             lamp->icon_count, 2},
    });

    // The rectangle list is not reachable from the header; the gauge gets it when install hands it
    // over, so this has to run before mouse_rects is read.
    g.host.install(*g.gauge);
    const MouseRect* rects = g.gauge->mouse_rects;
    ASSERT_NE(rects, nullptr) << "install handed over no mouse rectangles";
    expect_mouse_rects(rects, {
        {"1: whole gauge", MouseParent,    {0, 0, 0, 0}, kNoCursor, 0, 0, false},
        {"2: end parent",  MouseEndParent, {0, 0, 0, 0}, kNoCursor, 0, 0, false},
        {"3: end",         MouseEnd,       {0, 0, 0, 0}, kNoCursor, 0, 0, false},
    });
    g.host.kill(*g.gauge);
}

TEST_F(HalvexWarning, RoutinesMakeExactlyTheirServiceCalls) {
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    services::Host& host = g.host;
    services::Gauge& gauge = *g.gauge;
    auto* root = reinterpret_cast<StaticImageElement*>(gauge.header->element_list[0]);
    const uint32_t bg = addr(root), hdr = addr(gauge.header);
    // Unknown until install has run. The install row fills it in while building its expected
    // calls, and the kill row uses it later, so install must stay ahead of kill in the table.
    uint32_t rects = 0;
    // Expected calls are given as lambdas because some arguments, such as the rectangles' address
    // and host_data, are read from the gauge after the routine has run.
    expect_routine_calls(host, {
        {"install", [&] { host.install(gauge); },
         [&] {
             rects = addr(gauge.mouse_rects);
             return ExpectedCalls{{"InstallElements",    Args{bg, g.module->base()}},
                                  {"InstallMouseRects",  Args{rects, hdr, root->host_data + 4}},
                                  {"RegisterMouseRects", Args{rects, hdr}}};
         }},
        {"query",    [&] { host.query(gauge); },       [&] { return ExpectedCalls{{"QueryElements", Args{bg}}}; }},
        {"generate", [&] { host.generate(gauge, 2); }, [&] { return ExpectedCalls{{"GenerateElements", Args{bg, 2}}}; }},
        {"draw",     [&] { host.draw(gauge); },        [&] { return ExpectedCalls{{"PlotElements", Args{bg}}}; }},
        {"kill",     [&] { host.kill(gauge); },
         [&] { return ExpectedCalls{{"UnregisterMouseRects", Args{rects, hdr}}, {"KillElements", Args{bg}}}; }},
    });
    EXPECT_FALSE(host.failed()) << host.errors().front();
}

// Platform log length at each call of the one panel service a test wraps.
std::vector<size_t> g_log_at_service;
// The wrapper goes into the service table as a plain function pointer and cannot capture anything,
// so what it needs is kept in globals. This one holds the real service and must be set before the
// wrapper is installed.
void* g_wrapped_service = nullptr;
// Points into the LoadedGauge of the running test and is usable only while that gauge lives.
const platform::Session* g_logging_session = nullptr;

// Args must match the wrapped service's parameters, since the module calls it through the same
// table slot with the GAUGE_API convention. The log length is noted before forwarding, so anything
// the service itself logs counts as coming after it.
template <typename... Args>
uint32_t GAUGE_API note_then_forward(Args... args) {
    g_log_at_service.push_back(g_logging_session->log().size());
    return reinterpret_cast<uint32_t(GAUGE_API*)(Args...)>(g_wrapped_service)(args...);
}

// Initialize sets up the sound before it binds a variable; kill shuts the
// sound down before it unregisters the rectangles.
TEST_F(HalvexWarning, SoundComesFirstInInitializeAndKill) {
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    g_logging_session = &g.session();
    // Install comes first because kill unregisters the rectangles that install registered.
    g.host.install(*g.gauge);
    struct Case {
        const char*           label;
        ServiceEntry          entry;
        void*                 wrapper;
        std::function<void()> run;
        size_t                sound_calls_before;  // made before the wrapped service's first call
    };
    // Initialize's 9 sound calls: window, device, STOP buffer, primary buffer.
    // Kill's 2: the buffer's release, then the device's.
    const Case cases[] = {
        {"initialize, first BindVar", BindVarEntry, reinterpret_cast<void*>(&note_then_forward<ModuleVar*>),
         [&] { g.host.initialize(*g.gauge); }, 9},
        {"kill, UnregisterMouseRects", UnregisterMouseRectsEntry,
         reinterpret_cast<void*>(&note_then_forward<MouseRect*, GaugeHeader*>), [&] { g.host.kill(*g.gauge); }, 2},
    };
    // The cases share one gauge and depend on their order: kill can release the buffer and the
    // device only after initialize has created them.
    for (const Case& k : cases) {
        // A reference to the live table entry, so assigning to it redirects the module's calls.
        void*& slot = g.host.services()->entry[k.entry];
        g_wrapped_service = slot;
        g_log_at_service.clear();
        slot = k.wrapper;
        const size_t mark = g.session().log().size();
        k.run();
        // Put back before the assertion below, which would leave the test early and skip it.
        slot = g_wrapped_service;
        ASSERT_FALSE(g_log_at_service.empty()) << k.label << ": the service was never called";
        // Sound calls since the mark, minus those since the service was first called, leaves those
        // made before it. For initialize that is 9 - 0 = 9. BindVar is called four times, and
        // front() picks the first.
        const auto before = sound_calls(g.session(), mark).size() - sound_calls(g.session(), g_log_at_service.front()).size();
        EXPECT_EQ(before, k.sound_calls_before) << k.label << ": sound calls before it:" << joined(sound_calls(g.session(), mark));
        EXPECT_EQ(sound_calls(g.session(), g_log_at_service.front()), Names{}) << k.label << ": sound calls after it";
    }
    EXPECT_FALSE(g.host.failed()) << g.host.errors().front();
}

// The lamp lights at cycle 3 and goes dark at cycle 10: from the start of
// cycle 3 the capture holds the STOP samples at full volume, and from the
// start of cycle 10 silence.
TEST_F(HalvexWarning, CaptureHoldsTheWarningFromTheCycleTheLampLights) {
    constexpr uint64_t lit_at = 3, dark_at = 10, cycles = 14;
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    g.start();
    for (uint64_t n = 0; n < cycles; ++n) {
        // Lit in cycles 3 to 9 and dark in the others.
        g.host.set_token(73, n >= lit_at && n < dark_at ? kLit : kDark);
        g.host.run_cycle(*g.gauge);
    }
    const auto stop = stop_samples(*g.module);
    const auto& capture = g.sound().capture();
    const uint64_t start = g.sound().cycle_start_frame(lit_at);
    const uint64_t silence = g.sound().cycle_start_frame(dark_at);
    // Cycles count from 0, so the start frame of cycle 14 is also the total length of 14 cycles.
    ASSERT_EQ(capture.size(), g.sound().cycle_start_frame(cycles));
    // Keeps the index into stop in range in the loop below, and makes sure the silence from cycle
    // 10 on comes from the volume and not from the samples running out.
    ASSERT_LT(silence - start, stop.size()) << "the warning ended before the lamp went dark";
    for (uint64_t f = 0; f < capture.size(); ++f) {
        // STOP samples are unsigned 8-bit with 128 as the midpoint, while the capture is signed
        // 16-bit: 128 becomes 0, 255 becomes 32512 and 0 becomes -32768.
        const int want = f >= start && f < silence ? (int(stop[f - start]) - 128) * 256 : 0;
        if (capture[f] != want) {
            ADD_FAILURE() << "capture frame " << f << " holds " << capture[f] << ", want " << want
                          << " (lit from frame " << start << ", silent from " << silence << ")";
            // Only the first wrong frame is reported; a shift by one frame would otherwise fail
            // thousands of times.
            break;
        }
    }
    EXPECT_TRUE(sound_object(g.session(), 2).playing) << "the silenced warning stopped instead of running on to its end";
    g.host.kill(*g.gauge);
}

// ---------------------------------------------------------------------------
// gaugehost render with the sound options.

int run(const std::string& args, std::string* output = nullptr) {
    // The pipe carries standard output only, so error output is merged into it. The shell splits
    // args at spaces, so paths passed in must not contain any.
    const std::string command = std::string(GAUGEHOST) + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) text += buf;
    // pclose returns a wait status, not an exit code. A process ended by a signal has no exit code
    // and is reported as -1, as is a pipe that could not be opened.
    const int status = pclose(p);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty vector, which the caller's size check then reports.
// Stream buffer iterators keep whitespace bytes that formatted reading would skip.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HalvexCli, RenderWritesTheCaptureAsWav) {
    const std::string dir = ::testing::TempDir();
    const std::string wav = dir + "halvex-lit.wav";
    // Removes the file of an earlier run, which could otherwise satisfy the checks below.
    std::remove(wav.c_str());
    std::string out;
    const int status = run("render " + module_path("Halvex") + " --set 73=10 --cycles 36 --rate 18 -o " + dir +
                           "halvex-lit.png --wav " + wav, &out);
    ASSERT_EQ(status, 0) << "gaugehost render exited with " << status << ": " << out;
    const auto file = read_file(wav);
    // 36 cycles at 18 per second are 2 seconds of sound. With a 44-byte header and 2 bytes per
    // mono frame, the file has 44 + 4 * kCaptureRate bytes. The multiplications come before the
    // division, so nothing is rounded off early.
    ASSERT_EQ(file.size(), 44u + 2u * 36 * platform::kCaptureRate / 18) << "WAV size";
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    // The file is written as the cycles run; its sizes are filled in at the end.
    const auto le32 = [&](size_t at) { return uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24); };
    // The RIFF size leaves out the 8 bytes of the tag and the size field themselves; the data size
    // leaves out the whole header.
    EXPECT_EQ(le32(4), file.size() - 8) << "RIFF size";
    EXPECT_EQ(le32(40), file.size() - 44) << "data size";
    size_t loud = 0;
    // Joins two little-endian bytes into one sample and counts those that are not zero.
    for (size_t i = 44; i + 1 < file.size(); i += 2) loud += int16_t(file[i] | file[i + 1] << 8) != 0;
    EXPECT_GT(loud, 10000u) << "the capture of a lit lamp is nearly silent";
}

TEST(HalvexCli, RefusesBadSoundOptions) {
    struct Case {
        const char* label;
        const char* args;
        int         want;
    };
    // The last row names a directory that does not exist, so opening the WAV fails although the
    // option itself is well formed.
    const Case cases[] = {
        {"unknown fault",       "--sound-fault loud",  2},
        {"rate of zero",        "--rate 0",            2},
        {"rate not a number",   "--rate fast",         2},
        {"unknown window set",  "--windows fs2000",    2},
        {"unwritable WAV",      "--wav /nonexistent/dir/x.wav", 2},
    };
    for (const Case& c : cases) {
        std::string out;
        const int status = run("render " + module_path("Halvex") + " -o " + ::testing::TempDir() + "bad.png " + c.args, &out);
        EXPECT_EQ(status, c.want) << c.label << ": gaugehost exited with " << status << ": " << out;
        // run merges both output streams, so this count covers them together: one line of error
        // and no usage text or progress output beside it.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.label << ": want one line, got: " << out;
    }
}

}  // namespace
}  // namespace gh::test
