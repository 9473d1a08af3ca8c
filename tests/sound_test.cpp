// Halvex's sound output through the host's DirectSound device model, judged
// by the platform calls it logs: the set-up in initialize, the tear-down in
// kill, running silent on every failure, and lost-buffer recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/panel/module_faults.h"
#include "sound_support.h"

namespace gh::test {
namespace {

using platform::HostWindows;
using platform::ModuleFault;
using platform::SoundFaults;

// Runs a Halvex gauge through start, cycles and kill, and compares the sound calls logged in each
// phase with the calls wanted. The usual pattern is to note the log's length, take one step and
// read the log from that mark, so earlier calls do not count. Faults, window choices and altered
// module copies steer the module into its failure paths. Object ids follow creation order, so
// after a normal start the device is #1, the STOP buffer #2 and the primary buffer, already
// released, #3. The last tests leave the module out and call the device model through its function
// tables.
constexpr double kLitV73 = 10.0;   // Q = 8: lit
constexpr double kDarkV73 = 50.0;  // Q = 48: dark

// A Halvex gauge from the built module, or from an altered copy of it, on a
// host whose session has the faults and windows given, logs every platform
// call and keeps what was audible. When it goes, every platform object handed
// to the module must have been released exactly once.
struct Halvex {
    // The session inside this host holds the log, the faults and the sound objects that the tests
    // read.
    services::Host   host;
    pe::Module*      module = nullptr;
    services::Gauge* gauge = nullptr;
    std::string      error;

    // Session settings are made before the module is loaded, so they are in force when start()
    // runs the set-up. An altered module is a copy in a temporary directory numbered by its fault,
    // which keeps the built file intact and the variants apart. If copying, loading or opening
    // fails, gauge stays null and error should tell why, so a test must check gauge before it
    // calls start() or cycle().
    explicit Halvex(ModuleFault fault = ModuleFault::None, const SoundFaults& faults = {},
                    HostWindows windows = HostWindows::Fs98) {
        host.session().set_logging(true);
        host.session().set_host_windows(windows);
        host.session().sound().set_faults(faults);
        host.session().sound().set_capture(true);
        std::string path = module_path("Halvex");
        if (fault != ModuleFault::None) {
            const std::string dir = ::testing::TempDir() + "halvex-" + std::to_string(int(fault));
            path = panel::prepare_module_copy(path, fault, dir, error);
            if (path.empty()) return;
        }
        module = host.load(path, error);
        if (module) gauge = host.open_gauge(*module, "Halvex", error);
    }
    // Unloading comes first and is explicit, because the check needs the module finished with its
    // objects while the host, and with it the session, still exists. A failure raised here counts
    // against the test that owns the gauge.
    ~Halvex() {
        host.unload();
        for (const std::string& problem : host.session().sound().object_problems()) ADD_FAILURE() << problem;
    }
    const platform::Session& session() const { return host.session(); }
    // Needs a non-null gauge. It may be called again after a kill, to bring the same gauge up a
    // second time.
    void start() {
        host.install(*gauge);
        host.initialize(*gauge);
    }
    // One panel cycle with the lamp variable at `v73` and variable 2 at 0.
    void cycle(double v73) {
        host.set_token(73, v73);
        host.run_cycle(*gauge);
    }
};

// Tests that call the device model directly do so in a session of their own.
class SoundOutput : public ::testing::Test {
protected:
    // The scope is declared after the session it refers to, so it is built later and destroyed
    // earlier and does not outlive it.
    platform::Session        session_;
    platform::Session::Scope scope_{session_};
};

// Pins the whole set-up as an exact sequence, then the buffer's contents, then the tear-down. An
// additional, absent or reordered sound call fails it.
TEST_F(SoundOutput, InitializeOpensTheDeviceAndFillsTheStopBuffer) {
    Halvex h;
    ASSERT_NE(h.gauge, nullptr) << h.error;
    h.start();

    // The buffer's format is the body of STOP's "fmt " chunk, read in place.
    const pe::Resource* stop_resource =
        h.module->find_resource(pe::ResourceKey::string("WAV"), pe::ResourceKey::string("STOP"));
    // The pointer is dereferenced just below to build the expected text, so a null one has to end
    // the test here.
    ASSERT_NE(stop_resource, nullptr) << "Halvex.gau has no WAV resource STOP";
    char secondary[128];
    // The format body starts at byte 20: 12 bytes of RIFF header and 8 of chunk header come before
    // it. The address differs from run to run, so this expected line has to be composed at run
    // time.
    std::snprintf(secondary, sizeof secondary,
                  "IDirectSound::CreateSoundBuffer(#1, flags 0xe2, 13142 bytes, format 0x%x) = 0x0 -> #2",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(stop_resource->data.data() + 20)));
    // Entries are compared as prefixes. DirectSoundCreate stands without its arguments, so what
    // follows the name in the log is not checked.
    const std::vector<std::string> want = {
        "FindWindowA(\"FS98MAIN\", \"Microsoft Flight Simulator 98\") = 0x10024",
        "DirectSoundCreate",
        "IDirectSound::SetCooperativeLevel(#1, 0x10024, 1) = 0x0",
        secondary,
        "IDirectSoundBuffer::Lock(#2, 0, 13142, 0x0) = 0x0 -> 13142 + 0 bytes",
        "IDirectSoundBuffer::Unlock(#2, 13142 + 0 bytes) = 0x0",
        "IDirectSound::CreateSoundBuffer(#1, flags 0x1, 0 bytes, format (nil)) = 0x0 -> #3",
        "IDirectSoundBuffer::Play(#3, 0, 0, 0x1) = 0x0",
        "IDirectSoundBuffer::Release(#3) = 0",
    };
    const auto got = sound_calls(h.session());
    // The count is asserted before the loop because the loop indexes both lists, and a prefix
    // comparison alone would not notice calls beyond the last one wanted.
    ASSERT_EQ(got.size(), want.size()) << "initialize made these sound calls:" << joined(got);
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i].rfind(want[i], 0), 0u) << "call " << i << " was " << got[i] << ", want " << want[i];

    // 13142 is also the size that the creation, Lock and Unlock lines above must show, which ties
    // the buffer's length to the resource's samples.
    const auto stop = stop_samples(*h.module);
    const auto buffer = sound_object(h.session(), 2);
    ASSERT_EQ(stop.size(), 13142u);
    // The form with four iterators compares the lengths too, so a longer or shorter buffer fails
    // even when the shared part matches.
    EXPECT_TRUE(std::equal(stop.begin(), stop.end(), buffer.contents.begin(), buffer.contents.end()))
        << "buffer #2 does not hold the STOP samples";
    EXPECT_FALSE(buffer.playing) << "the warning played before any lamp call";

    // Buffers go before the device.
    const size_t before_kill = h.session().log().size();
    // The primary buffer was released during initialize, so just two objects remain for kill.
    h.host.kill(*h.gauge);
    EXPECT_EQ(sound_calls(h.session(), before_kill),
              (std::vector<std::string>{"IDirectSoundBuffer::Release(#2) = 0", "IDirectSound::Release(#1) = 0"}))
        << "kill made these sound calls:" << joined(sound_calls(h.session(), before_kill));
}

// Every failure leaves the module silent: the lamp still lights, the lit call
// makes no sound call at all, and kill releases exactly what was created.
TEST_F(SoundOutput, RunsSilentWhenAnyPartOfTheSetUpFails) {
    using Names = std::vector<std::string>;
    // The calls for the primary buffer. They are expected even where the STOP buffer could not be
    // made, because the module goes on to them as long as it keeps the device.
    const Names primary = {"IDirectSound::CreateSoundBuffer", "IDirectSoundBuffer::Play", "IDirectSoundBuffer::Release"};
    // Takes its list by value and appends to that copy, so `opened` and the other shared lists
    // stay unchanged.
    auto with_primary = [&](Names names) {
        names.insert(names.end(), primary.begin(), primary.end());
        return names;
    };
    // The opening steps when the first window lookup succeeds. The case without a simulator window
    // has a second FindWindowA and spells out its own list.
    const Names opened = {"FindWindowA", "DirectSoundCreate", "IDirectSound::SetCooperativeLevel"};
    auto opened_then = [&](const Names& more) {
        Names names = opened;
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    const Names release_device = {"IDirectSound::Release"};

    // Arguments and results are left out of the comparison: the two lists hold call names in
    // order, one for initialize and one for kill.
    struct Case {
        const char* label;
        SoundFaults faults;
        ModuleFault module_fault;
        HostWindows windows;
        Names       initialize;
        Names       kill;
    };
    // The split is whether the device survives initialize. Without a window, or with the
    // cooperative level refused, initialize releases it and kill has nothing to do. When creation,
    // Lock or the STOP resource fails, the device is kept and kill releases it. With creation
    // failing, both CreateSoundBuffer calls are made, one for STOP and one for the primary buffer,
    // and no Play or Release follows.
    const Case cases[] = {
        {"no simulator window",        {},                         ModuleFault::None,          HostWindows::None,
         {"FindWindowA", "FindWindowA", "DirectSoundCreate", "IDirectSound::SetCooperativeLevel",
          "IDirectSound::Release"},                                                             {}},
        {"no sound device",            {.create_device = true},    ModuleFault::None,          HostWindows::Fs98,
         {"FindWindowA", "DirectSoundCreate"},                                                  {}},
        {"cooperative level refused",  {.cooperative_level = true}, ModuleFault::None,         HostWindows::Fs98,
         opened_then({"IDirectSound::Release"}),                                                {}},
        {"buffer creation fails",      {.create_buffer = true},    ModuleFault::None,          HostWindows::Fs98,
         opened_then({"IDirectSound::CreateSoundBuffer", "IDirectSound::CreateSoundBuffer"}),   release_device},
        {"lock fails",                 {.lock = true},             ModuleFault::None,          HostWindows::Fs98,
         with_primary(opened_then({"IDirectSound::CreateSoundBuffer", "IDirectSoundBuffer::Lock",
                                   "IDirectSoundBuffer::Release"})),                            release_device},
        {"STOP missing",               {},                         ModuleFault::StopMissing,   HostWindows::Fs98,
         with_primary(opened),                                                                  release_device},
        {"STOP data past its resource", {},                        ModuleFault::StopMalformed, HostWindows::Fs98,
         with_primary(opened),                                                                  release_device},
        {"module file renamed",        {},                         ModuleFault::Renamed,       HostWindows::Fs98,
         with_primary(opened),                                                                  release_device},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // Built inside the trace, so a leak or double release reported by its destructor
            // carries the case's label too.
            Halvex h(c.module_fault, c.faults, c.windows);
            ASSERT_NE(h.gauge, nullptr) << h.error;
            h.start();
            EXPECT_EQ(sound_call_names(h.session()), c.initialize) << "initialize made these sound calls:" << joined(sound_calls(h.session()));

            size_t mark = h.session().log().size();
            h.cycle(kLitV73);
            // The helper gives -2 when the gauge has no second element, so this also fails if
            // initialize left the lamp out.
            EXPECT_EQ(lamp_image(*h.gauge), 1) << "lamp image after a lit call";
            // Compares with an empty list, so even a harmless call such as SetVolume on a buffer
            // that was never made would show up.
            EXPECT_EQ(sound_calls(h.session(), mark), Names{}) << "the lit call made sound calls:" << joined(sound_calls(h.session(), mark));

            mark = h.session().log().size();
            h.host.kill(*h.gauge);
            EXPECT_EQ(sound_call_names(h.session(), mark), c.kill) << "kill made these sound calls:" << joined(sound_calls(h.session(), mark));
        }
    }
}

// With just the combat window present, the first lookup must come back as 0x0 and the second must
// supply the handle that is passed on to the device.
TEST_F(SoundOutput, FallsBackToTheCombatSimulatorWindow) {
    Halvex h(ModuleFault::None, {}, HostWindows::CombatOnly);
    ASSERT_NE(h.gauge, nullptr) << h.error;
    h.start();
    const auto calls = sound_calls(h.session());
    // Index 3 is read below, so a shorter log has to stop the test. Entry 2, the device creation,
    // is left unchecked here.
    ASSERT_GE(calls.size(), 4u) << joined(calls);
    EXPECT_EQ(calls[0], "FindWindowA(\"FS98MAIN\", \"Microsoft Flight Simulator 98\") = 0x0");
    EXPECT_EQ(calls[1], "FindWindowA(\"MSCFSMAIN\", \"Microsoft Combat Flight Simulator\") = 0x10048");
    EXPECT_EQ(calls[3], "IDirectSound::SetCooperativeLevel(#1, 0x10048, 1) = 0x0");
    h.host.kill(*h.gauge);
}

// The device, its cooperative level and the STOP buffer are set up once for both initialize calls,
// while the primary buffer is created anew on each: one call for STOP and two for the primary.
TEST_F(SoundOutput, SecondInitializeReusesTheDeviceAndTheBuffer) {
    Halvex h;
    ASSERT_NE(h.gauge, nullptr) << h.error;
    h.start();
    h.host.initialize(*h.gauge);
    EXPECT_EQ(count_calls(h.session(), "dsound!DirectSoundCreate"), 1u) << joined(sound_calls(h.session()));
    EXPECT_EQ(count_calls(h.session(), "dsound!IDirectSound::SetCooperativeLevel"), 1u) << joined(sound_calls(h.session()));
    EXPECT_EQ(count_calls(h.session(), "dsound!IDirectSound::CreateSoundBuffer(#1, flags 0xe2"), 1u) << joined(sound_calls(h.session()));
    // The comma after 0x1 is part of the prefix; without it, flags that merely begin with 0x1,
    // such as 0x10, would be counted as well.
    EXPECT_EQ(count_calls(h.session(), "dsound!IDirectSound::CreateSoundBuffer(#1, flags 0x1,"), 2u) << joined(sound_calls(h.session()));
    h.host.kill(*h.gauge);
}

// Without a window the device is released during initialize, so both kills find nothing open. The
// later start then has to succeed on the same gauge, which shows that the failed attempt left no
// state that blocks it.
TEST_F(SoundOutput, ShutDownWithNothingOpenMakesNoCallAndInitializeStartsAfresh) {
    Halvex h(ModuleFault::None, {}, HostWindows::None);
    ASSERT_NE(h.gauge, nullptr) << h.error;
    h.start();
    size_t mark = h.session().log().size();
    h.host.kill(*h.gauge);
    h.host.kill(*h.gauge);
    EXPECT_EQ(sound_calls(h.session(), mark), std::vector<std::string>{}) << "kill without a device:" << joined(sound_calls(h.session(), mark));

    // The window appears between two starts of the same host. The mark is taken afterwards, so the
    // device creation of the first attempt is not counted.
    h.host.session().set_host_windows(HostWindows::Fs98);
    mark = h.session().log().size();
    h.start();
    EXPECT_EQ(count_calls(h.session(), "dsound!DirectSoundCreate", mark), 1u) << joined(sound_calls(h.session(), mark));
    // The device is #2 this time: the failed first attempt used up #1, and ids are not handed out
    // again within the session.
    EXPECT_EQ(count_calls(h.session(), "dsound!IDirectSound::CreateSoundBuffer(#2, flags 0xe2", mark), 1u) << joined(sound_calls(h.session(), mark));
    h.host.kill(*h.gauge);
}

// A lost buffer gets one restore, refill and replay per PlaySlot; the next
// dark-to-lit change starts again from the first step.
TEST_F(SoundOutput, RecoversALostBufferOncePerPlay) {
    using Names = std::vector<std::string>;
    // What a lit call does when its Play meets a lost buffer: the usual three calls, then Restore.
    // If Restore fails, the sequence ends there.
    const Names lost_start = {"IDirectSoundBuffer::SetVolume", "IDirectSoundBuffer::SetCurrentPosition",
                              "IDirectSoundBuffer::Play", "IDirectSoundBuffer::Restore"};
    // Appends to a copy of lost_start. The successful case therefore expects two Restore calls in
    // a row, the last of lost_start and the first of the addition.
    auto then = [&](const Names& more) {
        Names names = lost_start;
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    // A normal dark-to-lit start with the buffer intact: volume, position, Play, and no recovery.
    const Names replay = {"IDirectSoundBuffer::SetVolume", "IDirectSoundBuffer::SetCurrentPosition",
                          "IDirectSoundBuffer::Play"};
    struct Case {
        const char* label;
        SoundFaults faults;
        Names       lit;              // the calls of the lit call that finds the buffer lost
        bool        plays;            // the buffer sounds after that call
        size_t      stop_lookups;     // FindResourceA calls for the refill
        Names       relit;            // the calls of the next lit call after a dark one
    };
    // A failed refill still leaves the buffer restored, so the next lit call is a plain replay. A
    // failed restore leaves it lost, so the next lit call runs into the same Restore again;
    // then({}) is lost_start unchanged. STOP is looked up just for a refill, hence 0 lookups when
    // Restore fails.
    const Case cases[] = {
        {"restored and refilled", {},                  then({"IDirectSoundBuffer::Restore", "IDirectSoundBuffer::Lock",
                                                             "IDirectSoundBuffer::Unlock",
                                                             "IDirectSoundBuffer::SetCurrentPosition",
                                                             "IDirectSoundBuffer::Play"}), true,  1, replay},
        {"refill fails",          {.refill = true},    then({"IDirectSoundBuffer::Restore", "IDirectSoundBuffer::Lock"}),
                                                                                           false, 1, replay},
        {"restore fails",         {.restore = true},   lost_start,                         false, 0,
                                                                    then({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            Halvex h;
            ASSERT_NE(h.gauge, nullptr) << h.error;
            h.start();
            // Armed after start(), so the set-up itself succeeds and the fault meets the recovery
            // alone.
            h.host.session().sound().set_faults(c.faults);
            ASSERT_TRUE(h.host.session().sound().mark_buffer_lost(2));

            size_t mark = h.session().log().size();
            h.cycle(kLitV73);
            EXPECT_EQ(sound_call_names(h.session(), mark), c.lit) << "the lit call made:" << joined(sound_calls(h.session(), mark));
            // Counted in the full log, since sound_calls() keeps user32 and dsound lines and would
            // drop this kernel32 call.
            EXPECT_EQ(count_calls(h.session(), "kernel32!FindResourceA", mark), c.stop_lookups);
            const auto buffer = sound_object(h.session(), 2);
            EXPECT_EQ(buffer.playing, c.plays) << "buffer #2 playing after the lit call";
            if (c.plays) {
                const auto stop = stop_samples(*h.module);
                EXPECT_TRUE(std::equal(stop.begin(), stop.end(), buffer.contents.begin(), buffer.contents.end()))
                    << "the refilled buffer does not hold a fresh copy of STOP";
                // The final call has to be a Play that succeeded, so the sound comes from the
                // replay and not from the first attempt, which met the lost buffer.
                EXPECT_EQ(sound_calls(h.session(), mark).back(), "IDirectSoundBuffer::Play(#2, 0, 0, 0x0) = 0x0");
            }

            // A second lit call straight after the first would be no change of state. The dark
            // cycle makes the next one a fresh start, and the mark is set after it so that its own
            // calls stay out of the comparison.
            h.cycle(kDarkV73);
            mark = h.session().log().size();
            h.cycle(kLitV73);
            EXPECT_EQ(sound_call_names(h.session(), mark), c.relit) << "the next lit call made:" << joined(sound_calls(h.session(), mark));
            h.host.kill(*h.gauge);
        }
    }
}

// The model hands out the lock as 5000 bytes and then 13142 - 5000 = 8142. The module must fill
// both pieces and carry on in the second where the first ended.
TEST_F(SoundOutput, TwoPieceLockGetsTheSamplesInOrder) {
    Halvex h(ModuleFault::None, {.lock_split = 5000});
    ASSERT_NE(h.gauge, nullptr) << h.error;
    h.start();
    EXPECT_EQ(count_calls(h.session(), "dsound!IDirectSoundBuffer::Lock(#2, 0, 13142, 0x0) = 0x0 -> 5000 + 8142 bytes"), 1u)
        << joined(sound_calls(h.session()));
    EXPECT_EQ(count_calls(h.session(), "dsound!IDirectSoundBuffer::Unlock(#2, 5000 + 8142 bytes) = 0x0"), 1u) << joined(sound_calls(h.session()));
    const auto stop = stop_samples(*h.module);
    const auto buffer = sound_object(h.session(), 2);
    // The three-iterator mismatch below reads as many bytes from the buffer as STOP has, so the
    // sizes must be known to be equal first.
    ASSERT_EQ(buffer.contents.size(), stop.size());
    // Finds the first differing byte, which tells a wrong start of the second piece (byte 5000)
    // from damage elsewhere.
    const auto diff = std::mismatch(stop.begin(), stop.end(), buffer.contents.begin());
    EXPECT_EQ(diff.first, stop.end()) << "buffer #2 differs from STOP at byte " << (diff.first - stop.begin());
    h.host.kill(*h.gauge);
}

// ---------------------------------------------------------------------------
// The device model itself, called the way module code calls it.

using CreateFn = uint32_t(GAUGE_API*)(const void*, void**, void*);

// The object's first word points to its function table, and index picks the entry. Neither the
// index nor the signature is checked, so the caller must pair the right Fn with the right slot and
// pass the object itself as first argument.
template <typename Fn>
Fn method(void* object, int index) {
    return reinterpret_cast<Fn>((*static_cast<void***>(object))[index]);
}

// Creates the device through the same function lookup that serves module imports by name. The
// pointer starts with a non-null pattern, so it names a real device only if the call wrote it. The
// result is tested with EXPECT because ASSERT cannot be used in a function that returns a value.
// The caller owns the device and must release it.
void* create_device() {
    auto create = reinterpret_cast<CreateFn>(
        const_cast<void*>(platform::find_platform_function("dsound.dll", "DirectSoundCreate")));
    void* device = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(create(nullptr, &device, nullptr), 0u) << "DirectSoundCreate";
    return device;
}

// Slot 2 is Release in a COM interface, after QueryInterface and AddRef, so this serves devices
// and buffers alike. It returns the references left.
uint32_t release(void* object) { return method<uint32_t(GAUGE_API*)(void*)>(object, 2)(object); }

// One device is kept and the other released twice. The second release also returns 0, so the
// caller gets no hint from it; the fault shows up in object_problems(), which lists the problems
// in order of id.
TEST_F(SoundOutput, DeviceModelReportsLeaksAndDoubleReleases) {
    void* leaked = create_device();
    void* doubled = create_device();
    EXPECT_EQ(release(doubled), 0u) << "IDirectSound::Release";
    EXPECT_EQ(release(doubled), 0u) << "IDirectSound::Release after the last one";
    const auto problems = session_.sound().object_problems();
    ASSERT_EQ(problems.size(), 2u) << joined(problems);
    EXPECT_NE(problems[0].find("#1 leaked"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("#2 released 1 time(s) after"), std::string::npos) << problems[1];
    // Releases the device that was left over on purpose, once its leak has been reported.
    EXPECT_EQ(release(leaked), 0u) << "IDirectSound::Release";
}

// The cases share one device, with the valid one last, so it also shows that three refusals leave
// the device usable.
TEST_F(SoundOutput, DeviceModelRefusesWhatThePlatformRefuses) {
    using SetLevelFn = uint32_t(GAUGE_API*)(void*, uint32_t, uint32_t);
    void* device = create_device();
    struct Case {
        const char* label;
        uint32_t    window;
        uint32_t    level;
        uint32_t    want;
    };
    // The test sets no host windows itself: the session's default must have the simulator window
    // and lack the combat one.
    const Case cases[] = {
        {"null window",          0,                       1, platform::kDsErrInvalidParam},
        {"window that is gone",  platform::kCombatWindow, 1, platform::kDsErrInvalidParam},
        {"level out of range",   platform::kFs98Window,   9, platform::kDsErrInvalidParam},
        {"the simulator window", platform::kFs98Window,   1, platform::kDsOk},
    };
    for (const Case& c : cases) {
        // Slot 6 is SetCooperativeLevel in IDirectSound.
        const uint32_t got = method<SetLevelFn>(device, 6)(device, c.window, c.level);
        EXPECT_EQ(got, c.want) << c.label << ": IDirectSound::SetCooperativeLevel returned 0x" << std::hex << got;
    }
    EXPECT_EQ(release(device), 0u);
}

// A static secondary buffer plays once or loops, from where it was set,
// at its volume in hundredths of a decibel, as the capture hears it.
TEST_F(SoundOutput, DeviceModelPlaysOnceOrLoopsAtItsVolume) {
    // Laid out field by field like the wave format that DirectSound reads, since the model gets a
    // bare pointer to it.
    struct Format { uint16_t tag, channels; uint32_t rate, bytes_per_sec; uint16_t align, bits, extra; };
    // Four 32-bit fields make 16 bytes; the size of 20 given below adds a 4-byte pointer, whatever
    // the pointer width of the test build.
    struct Desc { uint32_t size, flags, bytes, reserved; const Format* format; };
    using SetLevelFn = uint32_t(GAUGE_API*)(void*, uint32_t, uint32_t);
    using CreateBufferFn = uint32_t(GAUGE_API*)(void*, const Desc*, void**, void*);
    using LockFn = uint32_t(GAUGE_API*)(void*, uint32_t, uint32_t, void**, uint32_t*, void**, uint32_t*, uint32_t);
    using UnlockFn = uint32_t(GAUGE_API*)(void*, void*, uint32_t, void*, uint32_t);
    using PlayFn = uint32_t(GAUGE_API*)(void*, uint32_t, uint32_t, uint32_t);
    using ValueFn = uint32_t(GAUGE_API*)(void*, int32_t);
    // At 11025 frames a second, 4 cycles take 4 * 11025 / 18 = 2450 frames, so a 1000-byte buffer
    // ends well within the capture and a looping one wraps twice.
    constexpr uint32_t kBytes = 1000, kCycles = 4;  // 4 cycles at 18 a second: 2450 frames
    // 8-bit mono at the capture's own rate, so one byte of the buffer becomes one captured frame
    // and byte counts serve directly as frame counts.
    const Format pcm{.tag = 1, .channels = 1, .rate = 11025, .bytes_per_sec = 11025,
                     .align = 1, .bits = 8, .extra = 0};
    const Desc desc{.size = 20, .flags = 0x82, .bytes = kBytes, .reserved = 0, .format = &pcm};  // static, volume
    struct Case {
        const char* label;
        uint32_t    play_flags;  // 1: looping
        int32_t     volume;
        uint32_t    position;
        uint64_t    sounding;    // frames at `level` from the start of the capture; silence after
        int         level;
    };
    // Starting at byte 600 leaves 400 frames. -2000 is -20 dB, a factor of 0.1, so 16384 becomes
    // 1638 after the fraction is dropped; -10000 is a factor of 0.00001 and leaves 0. UINT64_MAX
    // lies beyond the capture's end, so the looping case expects no silence.
    const Case cases[] = {
        {"once at full volume", 0, 0,      0,   kBytes,       16384},
        {"looping",             1, 0,      0,   UINT64_MAX,   16384},
        {"once from byte 600",  0, 0,      600, kBytes - 600, 16384},
        {"once at -20 dB",      0, -2000,  0,   kBytes,       1638},
        {"once at -100 dB",     0, -10000, 0,   kBytes,       0},
    };
    // A new session per case starts the clock and the capture from zero. Within the loop its scope
    // takes the place of the fixture's.
    for (const Case& c : cases) {
        platform::Session session;
        platform::Session::Scope scope(session);
        session.sound().set_capture(true);
        void* device = create_device();
        // The cooperative level is set before a buffer is created, the order that DirectSound asks
        // for.
        ASSERT_EQ(method<SetLevelFn>(device, 6)(device, platform::kFs98Window, 1), 0u)
            << c.label << ": SetCooperativeLevel";
        void* buffer = nullptr;
        ASSERT_EQ(method<CreateBufferFn>(device, 3)(device, &desc, &buffer, nullptr), 0u)
            << c.label << ": CreateSoundBuffer";
        void *first = nullptr, *second = nullptr;
        uint32_t first_size = 0, second_size = 0;
        ASSERT_EQ(method<LockFn>(buffer, 11)(buffer, 0, kBytes, &first, &first_size, &second, &second_size, 0), 0u)
            << c.label << ": Lock";
        // No split is armed, so the first piece should span the 1000 bytes; one that fell short
        // would show in the capture comparison.
        std::memset(first, 0xC0, first_size);  // (0xC0 - 128) * 256 = 16384
        EXPECT_EQ(method<UnlockFn>(buffer, 19)(buffer, first, first_size, second, second_size), 0u) << c.label;
        EXPECT_EQ(method<ValueFn>(buffer, 15)(buffer, c.volume), 0u) << c.label << ": SetVolume(" << c.volume << ")";
        // Volume and position are set ahead of Play, so they hold from the first captured frame.
        EXPECT_EQ(method<ValueFn>(buffer, 13)(buffer, int32_t(c.position)), 0u) << c.label << ": SetCurrentPosition";
        EXPECT_EQ(method<PlayFn>(buffer, 12)(buffer, 0, 0, c.play_flags), 0u) << c.label << ": Play";
        // No host runs here, so the clock is moved by hand; each step plays one cycle into the
        // capture.
        for (uint64_t n = 1; n <= kCycles; ++n) session.sound().advance_clock();
        const auto& capture = session.sound().capture();
        ASSERT_EQ(capture.size(), session.sound().cycle_start_frame(kCycles)) << c.label << ": frames captured";
        for (size_t f = 0; f < capture.size(); ++f) {
            const int want = f < c.sounding ? c.level : 0;
            // Stops at the first wrong frame, as one shift in timing or level would otherwise
            // report up to 2450 failures.
            if (capture[f] != want) {
                ADD_FAILURE() << c.label << ": capture frame " << f << " holds " << capture[f] << ", want " << want;
                break;
            }
        }
        // A single pass is over after at most 1000 of the 2450 frames, so the buffer must have
        // stopped by itself; the looping one must still be playing.
        EXPECT_EQ(sound_object(session, 2).playing, c.play_flags == 1) << c.label << ": buffer still playing";
        // The buffer goes before the device that made it, the order Halvex keeps in kill.
        EXPECT_EQ(release(buffer), 0u) << c.label;
        EXPECT_EQ(release(device), 0u) << c.label;
    }
}

}  // namespace
}  // namespace gh::test
