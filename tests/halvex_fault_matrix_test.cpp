// Halvex under every fault the sound platform can inject, in every phase of
// one scripted run where that fault can strike. A fault never reaches the
// lamp: each run must not trap, must release every platform object exactly
// once, and must draw the lamp cycle by cycle exactly as the fault-free run.
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "host/panel/module_faults.h"
#include "sound_support.h"

namespace gh::test {
namespace {

using platform::HostWindows;
using platform::ModuleFault;
using platform::SoundFaults;

// The phases of the script in which a fault is switched on: on before the
// phase's first step, off after its last. Steps no fault aims at are Between.
enum Phase : uint32_t {
    Between         = 0,
    Initialize      = 1 << 0,  // the first install and initialize
    FirstLit        = 1 << 1,  // the first lit cycle: the warning's first Play
    Dark            = 1 << 2,  // dark cycles after the first lit run
    LitAfterDark    = 1 << 3,  // the lit cycle after them: the warning starts again
    Reinitialize    = 1 << 4,  // install and initialize after a kill while lit
    LitAfterRestart = 1 << 5,  // the first warning after the restart: the new buffer's first Play
    WholeRun        = 1 << 6,  // on before the first step, never off
};

const char* phase_name(uint32_t phase) {
    switch (phase) {
        case Initialize:      return "initialize";
        case FirstLit:        return "the first lit cycle";
        case Dark:            return "dark cycles";
        case LitAfterDark:    return "a lit cycle after dark";
        case Reinitialize:    return "re-initialize after kill";
        case LitAfterRestart: return "the first warning after the restart";
        case WholeRun:        return "the whole run";
    }
    return "?";
}

enum class Action { Start, Cycle, Kill };

struct Step {
    Phase  phase;
    Action action;
    double v73 = 0.0, v2 = 0.0;
    int    image = 0;  // the lamp's icon image after the cycle
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Q = (V73 - V2 / 256) - 2; lit below 30.
const Step kScript[] = {
    {.phase = Initialize,      .action = Action::Start},
    {.phase = Between,         .action = Action::Cycle, .v73 = 50.0, .v2 = 0.0,     .image = 0},  // Q = 48
    {.phase = Between,         .action = Action::Cycle, .v73 = 40.0, .v2 = 2048.0,  .image = 0},  // Q = 30
    {.phase = FirstLit,        .action = Action::Cycle, .v73 = 40.0, .v2 = 2049.0,  .image = 1},  // Q = 29.996
    {.phase = Between,         .action = Action::Cycle, .v73 = 10.0, .v2 = 0.0,     .image = 1},  // Q = 8
    {.phase = Between,         .action = Action::Cycle, .v73 = 10.0, .v2 = kNaN,    .image = 1},  // Q not a number
    {.phase = Dark,            .action = Action::Cycle, .v73 = 60.0, .v2 = 512.0,   .image = 0},  // Q = 56
    {.phase = Dark,            .action = Action::Cycle, .v73 = 45.0, .v2 = 0.0,     .image = 0},  // Q = 43
    {.phase = LitAfterDark,    .action = Action::Cycle, .v73 = 31.0, .v2 = 0.0,     .image = 1},  // Q = 29
    {.phase = Between,         .action = Action::Cycle, .v73 = 10.0, .v2 = 0.0,     .image = 1},
    {.phase = Between,         .action = Action::Kill},
    {.phase = Reinitialize,    .action = Action::Start},
    {.phase = Between,         .action = Action::Cycle, .v73 = 10.0, .v2 = 0.0,     .image = 1},  // lit, silent
    {.phase = Between,         .action = Action::Cycle, .v73 = 50.0, .v2 = 256.0,   .image = 0},  // Q = 47
    {.phase = LitAfterRestart, .action = Action::Cycle, .v73 = 0.0,  .v2 = -7680.0, .image = 1},  // Q = 28
    {.phase = Between,         .action = Action::Cycle, .v73 = 10.0, .v2 = 0.0,     .image = 1},
    {.phase = Between,         .action = Action::Kill},
};

// One fault-injection point of the sound platform, and the phases in which
// it can strike.
struct FaultPoint {
    const char* label;
    SoundFaults faults;
    bool        lose_buffers = false;  // every live buffer is marked lost at each step of the phase
    HostWindows windows = HostWindows::Fs98;
    ModuleFault module = ModuleFault::None;
    uint32_t    phases;
};

// The calls only initialize makes.
constexpr uint32_t kSetUp = Initialize | Reinitialize | WholeRun;
// The fault strikes a buffer's first Play.
constexpr uint32_t kFirstPlays = FirstLit | LitAfterRestart | WholeRun;
// The platform may lose a buffer at any time after it exists.
constexpr uint32_t kOnceBuffered = FirstLit | Dark | LitAfterDark | LitAfterRestart | WholeRun;

const FaultPoint kFaults[] = {
    {.label = "no simulator window",                   .faults = {},                                .windows = HostWindows::None,       .phases = kSetUp},
    {.label = "only the combat simulator's window",    .faults = {},                                .windows = HostWindows::CombatOnly, .phases = kSetUp},
    {.label = "DirectSoundCreate fails",               .faults = {.create_device = true},                                               .phases = kSetUp},
    {.label = "SetCooperativeLevel fails",             .faults = {.cooperative_level = true},                                           .phases = kSetUp},
    {.label = "CreateSoundBuffer fails",               .faults = {.create_buffer = true},                                               .phases = kSetUp},
    {.label = "Lock fails",                            .faults = {.lock = true},                                                        .phases = kSetUp},
    {.label = "Lock returns two pieces",               .faults = {.lock_split = 5000},                                                  .phases = kSetUp},
    {.label = "Play reports the buffer lost",          .faults = {.play_lost = true},                                                   .phases = kFirstPlays},
    {.label = "Play reports it lost, Restore fails",   .faults = {.restore = true, .play_lost = true},                                  .phases = kFirstPlays},
    {.label = "Play reports it lost, the refill fails", .faults = {.play_lost = true, .refill = true},                                  .phases = kFirstPlays},
    {.label = "buffer lost",                           .faults = {},                 .lose_buffers = true,                              .phases = kOnceBuffered},
    {.label = "buffer lost, Restore fails",            .faults = {.restore = true},  .lose_buffers = true,                              .phases = kOnceBuffered},
    {.label = "buffer lost, the refill fails",         .faults = {.refill = true},   .lose_buffers = true,                              .phases = kOnceBuffered},
    {.label = "buffer lost, Lock fails",               .faults = {.lock = true},     .lose_buffers = true,                              .phases = kOnceBuffered},
    {.label = "buffer lost, refilled in two pieces",   .faults = {.lock_split = 5000}, .lose_buffers = true,                            .phases = kOnceBuffered},
    // A module fault lives in the file, so it holds for the whole run.
    {.label = "\"STOP\" missing",                      .faults = {},                                .module = ModuleFault::StopMissing,   .phases = WholeRun},
    {.label = "\"STOP\" malformed",                    .faults = {},                                .module = ModuleFault::StopMalformed, .phases = WholeRun},
    {.label = "module file renamed",                   .faults = {},                                .module = ModuleFault::Renamed,       .phases = WholeRun},
};

// What one run of the script showed.
struct Outcome {
    std::string                   error;             // the module could not be loaded
    std::vector<int>              images;            // the lamp's icon image, per cycle
    std::vector<std::vector<render::Rgb>> pictures;  // the drawn gauge, per cycle
    std::vector<std::string>      host_errors;
    std::vector<std::string>      sound_calls;  // with addresses masked
    std::vector<std::string>      problems;     // leaks and double releases, after unload
};

// Buffer formats and module addresses vary with where a module was mapped.
std::vector<std::string> masked(std::vector<std::string> calls) {
    static const std::regex address("0x[0-9a-f]{7,8}");
    for (std::string& call : calls) call = std::regex_replace(call, address, "0x?");
    return calls;
}

void lose_live_buffers(platform::SoundDevice& sound) {
    for (const auto& o : sound.objects())
        if (!o.is_device && !o.primary && o.references > 0) sound.mark_buffer_lost(o.id);
}

// The script on a host of its own, with `fault` switched on in `phase`; no
// fault when `fault` is null.
Outcome run_script(const std::string& path, const FaultPoint* fault, uint32_t phase) {
    Outcome out;
    services::Host host;
    host.session().set_logging(true);
    platform::SoundDevice& sound = host.session().sound();
    {
        pe::Module* module = host.load(path, out.error);
        services::Gauge* gauge = module ? host.open_gauge(*module, "Halvex", out.error) : nullptr;
        if (!gauge) return out;
        for (const Step& step : kScript) {
            const bool on = fault && (phase == WholeRun || step.phase == phase);
            sound.set_faults(on ? fault->faults : SoundFaults{});
            host.session().set_host_windows(on ? fault->windows : HostWindows::Fs98);
            if (on && fault->lose_buffers) lose_live_buffers(sound);
            switch (step.action) {
                case Action::Start:
                    host.install(*gauge);
                    host.initialize(*gauge);
                    break;
                case Action::Cycle:
                    host.set_token(73, step.v73);
                    host.set_token(2, step.v2);
                    host.run_cycle(*gauge);
                    out.images.push_back(lamp_image(*gauge));
                    out.pictures.push_back(gauge->canvas.pixels);
                    break;
                case Action::Kill:
                    host.kill(*gauge);
                    break;
            }
        }
        out.host_errors = host.errors();
    }
    host.unload();
    out.sound_calls = masked(sound_calls(host.session()));
    out.problems = sound.object_problems();
    return out;
}

class HalvexFaultMatrix : public ::testing::Test {};

TEST_F(HalvexFaultMatrix, NoFaultInAnyPhaseChangesTheLamp) {
    const Outcome clean = run_script(module_path("Halvex"), nullptr, Between);
    ASSERT_TRUE(clean.error.empty()) << "fault-free run: " << clean.error;
    ASSERT_TRUE(clean.host_errors.empty()) << "fault-free run: " << clean.host_errors.front();
    ASSERT_TRUE(clean.problems.empty()) << "fault-free run: " << clean.problems.front();
    std::vector<int> want;
    for (const Step& step : kScript)
        if (step.action == Action::Cycle) want.push_back(step.image);
    ASSERT_EQ(clean.images, want) << "fault-free run: the lamp's images differ from the script";

    for (const FaultPoint& f : kFaults) {
        std::string path = module_path("Halvex");
        if (f.module != ModuleFault::None) {
            std::string error;
            path = panel::prepare_module_copy(path, f.module, ::testing::TempDir() + "halvex-matrix", error);
            ASSERT_FALSE(path.empty()) << f.label << ": " << error;
        }
        for (uint32_t phase = 1; phase <= WholeRun; phase <<= 1) {
            if (!(f.phases & phase)) continue;
            const std::string label = std::string(f.label) + " in " + phase_name(phase) + ": ";
            const Outcome run = run_script(path, &f, phase);
            ASSERT_TRUE(run.error.empty()) << label << run.error;
            for (const std::string& e : run.host_errors) ADD_FAILURE() << label << e;
            for (const std::string& p : run.problems) ADD_FAILURE() << label << p;
            EXPECT_NE(run.sound_calls, clean.sound_calls) << label << "the fault never struck";
            ASSERT_EQ(run.images.size(), clean.images.size()) << label << "cycles run";
            for (size_t n = 0; n < run.images.size(); ++n) {
                EXPECT_EQ(run.images[n], clean.images[n]) << label << "lamp image in cycle " << n;
                EXPECT_TRUE(run.pictures[n] == clean.pictures[n]) << label << "cycle " << n
                                                                  << " drew another picture than the fault-free run";
            }
        }
    }
}

}  // namespace
}  // namespace gh::test
