// The DirectSound device: the store of every object the COM surface hands
// out, the mixer that plays sounding buffers as the playback clock advances,
// the capture of everything audible, and the WAV writer for it.
#include "host/platform/sound_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/platform/session.h"

namespace gh::platform {
namespace {

// One frame of a buffer as a 16-bit mono value.
int32_t frame_value(const SoundObject& b, uint32_t frame) {
    // There is no bounds check here: the caller must pass a frame below frame_count.
    const uint8_t* p = b.bytes.data() + static_cast<size_t>(frame) * b.format.block_align;
    int32_t sum = 0;
    for (uint16_t c = 0; c < b.format.channels; ++c) {
        // Unsigned 8-bit samples rest at 128, so they are centred and scaled to the 16-bit range:
        // 0 gives -32768, 128 gives 0 and 255 gives 32512.
        if (b.format.bits_per_sample == 8) sum += (int32_t(p[c]) - 128) * 256;
        else sum += int16_t(p[2 * c] | p[2 * c + 1] << 8);
    }
    // Channels are averaged, not added, so the result stays within 16 bits: 1000 and 3000 give
    // 2000.
    return sum / b.format.channels;
}

// Volume is in hundredths of a decibel: 0 gives a factor of 1.0, -2000 gives 0.1.
double gain(int32_t volume) { return std::pow(10.0, volume / 2000.0); }

uint32_t frame_count(const SoundObject& b) {
    // An unset format counts as no frames, which also avoids dividing by zero. An incomplete last
    // frame is dropped: 10 bytes in blocks of 4 make 2 frames.
    return b.format.block_align ? static_cast<uint32_t>(b.bytes.size() / b.format.block_align) : 0;
}

// Plays every sounding secondary buffer over capture frames [from, to),
// summing what it makes audible into the capture while the capture is on.
void mix(SoundState& s, uint64_t from, uint64_t to) {
    if (to <= from) return;
    const uint64_t frames_to_play = to - from;
    // With nobody listening the loop below still moves positions and ends one-shot buffers, so
    // what the module sees of playback does not depend on the capture.
    const bool heard = s.capturing || s.sink;
    if (heard) s.mix_sum.assign(frames_to_play, 0);
    for (auto& o : s.objects) {
        SoundObject& b = *o;
        if (b.is_device || b.primary || !b.playing) continue;
        const uint32_t frames = frame_count(b);
        // Buffer frames per capture frame: a buffer at twice the capture rate moves 2 frames each
        // time. The position keeps its fraction, and the sample is taken from the frame it falls
        // in, without interpolation.
        const double step = double(b.frequency) / kCaptureRate;
        const double g = heard ? gain(b.volume) : 0.0;
        for (uint64_t f = 0; f < frames_to_play && b.playing; ++f) {
            if (heard)
                s.mix_sum[f] += static_cast<int32_t>(std::lround(frame_value(b, static_cast<uint32_t>(b.position)) * g));
            b.position += step;
            // A loop subtracts the length instead of going to zero, to keep the fraction: 100.5 in
            // a 100-frame buffer becomes 0.5. A one-shot buffer rewinds and stops, which also ends
            // the inner loop.
            if (b.position >= frames) {
                if (b.looping) b.position -= frames;
                else b.position = 0, b.playing = false;
            }
        }
    }
    if (!heard) return;
    s.cycle_samples.clear();
    // Clipping waits until all buffers are summed in 32 bits, so a loud pair that cancels out is
    // not distorted. A sum of 40000 becomes 32767.
    for (int32_t v : s.mix_sum) s.cycle_samples.push_back(static_cast<int16_t>(std::clamp(v, -32768, 32767)));
    if (s.capturing) s.capture.insert(s.capture.end(), s.cycle_samples.begin(), s.cycle_samples.end());
    // The sink sees a buffer that the next mix overwrites, so it must copy whatever it wants to
    // keep.
    if (s.sink) s.sink(s.cycle_samples);
}

}  // namespace

// Goes through Session::current(), so it may only be called inside a Scope.
SoundState& sound_state() { return Session::current().sound().state(); }

SoundDevice::SoundDevice() : state_(std::make_unique<SoundState>()) {}
SoundDevice::~SoundDevice() = default;

void SoundDevice::set_faults(const SoundFaults& faults) { state_->faults = faults; }
const SoundFaults& SoundDevice::faults() const { return state_->faults; }

std::vector<SoundObjectInfo> SoundDevice::objects() const {
    std::vector<SoundObjectInfo> out;
    // Positions are reported in bytes, at the start of the current frame: 10.7 frames of 4 bytes
    // give 40.
    for (auto& o : state_->objects)
        out.push_back({.id = o->id, .is_device = o->is_device, .primary = o->primary, .references = o->references,
                       .excess_releases = o->excess_releases, .playing = o->playing, .looping = o->looping,
                       .lost = o->lost, .volume = o->volume,
                       .position = static_cast<uint32_t>(o->position) * o->format.block_align,
                       .contents = o->bytes});
    return out;
}

bool SoundDevice::mark_buffer_lost(uint32_t id) {
    // A device's id is refused like an unknown one. The position is left where playback stopped.
    for (auto& o : state_->objects)
        if (o->id == id && !o->is_device) {
            o->lost = true;
            o->playing = false;
            return true;
        }
    return false;
}

std::vector<std::string> SoundDevice::object_problems() const {
    std::vector<std::string> problems;
    for (auto& o : state_->objects) {
        const char* kind = o->is_device ? "IDirectSound" : "IDirectSoundBuffer";
        char line[160];
        // Any reference still held counts as a leak, so ask only once the module should have
        // released everything. One object can add several lines.
        if (o->references > 0) {
            std::snprintf(line, sizeof line, "%s #%u leaked: %d reference(s) never released", kind, o->id,
                          o->references);
            problems.emplace_back(line);
        }
        if (o->excess_releases > 0) {
            std::snprintf(line, sizeof line, "%s #%u released %u time(s) after its last reference", kind, o->id,
                          o->excess_releases);
            problems.emplace_back(line);
        }
        if (o->calls_after_release > 0) {
            std::snprintf(line, sizeof line, "%s #%u called %u time(s) after its last release", kind, o->id,
                          o->calls_after_release);
            problems.emplace_back(line);
        }
    }
    return problems;
}

// Destroys the objects themselves, so no interface pointer handed out earlier may be used
// afterwards.
void SoundDevice::forget_objects() { state_->objects.clear(); }

void SoundDevice::set_cycle_rate(uint32_t cycles_per_second) {
    // cycle_start_frame divides by this, so zero becomes 1.
    state_->cycle_rate = cycles_per_second ? cycles_per_second : 1;
}
uint32_t SoundDevice::cycle_rate() const { return state_->cycle_rate; }

uint64_t SoundDevice::cycle_start_frame(uint64_t cycle) const {
    // Each start is worked out from cycle zero, so rounding never accumulates. At 100 frames and 3
    // cycles a second, the starts would be 0, 33, 66 and 100.
    const uint64_t frames = cycle * kCaptureRate;
    // In 32 bits while it fits (the first 389,000 cycles or so): a 64-bit
    // division is a library call on a 32-bit target.
    if (frames >> 32 == 0) return static_cast<uint32_t>(frames) / state_->cycle_rate;
    return frames / state_->cycle_rate;
}

void SoundDevice::advance_clock() {
    SoundState& s = *state_;
    ++s.cycles;
    const uint64_t to = cycle_start_frame(s.cycles);
    // A cycle may bring no new frame, as when cycles outnumber capture frames. After the rate is
    // raised midway, the computed start can also lie behind the clock, which then waits instead of
    // running backwards.
    if (to <= s.clock) return;
    mix(s, s.clock, to);
    s.clock = to;
}

uint64_t SoundDevice::clock_cycles() const { return state_->cycles; }

void SoundDevice::set_capture(bool on) { state_->capturing = on; }

const std::vector<int16_t>& SoundDevice::capture() const { return state_->capture; }

void SoundDevice::set_capture_sink(CaptureSink sink) { state_->sink = std::move(sink); }

namespace {

constexpr uint32_t kWavHeaderSize = 44;
// The RIFF sizes are 32-bit: the data may not take the whole chunk past 4 GiB.
constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - (kWavHeaderSize - 8);

void wav_header(uint8_t (&header)[kWavHeaderSize], uint32_t data_bytes) {
    // Writes the low byte first, as RIFF requires, whatever the host's byte order: 44 in four
    // bytes is 2C 00 00 00.
    auto put = [&](size_t at, uint32_t v, int bytes) { for (int i = 0; i < bytes; ++i) header[at + i] = uint8_t(v >> (8 * i)); };
    std::memcpy(header + 0, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 1000 bytes of data give 1036.
    put(4, kWavHeaderSize - 8 + data_bytes, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, 1, 2);  // mono
    put(24, kCaptureRate, 4);
    put(28, kCaptureRate * 2, 4);
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    put(40, data_bytes, 4);
}

}  // namespace

bool WavFileWriter::open(const std::string& path, std::string& error) {
    data_bytes_ = 0;
    too_long_ = false;
    if (!file_.open(path, error)) return false;
    uint8_t header[kWavHeaderSize];
    // A placeholder that reserves the 44 bytes, since the data size is known only in finish.
    wav_header(header, 0);
    file_.write(header, sizeof header);
    return true;
}

CaptureSink WavFileWriter::sink() {
    // The sink holds a bare pointer to this writer, so the writer must stay in place and outlive
    // it.
    return [this](std::span<const int16_t> samples) {
        if (too_long_) return;
        // A block that would pass the limit is refused whole, and the flag then keeps out smaller
        // later ones, so the data never has a gap. finish reports the failure.
        if (data_bytes_ + samples.size_bytes() > kMaxWavData) {
            too_long_ = true;
            return;
        }
        uint8_t bytes[2 * 4096];
        while (!samples.empty()) {
            // Converts through a fixed stack buffer in pieces: 10000 samples go out as 4096, 4096
            // and 1808.
            const size_t n = std::min(samples.size(), sizeof bytes / 2);
            for (size_t i = 0; i < n; ++i) {
                bytes[2 * i] = uint8_t(samples[i]);
                bytes[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
            }
            file_.write(bytes, 2 * n);
            data_bytes_ += 2 * n;
            samples = samples.subspan(n);
        }
    };
}

bool WavFileWriter::finish(std::string& error) {
    if (too_long_) {
        file_.abandon();
        error = "the sound capture is longer than a WAV file can hold (4 GiB)";
        return false;
    }
    uint8_t header[kWavHeaderSize];
    wav_header(header, static_cast<uint32_t>(data_bytes_));
    // Replaces the placeholder before the commit. The cast above loses nothing, because the sink
    // keeps data_bytes_ within kMaxWavData.
    file_.write_at(0, header, sizeof header);
    return file_.commit(error);
}

}  // namespace gh::platform
