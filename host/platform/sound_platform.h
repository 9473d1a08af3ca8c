// The host's sound platform as tests and the CLI see it: the DirectSound
// device model behind dsound.dll (faults, lost buffers, the playback clock
// and, when asked for, the capture of everything audible), the check that
// every object handed to a module was released exactly once, and the
// top-level windows (user32.h) that a device's cooperative level must name.
#pragma once

#include <cstdint>
#include <functional>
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

// Every platform object the model hands out stays in memory until reset, so
// a stray call after the last Release is reported instead of crashing.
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

// Forgets every object, fault, window choice, the clock and the capture,
// and turns the capture off.
void reset_sound_platform();

void set_sound_faults(const SoundFaults& faults);
const SoundFaults& sound_faults();

// The objects created so far, in creation order (ids count from 1).
std::vector<SoundObjectInfo> sound_objects();
// Marks a buffer lost, as the platform may at any time: it stops, and Play
// and Lock report DSERR_BUFFERLOST until Restore. False for an unknown id.
bool mark_buffer_lost(uint32_t id);

// One message per object left with references (a leak) or released more
// often than it was referenced, or called after its last release.
std::vector<std::string> sound_object_problems();

// The playback clock: panel cycles at `cycles_per_second` (18 by default),
// counted from the last reset.
inline constexpr uint32_t kDefaultCycleRate = 18;
inline constexpr uint32_t kCaptureRate = 11025;  // mono, 16-bit
void set_cycle_rate(uint32_t cycles_per_second);
uint32_t cycle_rate();
// Plays every sounding buffer up to the start of the host's panel cycle
// `host_cycle`. The clock follows the host's count by its steps: the first
// call after a reset, and a call whose count went back (a new host), play
// one cycle, not the host's whole history.
void advance_sound_clock(uint64_t host_cycle);
// Panel cycles the clock has played since the last reset.
uint64_t sound_clock_cycles();
// The capture frame at which the clock's cycle `cycle` (since the reset) starts.
uint64_t cycle_start_frame(uint64_t cycle);

// Keeps everything audible from now on in memory, one 16-bit sample per
// frame. Off after a reset: it grows by about 1.2 KB per cycle, so only a
// short run that looks at the sound (a test) keeps it; a long run streams it
// to a sink instead.
void set_sound_capture(bool on);
// What was audible while the capture was on.
const std::vector<int16_t>& sound_capture();

// Where the sound goes as the playback clock plays it: each call hands on the
// next samples (16-bit mono at kCaptureRate) in order, with nothing kept in
// between. The WAV file below is one sink; a live view can stream the same
// samples elsewhere.
using CaptureSink = std::function<void(std::span<const int16_t> samples)>;
// Hands everything audible from now on to `sink`; an empty one stops. None
// after a reset.
void set_capture_sink(CaptureSink sink);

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
