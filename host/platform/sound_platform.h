// The host's sound platform as tests and the CLI see it: the DirectSound
// device model behind dsound.dll (faults, lost buffers, the playback clock
// and, when asked for, the capture of everything audible) that each session
// owns, the check that every object handed to a module was released exactly
// once, and the faults a run can inject.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/files.h"
#include "host/platform/user32.h"

namespace gh::platform {

// ---------------------------------------------------------------------------
// DirectSound result codes the device model returns.

inline constexpr uint32_t kDsOk               = 0;
inline constexpr uint32_t kDsErrAllocated     = 0x8878000A;
inline constexpr uint32_t kDsErrControlUnavail = 0x8878001E;
inline constexpr uint32_t kDsErrInvalidParam  = 0x80070057;
inline constexpr uint32_t kDsErrInvalidCall   = 0x88780032;
inline constexpr uint32_t kDsErrOutOfMemory   = 0x8007000E;
inline constexpr uint32_t kDsErrNoAggregation = 0x80040110;
inline constexpr uint32_t kDsErrNoDriver      = 0x88780078;
inline constexpr uint32_t kDsErrBufferLost    = 0x88780096;
inline constexpr uint32_t kDsErrUnsupported   = 0x80004001;
inline constexpr uint32_t kDsErrNoInterface   = 0x80004002;

// Why the device model refuses a static secondary buffer of `buffer_bytes`
// bytes whose format is `format`, a "fmt " body read as the module hands it
// over, or empty when it takes it.
std::string secondary_buffer_problem(std::span<const uint8_t> format, uint32_t buffer_bytes);

// ---------------------------------------------------------------------------
// Fault injection for every call the module's sound output makes.

struct SoundFaults {
    bool     create_device     = false;  // DirectSoundCreate fails (no sound device)
    bool     cooperative_level = false;  // SetCooperativeLevel fails
    bool     create_buffer     = false;  // every CreateSoundBuffer fails
    bool     lock              = false;  // every Lock fails
    bool     restore           = false;  // every Restore fails
    bool     play_lost         = false;  // a secondary buffer is lost before its first Play
    bool     refill            = false;  // a Lock after a Restore fails
    uint32_t lock_split        = 0;      // > 0: a Lock longer than this returns two pieces
};

// Faults that live in the module file: a copy of it is altered before loading
// (prepare_module_copy, host/panel/module_faults.h).
enum class ModuleFault {
    None,
    StopMissing,    // the "STOP" resource is renamed, so FindResourceA fails
    StopMalformed,  // the "data" chunk declares far more bytes than the resource holds
    Renamed,        // the module file goes by another name
};

// The one table of sound faults by name, in the order help texts list them.
// A call fault sets one flag of SoundFaults and acts at run time; a module
// fault lives in the module file, so it acts only through a copy made before
// loading.
struct SoundFaultName {
    const char*       name;
    bool SoundFaults::*flag;   // a call fault's flag; null for a module fault
    ModuleFault       module;  // a module fault; None for a call fault
};
std::span<const SoundFaultName> sound_fault_table();
// The names of the table, "no-device, cooperative-level, ...", as help and
// messages give them; with `run_time_only`, only the call faults.
std::string sound_fault_names(bool run_time_only, std::string_view separator = ", ");

// Adds the fault of that name to `faults`, or sets `module_fault`. False for
// an unknown name.
bool apply_fault_name(std::string_view name, SoundFaults& faults, ModuleFault& module_fault);

// ---------------------------------------------------------------------------
// The device model.

// Every platform object the model hands out stays in memory as long as its
// session, so a stray call after the last Release is reported instead of
// crashing.
struct SoundObjectInfo {
    uint32_t id = 0;
    bool     is_device = false;
    bool     primary = false;
    int32_t  references = 0;
    uint32_t excess_releases = 0;
    bool     playing = false;
    bool     looping = false;
    bool     lost = false;
    int32_t  volume = 0;
    uint32_t position = 0;          // play position in bytes
    std::vector<uint8_t> contents;  // a secondary buffer's bytes
};

// Where the sound goes as the playback clock plays it: each call hands on the
// next samples (16-bit mono at kCaptureRate) in order, with nothing kept in
// between. The WAV file below is one sink; a live view can stream the same
// samples elsewhere.
using CaptureSink = std::function<void(std::span<const int16_t> samples)>;

inline constexpr uint32_t kDefaultCycleRate = 18;
inline constexpr uint32_t kCaptureRate = 11025;  // mono, 16-bit

struct SoundState;

// One session's DirectSound device: the objects handed to its modules, the
// faults armed on them, the playback clock and what it made audible.
class SoundDevice {
public:
    SoundDevice();
    ~SoundDevice();
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    void set_faults(const SoundFaults& faults);
    const SoundFaults& faults() const;

    // The objects created so far, in creation order (ids count from 1).
    std::vector<SoundObjectInfo> objects() const;
    // Marks a buffer lost, as the platform may at any time: it stops, and
    // Play and Lock report DSERR_BUFFERLOST until Restore. False for an
    // unknown id.
    bool mark_buffer_lost(uint32_t id);
    // One message per object left with references (a leak) or released more
    // often than it was referenced, or called after its last release.
    std::vector<std::string> object_problems() const;
    // Forgets every object, live or released, so that a long run of
    // lifecycles on one host (a soak) does not pile them up; ids count from 1
    // again.
    void forget_objects();

    // The playback clock: panel cycles at `cycles_per_second` (18 by default).
    void set_cycle_rate(uint32_t cycles_per_second);
    uint32_t cycle_rate() const;
    // Plays every sounding buffer on by one panel cycle; the host calls it
    // after each cycle it runs.
    void advance_clock();
    // Panel cycles the clock has played.
    uint64_t clock_cycles() const;
    // The capture frame at which the clock's cycle `cycle` starts.
    uint64_t cycle_start_frame(uint64_t cycle) const;

    // Keeps everything audible from now on in memory, one 16-bit sample per
    // frame. Off at the start: it grows by about 1.2 KB per cycle, so only a
    // short run that looks at the sound (a test) keeps it; a long run streams
    // it to a sink instead.
    void set_capture(bool on);
    // What was audible while the capture was on.
    const std::vector<int16_t>& capture() const;
    // Hands everything audible from now on to `sink`; an empty one stops.
    void set_capture_sink(CaptureSink sink);

    // The model's own state, for the COM surface (dsound.cpp).
    SoundState& state() { return *state_; }

private:
    std::unique_ptr<SoundState> state_;
};

// The sound written as a RIFF/WAVE file (PCM, mono, 16-bit, 11025 Hz) while
// the clock plays: open() checks the target and writes the header, sink()
// takes the samples, finish() fills in the sizes and puts the file in place.
// A file not finished, or one whose writes failed, is removed.
class WavFileWriter {
public:
    bool open(const std::string& path, std::string& error);
    CaptureSink sink();
    bool finish(std::string& error);

private:
    base::OutputFile file_;
    uint64_t       data_bytes_ = 0;
    bool           too_long_ = false;
};

}  // namespace gh::platform
