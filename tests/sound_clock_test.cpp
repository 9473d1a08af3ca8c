// The sound platform's playback clock and capture over long runs and
// restarts: a run that wants no capture keeps none while its sounds still
// play out, and a new host's clock starts from its own first cycle, whatever
// the host before it played.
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

class SoundClock : public ::testing::Test {};

// Lit and dark in turns of 30 cycles, longer than the 1.19 s warning at 18
// cycles a second; with every log kept short, nothing may grow.
// A cycle's first frame is cycle * kCaptureRate / cycle rate, rounded down,
// on either side of where the product passes 32 bits (cycle 389,566 to
// 389,567 at 11,025 frames a second) and far beyond.
TEST_F(SoundClock, CycleStartFrameStaysExactPastThirtyTwoBits) {
    static_assert(platform::kCaptureRate == 11025);
    platform::SoundDevice device;
    struct Case {
        uint32_t rate;
        uint64_t cycle, frame;
    };
    const Case cases[] = {
        {18, 0, 0},
        {18, 1, 612},
        {18, 389566, 238609175},  // a product of 4,294,965,150
        {18, 389567, 238609787},  // 4,294,976,175: past 32 bits
        {7, 389567, 613568025},
        {18, 1ull << 40, 673450872012800},
        {1, 1ull << 40, 12122115696230400},
    };
    for (const Case& k : cases) {
        device.set_cycle_rate(k.rate);
        EXPECT_EQ(device.cycle_start_frame(k.cycle), k.frame) << "cycle " << k.cycle << " at " << k.rate << " a second";
    }
}

TEST_F(SoundClock, LongRunWithoutCaptureKeepsNoSamples) {
    constexpr int kCycles = 6000;
    constexpr int kTurn = 30;
    constexpr size_t kHeapTolerance = 16 * 1024;
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    g.sound().set_capture(false);
    g.session().set_logging(false);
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
            const bool playing = sound_object(g.session(), 2).playing;
            if (playing != (in_turn == kTurn + 10) && wrong_play_state++ == 0)
                ADD_FAILURE() << "cycle " << n << ": buffer #2 playing is " << playing;
        }
        if (n == kCycles / 10) heap_warm = heap_in_use();
    }
    const size_t heap_end = heap_in_use();
    EXPECT_EQ(g.sound().capture().capacity(), 0u) << "capture() kept samples with the capture off";
    EXPECT_EQ(g.sound().clock_cycles(), uint64_t(kCycles)) << "clock_cycles()";
    EXPECT_LE(heap_end, heap_warm + kHeapTolerance)
        << "heap in use grew from " << heap_warm << " to " << heap_end << " bytes over " << kCycles << " cycles";
    g.host.kill(*g.gauge);
}

// After many dark cycles on one host, a new host's gauge lights at once: its
// clock starts at its own first cycle, so that cycle adds one cycle's frames,
// holding the warning from its first sample.
TEST_F(SoundClock, NewHostsClockPlaysOnlyTheCycleJustRun) {
    constexpr int kCyclesBefore = 100;
    {
        LoadedGauge before("Halvex");
        ASSERT_NE(before.gauge, nullptr) << before.error;
        before.start();
        before.host.set_token(73, kDark);
        for (int n = 0; n < kCyclesBefore; ++n) before.host.run_cycle(*before.gauge);
        before.host.kill(*before.gauge);
    }
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    EXPECT_EQ(g.sound().clock_cycles(), 0u) << "clock_cycles() of a new host";
    g.start();
    g.host.set_token(73, kLit);
    g.host.run_cycle(*g.gauge);

    const auto& capture = g.sound().capture();
    EXPECT_EQ(g.sound().clock_cycles(), 1u) << "clock_cycles() after one cycle";
    EXPECT_EQ(capture.size(), g.sound().cycle_start_frame(1)) << "frames the lit cycle added to the capture";
    const auto stop = stop_samples(*g.module);
    for (size_t f = 0; f < std::min<size_t>(capture.size(), stop.size()); ++f) {
        const int want = (int(stop[f]) - 128) * 256;
        if (capture[f] != want) {
            ADD_FAILURE() << "capture frame " << f << " holds " << capture[f] << ", want " << want;
            break;
        }
    }
    g.host.kill(*g.gauge);
}

// A capture sink hears, cycle by cycle, exactly what the in-memory capture
// keeps, and nothing once it is let go.
TEST_F(SoundClock, CaptureSinkHearsWhatTheCaptureKeeps) {
    std::vector<int16_t> heard;
    size_t calls = 0;
    LoadedGauge g("Halvex");
    ASSERT_NE(g.gauge, nullptr) << g.error;
    g.sound().set_capture_sink([&](std::span<const int16_t> samples) {
        heard.insert(heard.end(), samples.begin(), samples.end());
        ++calls;
    });
    g.start();
    constexpr int kCycles = 60;
    for (int n = 0; n < kCycles; ++n) {
        g.host.set_token(73, n < 30 ? kLit : kDark);
        g.host.run_cycle(*g.gauge);
    }
    EXPECT_EQ(calls, size_t{kCycles}) << "one call per cycle played";
    EXPECT_TRUE(heard == g.sound().capture()) << "the sink heard " << heard.size() << " samples, the capture kept "
                                              << g.sound().capture().size();
    EXPECT_GT(std::count_if(heard.begin(), heard.end(), [](int16_t v) { return v != 0; }), 1000) << "nearly silent";
    g.host.kill(*g.gauge);
    g.sound().set_capture_sink(nullptr);
    const size_t calls_before = calls;
    g.sound().advance_clock();
    EXPECT_EQ(calls, calls_before) << "the sink was called after it was let go";
}

// Two hosts side by side each have a platform of their own: a fault armed on
// one's device, its windows, its log and its objects stay with it.
TEST_F(SoundClock, HostsSideBySideShareNoPlatform) {
    LoadedGauge silent("Halvex"), sounding("Halvex");
    ASSERT_NE(silent.gauge, nullptr) << silent.error;
    ASSERT_NE(sounding.gauge, nullptr) << sounding.error;
    silent.sound().set_faults({.create_device = true});
    silent.start();
    sounding.start();
    EXPECT_EQ(silent.sound().objects().size(), 0u) << "objects of the host without a device";
    EXPECT_EQ(sounding.sound().objects().size(), 3u) << "objects of the host with one (device, STOP, primary)";
    EXPECT_EQ(count_calls(silent.session(), "dsound!IDirectSound::CreateSoundBuffer"), 0u)
        << joined(sound_calls(silent.session()));
    EXPECT_EQ(count_calls(sounding.session(), "dsound!DirectSoundCreate(", 0), 1u)
        << joined(sound_calls(sounding.session()));
    for (LoadedGauge* g : {&silent, &sounding}) {
        g->host.set_token(73, kLit);
        g->host.run_cycle(*g->gauge);
    }
    EXPECT_TRUE(sound_object(sounding.session(), 2).playing) << "the warning of the host with a device";
    EXPECT_EQ(silent.sound().clock_cycles(), 1u);
    EXPECT_EQ(sounding.sound().clock_cycles(), 1u);
    silent.host.kill(*silent.gauge);
    sounding.host.kill(*sounding.gauge);
}

}  // namespace
}  // namespace gh::test
