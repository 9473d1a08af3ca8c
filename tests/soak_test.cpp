// Thousands of gauge lifecycles in one process: install, initialize, 50 panel
// cycles with draws, clicks and named-variable writes, kill; every module in
// turn, Halvex with the sound device model. Nothing may grow: not the host's
// registries, not the sound objects a lifecycle leaves, not the heap.
//
// GAUGE_SOAK_LIFECYCLES sets the number of lifecycles per module (default
// 50, under 2 s; run 10000, about 4 minutes, locally before a release).
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/platform/platform.h"
#include "host/platform/sound_platform.h"
#include "support.h"

namespace gh {
namespace {

// Loads the modules of kCases into one host, opens a gauge from each and runs the gauges in turn
// through install, initialize, cycles and kill, round after round. A lifecycle checks itself once
// kill has returned: no host error, nothing left registered, no live sound object and as many
// sound objects created as in round 0. The first failure ends the test. Slow growth is judged by
// two snapshots of memory and registries, one after the warm-up rounds and one after the last
// round. The modules share one sound device and call log, so a passing lifecycle empties both for
// the next.
constexpr uint64_t kDefaultLifecycles = 50;
constexpr int kCyclesPerLifecycle = 50;
// In-use heap may differ by this much between warm-up and end (vector
// capacities settling); a leak of a few bytes per lifecycle exceeds it.
constexpr size_t kHeapTolerance = 64 * 1024;
// Resident size moves in whole pages and can include memory the allocator holds on to after a
// free, so its margin is wider than the heap's.
constexpr size_t kRssTolerance = 2 * 1024 * 1024;

// A point to click once per lifecycle and the outcome wanted. False is checked as strictly as
// true: a click that should miss fails the test if it reaches a function.
struct Click {
    int  x, y;
    bool reaches_function;  // a mouse function is called
};

// Both low and high are reached within one lifecycle, and the clicks are made in order within a
// single cycle.
struct Case {
    const char*        module;
    uint32_t           token;  // swept over the lifecycle
    double             low, high;
    std::vector<Click> clicks;
};

// The order here is the order of the modules within a round. Tessaly's clicks must reach a mouse
// function; the clicks of the others must not.
const Case kCases[] = {
    {.module = "Halvex",  .token = 73,  .low = 10.0, .high = 100.0, .clicks = {{75, 24, false}}},
    {.module = "Corvane", .token = 138, .low = 0.0,  .high = 12000.0, .clicks = {{140, 140, false}}},
    {.module = "Tessaly", .token = 354, .low = 0.0,  .high = 3.0,   .clicks = {{10, 10, true}, {50, 10, true}, {90, 10, true}}},
    {.module = "Mirrow",  .token = 67,  .low = 0.0,  .high = 1.0,   .clicks = {{75, 75, false}}},
    {.module = "Zendor",  .token = 624, .low = 0.0,  .high = 100.0, .clicks = {{150, 150, false}}},
};

// "200" gives 200 rounds. "200x" stops the parse at the x and "0" fails the n > 0 test, so both
// give the default of 50, as an unset or empty variable does. A mistyped number therefore does not
// fail the run; the printed lifecycle count shows what was used.
uint64_t lifecycles() {
    const char* text = std::getenv("GAUGE_SOAK_LIFECYCLES");
    if (text == nullptr || *text == '\0') return kDefaultLifecycles;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    return (*end == '\0' && n > 0) ? n : kDefaultLifecycles;
}

// The zeros stand until a snapshot is taken. A run of one round takes no warm snapshot and keeps
// them.
struct Memory {
    size_t heap_in_use = 0;
    size_t rss = 0;
};

Memory memory_now() {
    Memory m;
    // Large blocks are mapped on their own and counted apart from the arena.
    const struct mallinfo2 heap = mallinfo2();
    m.heap_in_use = heap.uordblks + heap.hblkhd;
    // The first two fields are total and resident size in pages, so the total is read just to get
    // past it. If the file can't be read, resident stays 0 and so does rss.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    m.rss = resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return m;
}

// Released objects stay in the device's list with no references, so the list's size tells how many
// were created and this count how many are still held.
int live_sound_objects(const platform::SoundDevice& sound) {
    int live = 0;
    for (const auto& o : sound.objects()) live += o.references > 0;
    return live;
}

// One module's state carried across the rounds. Both pointers are borrowed: c from kCases, gauge
// from the opening step of the test.
struct Soaked {
    const Case*      c = nullptr;
    services::Gauge* gauge = nullptr;
    size_t           sound_objects = 0;  // created by the first lifecycle
};

// One lifecycle; returns false after the first failure it reports.
bool lifecycle(services::Host& host, Soaked& s, uint64_t round) {
    services::Gauge& g = *s.gauge;
    const Case& c = *s.c;
    host.install(g);
    host.initialize(g);
    for (int n = 0; n < kCyclesPerLifecycle; ++n) {
        // Dividing by 49 makes the sweep include both ends. Halvex in round 0 goes from 10 at n =
        // 0 to 100 at n = 49; round 1 starts one step later, near 11.8, and wraps round to 10 in
        // its last cycle.
        const double at = static_cast<double>((n + round) % kCyclesPerLifecycle) / (kCyclesPerLifecycle - 1);
        host.set_token(c.token, c.low + (c.high - c.low) * at);
        if (n == 10)
            for (const Click& k : c.clicks)
                if (host.click(g, k.x, k.y) != k.reaches_function) {
                    // The outcome differs from the one wanted here, so negating the wanted flag
                    // prints what really happened.
                    ADD_FAILURE() << c.module << " round " << round << ": click(" << k.x << ", " << k.y
                                  << ") reached a mouse function: " << !k.reaches_function;
                    return false;
                }
        // Ten writes per lifecycle, alternating 0 and 1. Adding the round flips the first value:
        // round 0 starts with 0, round 1 with 1.
        if (n % 5 == 0) host.write_named("OMI_HILO", static_cast<int32_t>((round + n / 5) % 2));
        host.run_cycle(g);
    }
    host.kill(g);

    if (host.failed()) {
        ADD_FAILURE() << c.module << " round " << round << ": " << host.errors().front();
        return false;
    }
    // Kill has to undo what the lifecycle registered. A named variable left behind would still be
    // there when the next module is installed on this host.
    if (!g.elements.empty() || g.mouse_registered || !host.named_variables().empty()) {
        ADD_FAILURE() << c.module << " round " << round << ": after kill " << g.elements.size() << " elements, mouse "
                      << (g.mouse_registered ? "registered" : "unregistered") << ", "
                      << host.named_variables().size() << " named variables";
        return false;
    }
    platform::SoundDevice& sound = host.session().sound();
    const auto problems = sound.object_problems();
    const int live = live_sound_objects(sound);
    const size_t created = sound.objects().size();
    if (!problems.empty() || live != 0) {
        ADD_FAILURE() << c.module << " round " << round << ": " << live << " sound objects alive after kill"
                      << (problems.empty() ? "" : "; " + problems.front());
        return false;
    }
    // Round 0 sets the mark, so its own comparison passes by construction. A module that created
    // no sound object then must create none later.
    if (round == 0) s.sound_objects = created;
    if (created != s.sound_objects) {
        ADD_FAILURE() << c.module << " round " << round << ": lifecycle created " << created
                      << " sound objects, the first created " << s.sound_objects;
        return false;
    }
    // The model keeps released objects as long as its session, and the call
    // log grows by design.
    sound.forget_objects();
    host.clear_calls();
    return true;
}

TEST(Soak, LifecyclesOfEveryModuleGrowNothing) {
    const uint64_t rounds = lifecycles();
    // 50 rounds give 5 for warm-up; fewer than 20 give the minimum of 1.
    const uint64_t warmup = std::max<uint64_t>(1, rounds / 10);

    services::Host host;
    std::vector<Soaked> soaked;
    // Loading and opening happen once, ahead of both snapshots, so their memory belongs to the
    // baseline and a round repeats the lifecycle alone.
    for (const Case& c : kCases) {
        ASSERT_TRUE(test::modules_built({c.module}));
        std::string error;
        pe::Module* m = host.load(test::module_path(c.module), error);
        ASSERT_NE(m, nullptr) << "load(" << c.module << "): " << error;
        services::Gauge* g = host.open_gauge(*m, "", error);
        ASSERT_NE(g, nullptr) << "open_gauge(" << c.module << "): " << error;
        soaked.push_back({.c = &c, .gauge = g});
    }

    Memory warm;
    services::Host::Registries warm_registries;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t round = 0; round < rounds; ++round) {
        // At the top of this round exactly `warmup` rounds are complete: with 50 rounds, indices 0
        // to 4 have run.
        if (round == warmup) {
            warm = memory_now();
            warm_registries = host.registries();
        }
        for (Soaked& s : soaked) ASSERT_TRUE(lifecycle(host, s, round));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Memory end = memory_now();
    const services::Host::Registries end_registries = host.registries();

    std::printf("soak: %llu lifecycles x %zu modules x %d cycles in %.1f s (%.1f us per cycle)\n",
                static_cast<unsigned long long>(rounds), soaked.size(), kCyclesPerLifecycle, seconds,
                1e6 * seconds / static_cast<double>(rounds * soaked.size() * kCyclesPerLifecycle));
    std::printf("soak: heap in use %zu -> %zu bytes, resident %zu -> %zu KiB (after %llu warm-up rounds -> end)\n",
                warm.heap_in_use, end.heap_in_use, warm.rss / 1024, end.rss / 1024,
                static_cast<unsigned long long>(warmup));
    std::printf("soak: registries gauges %zu, modules %zu, named %zu, bound %zu, variables %zu, bitmaps %zu\n",
                end_registries.gauges, end_registries.modules, end_registries.named, end_registries.bound,
                end_registries.variables, end_registries.bitmaps);
    for (const Soaked& s : soaked)
        if (s.sound_objects) std::printf("soak: %s creates %zu sound objects per lifecycle, all released\n",
                                         s.c->module, s.sound_objects);

    // This holds for a single round, where warmup is also 1 and the warm values are still zero, so
    // a comparison would report growth that is not there.
    if (rounds <= warmup) return;
    struct Registry {
        const char* name;
        size_t      warm, end;
    };
    const Registry registries[] = {
        {"gauges",    warm_registries.gauges,    end_registries.gauges},
        {"modules",   warm_registries.modules,   end_registries.modules},
        {"named",     warm_registries.named,     end_registries.named},
        {"bound",     warm_registries.bound,     end_registries.bound},
        {"variables", warm_registries.variables, end_registries.variables},
        {"bitmaps",   warm_registries.bitmaps,   end_registries.bitmaps},
    };
    // Registries get no tolerance: the counts must be equal, so a shrink fails as well.
    for (const Registry& r : registries)
        EXPECT_EQ(r.end, r.warm) << "host registry " << r.name << " grew from " << r.warm << " to " << r.end;
    // In the default run the 64 KiB are spread over 45 rounds of five modules, about 291 bytes a
    // lifecycle; with 10000 rounds it is about 1.5 bytes, so longer runs find smaller leaks.
    EXPECT_LE(end.heap_in_use, warm.heap_in_use + kHeapTolerance)
        << "heap in use grew from " << warm.heap_in_use << " to " << end.heap_in_use << " bytes";
    EXPECT_LE(end.rss, warm.rss + kRssTolerance) << "resident size grew from " << warm.rss << " to " << end.rss;
}

}  // namespace
}  // namespace gh
