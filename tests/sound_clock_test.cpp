// The sound platform's playback clock and capture over long runs and
// restarts: a run that wants no capture keeps none while its sounds still
// play out, and a clock that was reset, or is driven by a new host, plays the
// one cycle just run, not the host's whole history.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "sound_support.h"

namespace gh::test {
namespace {

// Bytes in use on the heap, large blocks (which malloc maps on their own) included.
size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

constexpr double kLit = 10.0;   // V73 with V2 = 0: Q = 8
constexpr double kDark = 50.0;  // Q = 48

class SoundClock : public SoundPlatformTest {};

// Lit and dark in turns of 30 cycles, longer than the 1.19 s warning at 18
// cycles a second; with every log kept short, nothing may grow.
TEST_F(SoundClock, LongRunWithoutCaptureKeepsNoSamples) {
    constexpr int kCycles = 6000;
    constexpr int kTurn = 30;
    constexpr size_t kHeapTolerance = 16 * 1024;
    platform::set_sound_capture(false);
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    g.host.set_call_log(false);
    g.start();
    size_t heap_warm = 0;
    int wrong_play_state = 0;
    for (int n = 0; n < kCycles; ++n) {
        const int in_turn = n % (2 * kTurn);
        g.host.set_token(73, in_turn >= kTurn ? kLit : kDark);
        g.host.run_cycle(*g.gauge);
        // The warning sounds 10 cycles after it started and has ended by the turn's last cycle.
        if (in_turn == kTurn + 10 || in_turn == 2 * kTurn - 1) {
            const bool playing = sound_object(2).playing;
            if (playing != (in_turn == kTurn + 10) && wrong_play_state++ == 0)
                ADD_FAILURE() << "cycle " << n << ": buffer #2 playing is " << playing;
        }
        platform::platform_log().clear();
        if (n == kCycles / 10) heap_warm = heap_in_use();
    }
    const size_t heap_end = heap_in_use();
    EXPECT_EQ(platform::sound_capture().capacity(), 0u) << "sound_capture() kept samples with the capture off";
    EXPECT_EQ(platform::sound_clock_cycles(), uint64_t(kCycles)) << "sound_clock_cycles()";
    EXPECT_LE(heap_end, heap_warm + kHeapTolerance)
        << "heap in use grew from " << heap_warm << " to " << heap_end << " bytes over " << kCycles << " cycles";
    g.host.kill(*g.gauge);
}

// After many dark cycles the gauge restarts and lights at once: the next
// advance of the clock adds one cycle's frames, holding the warning from its
// first sample.
TEST_F(SoundClock, RestartedClockPlaysOnlyTheCycleJustRun) {
    constexpr int kCyclesBefore = 100;
    struct Case {
        const char* label;
        bool        reset;  // reset_sound_platform(), keeping the host; else a new host
    };
    const Case cases[] = {
        {"after reset_sound_platform", true},
        {"with a new host",            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        platform::reset_sound_platform();
        platform::set_sound_capture(true);
        auto g = std::make_unique<LoadedGauge>("Halvex");
        ASSERT_NE(g->gauge, nullptr) << g->error;
        g->start();
        g->host.set_token(73, kDark);
        for (int n = 0; n < kCyclesBefore; ++n) g->host.run_cycle(*g->gauge);
        g->host.kill(*g->gauge);
        if (c.reset) {
            platform::reset_sound_platform();
            platform::set_sound_capture(true);
        } else {
            g.reset();
            g = std::make_unique<LoadedGauge>("Halvex");
            ASSERT_NE(g->gauge, nullptr) << g->error;
        }

        const uint64_t played = platform::sound_clock_cycles();
        const size_t from = platform::sound_capture().size();
        g->start();
        g->host.set_token(73, kLit);
        g->host.run_cycle(*g->gauge);

        const auto& capture = platform::sound_capture();
        const uint64_t one_cycle = platform::cycle_start_frame(played + 1) - platform::cycle_start_frame(played);
        EXPECT_EQ(platform::sound_clock_cycles(), played + 1) << "sound_clock_cycles() after one cycle";
        const size_t added = capture.size() - from;
        EXPECT_EQ(added, one_cycle) << "frames the lit cycle added to sound_capture()";
        const auto stop = stop_samples(*g->module);
        for (size_t f = 0; f < std::min<size_t>(added, stop.size()); ++f) {
            const int want = (int(stop[f]) - 128) * 256;
            if (capture[from + f] != want) {
                ADD_FAILURE() << "capture frame " << from + f << " holds " << capture[from + f] << ", want " << want;
                break;
            }
        }
        g->host.kill(*g->gauge);
        g.reset();
        for (const std::string& problem : platform::sound_object_problems()) ADD_FAILURE() << problem;
    }
}

// A capture sink hears, cycle by cycle, exactly what the in-memory capture
// keeps, and nothing once a reset has let it go.
TEST_F(SoundClock, CaptureSinkHearsWhatTheCaptureKeeps) {
    platform::reset_sound_platform();
    platform::set_sound_capture(true);
    std::vector<int16_t> heard;
    size_t calls = 0;
    platform::set_capture_sink([&](std::span<const int16_t> samples) {
        heard.insert(heard.end(), samples.begin(), samples.end());
        ++calls;
    });
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    g.start();
    constexpr int kCycles = 60;
    for (int n = 0; n < kCycles; ++n) {
        g.host.set_token(73, n < 30 ? kLit : kDark);
        g.host.run_cycle(*g.gauge);
    }
    EXPECT_EQ(calls, size_t{kCycles}) << "one call per cycle played";
    EXPECT_TRUE(heard == platform::sound_capture()) << "the sink heard " << heard.size() << " samples, the capture kept "
                                                    << platform::sound_capture().size();
    EXPECT_GT(std::count_if(heard.begin(), heard.end(), [](int16_t v) { return v != 0; }), 1000) << "nearly silent";
    g.host.kill(*g.gauge);
    platform::reset_sound_platform();
    const size_t calls_before = calls;
    platform::advance_sound_clock(g.host.cycle() + 1);
    EXPECT_EQ(calls, calls_before) << "the sink was called after a reset";
}

}  // namespace
}  // namespace gh::test
