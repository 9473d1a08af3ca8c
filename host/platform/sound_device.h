// The DirectSound device model behind dsound.dll's COM surface: every object
// the surface hands out, the faults armed on it, the playback clock and the
// capture. Shared by the COM surface (dsound.cpp) and the device
// (sound_device.cpp) only; tests and the CLI see sound_platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/platform/sound_platform.h"

namespace gh::platform {

#pragma pack(push, 4)
// The PCM part of WAVEFORMATEX; cbSize is not read for PCM.
struct WaveFormat {
    uint16_t format_tag;       // 0x00 1: PCM
    uint16_t channels;         // 0x02
    uint32_t samples_per_sec;  // 0x04
    uint32_t avg_bytes_per_sec;// 0x08
    uint16_t block_align;      // 0x0C
    uint16_t bits_per_sample;  // 0x0E
};
static_assert(sizeof(WaveFormat) == 16);
static_assert(offsetof(WaveFormat, block_align) == 0x0C);
#pragma pack(pop)

// A device or a buffer. The vtable pointer comes first, where COM callers
// look for it.
struct SoundObject {
    const void* vtbl = nullptr;
    uint32_t id = 0;
    bool     is_device = false;
    int32_t  references = 1;
    uint32_t excess_releases = 0;
    uint32_t calls_after_release = 0;
    // Device.
    uint32_t cooperative_level = 0;
    // Buffer.
    SoundObject* device = nullptr;
    bool       primary = false;
    uint32_t   flags = 0;
    WaveFormat format{};
    std::vector<uint8_t> bytes;
    double   position = 0.0;  // in frames
    bool     playing = false;
    bool     looping = false;
    bool     lost = false;
    bool     restored = false;  // since the last Lock
    bool     played = false;
    int32_t  volume = 0;
    int32_t  pan = 0;
    uint32_t frequency = 0;
    bool     locked = false;
    void*    lock_first = nullptr;
    uint32_t lock_first_size = 0;
    void*    lock_second = nullptr;
    uint32_t lock_second_size = 0;
};

struct SoundState {
    std::vector<std::unique_ptr<SoundObject>> objects;
    SoundFaults faults;
    uint32_t cycle_rate = kDefaultCycleRate;
    uint64_t cycles = 0;  // panel cycles played
    uint64_t clock = 0;   // frames played
    bool     capturing = false;       // into `capture`
    std::vector<int16_t> capture;
    CaptureSink sink;
    std::vector<int16_t> cycle_samples;  // one cycle's samples on their way to the sink
    std::vector<int32_t> mix_sum;  // one cycle's sums, reused from cycle to cycle
};

// The device model of the current session (session.h).
SoundState& sound_state();

}  // namespace gh::platform
