// dsound.dll's COM surface: DirectSoundCreate and the IDirectSound and
// IDirectSoundBuffer interfaces over our own device model (sound_device.h).
// The objects are COM objects with the published method order; module code
// calls them through their vtables with `this` as the first stdcall argument.
// Secondary buffers are static; the device plays them as the panel cycles
// advance the playback clock.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "host/guard/guard.h"
#include "host/platform/platform.h"
#include "host/platform/session.h"
#include "host/platform/sound_device.h"

// With stdcall the called function pops its own arguments, so a method whose parameter list or
// convention differs from its vtable slot leaves the caller's stack pointer off. Slot types and
// implementations both carry this macro, which lets the compiler check the two against each other.
#define COM_METHOD __attribute__((stdcall))

namespace gh::platform {
namespace {

#pragma pack(push, 4)
// DSBUFFERDESC; the 36-byte form adds a 3D algorithm GUID, not read here.
struct BufferDesc {
    // The caller states which form it filled in. Both forms begin with the same five fields, so
    // create_buffer reads a 36-byte description through this struct and does not touch the rest.
    uint32_t          size;          // 0x00 20 or 36
    uint32_t          flags;         // 0x04 DSBCAPS_*
    uint32_t          buffer_bytes;  // 0x08
    uint32_t          reserved;      // 0x0C
    // Null for a primary buffer, required for a secondary one. create_buffer copies the format it
    // points to, so the caller may drop it after the call.
    const WaveFormat* format;        // 0x10
};
// Module code fills this struct in by offset, so its layout is fixed from outside. The sum of 20
// holds only with 4-byte pointers, which makes a 64-bit build fail here and not at run time.
static_assert(sizeof(BufferDesc) == 20);
static_assert(offsetof(BufferDesc, format) == 0x10);
#pragma pack(pop)

// A buffer keeps the capability flags it was created with. The volume, pan and frequency methods
// test them on each call and answer kDsErrControlUnavail when the matching bit is absent.
constexpr uint32_t kCapsPrimary     = 0x01;
constexpr uint32_t kCapsStatic      = 0x02;
constexpr uint32_t kCapsCtrlFreq    = 0x20;
constexpr uint32_t kCapsCtrlPan     = 0x40;
constexpr uint32_t kCapsCtrlVolume  = 0x80;
constexpr uint32_t kPlayLooping     = 0x01;
// GetStatus combines these bits: a looping buffer that plays reports 0x01 | 0x04 = 0x05, a lost
// one that is not playing reports 0x02.
constexpr uint32_t kStatusPlaying   = 0x01;
constexpr uint32_t kStatusLost      = 0x02;
constexpr uint32_t kStatusLooping   = 0x04;
// Hundredths of a decibel, so the lowest volume is 100 dB of attenuation.
constexpr int32_t  kVolumeMin       = -10000;
// Both size limits are inclusive and apply to secondary buffers only. The minimum of 4 bytes is
// one frame of 16-bit stereo or four of 8-bit mono.
constexpr uint32_t kBufferBytesMin  = 4;
constexpr uint32_t kBufferBytesMax  = 0x0FFFFFFF;
// The same two bounds serve a format's sample rate in pcm_problem and a later SetFrequency, so the
// rate a buffer starts with is one that could also be set.
constexpr uint32_t kFrequencyMin    = 100;
constexpr uint32_t kFrequencyMax    = 200000;
// The accepted cooperative levels run from this value to kCooperativeWritePrimary. Zero lies
// outside the range, which lets create_buffer read a level of 0 as "not set yet".
constexpr uint32_t kCooperativeNormal = 1;
constexpr uint32_t kCooperativeWritePrimary = 4;
// What a restored buffer holds until it is filled again.
constexpr uint8_t  kGarbage = 0x5A;

using Self = SoundObject*;

// IDirectSound, in the published order.
struct DirectSoundVtbl {
    // Callers reach a method by its slot number, so the order of the members is the interface.
    // Moving, adding or dropping one sends module code into the wrong function.
    uint32_t (COM_METHOD* QueryInterface)(Self, const void* iid, void** out);
    uint32_t (COM_METHOD* AddRef)(Self);
    uint32_t (COM_METHOD* Release)(Self);
    uint32_t (COM_METHOD* CreateSoundBuffer)(Self, const BufferDesc* desc, Self* buffer, void* outer);
    uint32_t (COM_METHOD* GetCaps)(Self, void* caps);
    uint32_t (COM_METHOD* DuplicateSoundBuffer)(Self, Self original, Self* duplicate);
    uint32_t (COM_METHOD* SetCooperativeLevel)(Self, uint32_t window, uint32_t level);
    uint32_t (COM_METHOD* Compact)(Self);
    uint32_t (COM_METHOD* GetSpeakerConfig)(Self, uint32_t* config);
    uint32_t (COM_METHOD* SetSpeakerConfig)(Self, uint32_t config);
    uint32_t (COM_METHOD* Initialize)(Self, const void* guid);
};
// Eleven slots of 4 bytes each. This catches a lost or extra slot, but not two that were swapped.
static_assert(sizeof(DirectSoundVtbl) == 11 * 4);

// IDirectSoundBuffer, in the published order.
struct DirectSoundBufferVtbl {
    // The first three slots match those of DirectSoundVtbl, so the same QueryInterface, AddRef and
    // Release functions fill both tables and tell the two kinds apart by is_device.
    uint32_t (COM_METHOD* QueryInterface)(Self, const void* iid, void** out);
    uint32_t (COM_METHOD* AddRef)(Self);
    uint32_t (COM_METHOD* Release)(Self);
    uint32_t (COM_METHOD* GetCaps)(Self, void* caps);
    uint32_t (COM_METHOD* GetCurrentPosition)(Self, uint32_t* play, uint32_t* write);
    uint32_t (COM_METHOD* GetFormat)(Self, WaveFormat* format, uint32_t size, uint32_t* written);
    uint32_t (COM_METHOD* GetVolume)(Self, int32_t* volume);
    uint32_t (COM_METHOD* GetPan)(Self, int32_t* pan);
    uint32_t (COM_METHOD* GetFrequency)(Self, uint32_t* frequency);
    uint32_t (COM_METHOD* GetStatus)(Self, uint32_t* status);
    uint32_t (COM_METHOD* Initialize)(Self, void* device, const BufferDesc* desc);
    uint32_t (COM_METHOD* Lock)(Self, uint32_t offset, uint32_t bytes, void** first, uint32_t* first_size,
                                void** second, uint32_t* second_size, uint32_t flags);
    uint32_t (COM_METHOD* Play)(Self, uint32_t reserved, uint32_t priority, uint32_t flags);
    uint32_t (COM_METHOD* SetCurrentPosition)(Self, uint32_t position);
    uint32_t (COM_METHOD* SetFormat)(Self, const WaveFormat* format);
    uint32_t (COM_METHOD* SetVolume)(Self, int32_t volume);
    uint32_t (COM_METHOD* SetPan)(Self, int32_t pan);
    uint32_t (COM_METHOD* SetFrequency)(Self, uint32_t frequency);
    uint32_t (COM_METHOD* Stop)(Self);
    uint32_t (COM_METHOD* Unlock)(Self, void* first, uint32_t first_size, void* second, uint32_t second_size);
    uint32_t (COM_METHOD* Restore)(Self);
};
static_assert(sizeof(DirectSoundBufferVtbl) == 21 * 4);

// The registered object at `self`, or null: a call on anything else is
// logged instead of followed.
SoundObject* known(Self self, const char* method) {
    // `self` is only compared with the registered pointers until a match is found, so a wild or
    // null pointer from module code is never dereferenced.
    for (auto& o : sound_state().objects)
        if (o.get() == self) {
            // An object stays in the list after its last Release, since nothing here erases it.
            // That keeps its memory valid and lets a late call be recognised, counted and refused.
            if (o->references > 0) return o.get();
            ++o->calls_after_release;
            log_call("dsound!%s(#%u) after its last Release", method, o->id);
            return nullptr;
        }
    // note_call() is asked first, so the pointer text is built only when the line is going to be
    // logged.
    if (note_call()) log_line("dsound!%s(%s) on an object dsound never created", method, PointerText(self).c_str());
    return nullptr;
}
// Release calls this when a device's count reaches zero. The buffers keep their own references and
// contents; only their playback ends. A device's own `device` field does not point to itself, so
// the match finds buffers alone.
void stop_buffers_of(const SoundObject* device) {
    for (auto& o : sound_state().objects)
        if (o->device == device) o->playing = false;
}

// ---------------------------------------------------------------------------
// IUnknown, shared by both interfaces.

uint32_t COM_METHOD QueryInterface(Self self, const void*, void** out) {
    // No interface is ever handed out, whatever the id asks for. The out pointer is cleared first,
    // so a caller that ignores the result finds null and not a stale value.
    SoundObject* o = known(self, "IUnknown::QueryInterface");
    if (out) *out = nullptr;
    const uint32_t result = o ? kDsErrNoInterface : kDsErrInvalidCall;
    log_call("dsound!IUnknown::QueryInterface(#%u) = 0x%x", o ? o->id : 0, result);
    return result;
}

// Returns the new count. An object already at zero is not revived: known() refuses it, and the
// caller gets 0.
uint32_t COM_METHOD AddRef(Self self) {
    SoundObject* o = known(self, "IUnknown::AddRef");
    if (!o) return 0;
    ++o->references;
    log_call("dsound!%s::AddRef(#%u) = %d", o->is_device ? "IDirectSound" : "IDirectSoundBuffer", o->id, o->references);
    return static_cast<uint32_t>(o->references);
}

uint32_t COM_METHOD Release(Self self) {
    // A Release past zero is counted here, not in known(): it is a double release.
    SoundObject* o = nullptr;
    // The list is searched directly because known() would book a call on a released object under
    // calls_after_release and return null, and excess_releases would never be counted.
    for (auto& each : sound_state().objects)
        if (each.get() == self) o = each.get();
    if (!o) {
        if (note_call()) log_line("dsound!IUnknown::Release(%s) on an object dsound never created", PointerText(self).c_str());
        return 0;
    }
    const char* kind = o->is_device ? "IDirectSound" : "IDirectSoundBuffer";
    // The count stops at zero. Letting it go negative would make a later AddRef bring it back to
    // zero or above and blur how many releases were too many.
    if (o->references <= 0) {
        ++o->excess_releases;
        log_call("dsound!%s::Release(#%u) after its last Release", kind, o->id);
        return 0;
    }
    // The last reference ends playback but does not free the object; sound_state() still owns it.
    // For a device, the buffers made from it fall silent as well.
    if (--o->references == 0) {
        o->playing = false;
        if (o->is_device) stop_buffers_of(o);
    }
    log_call("dsound!%s::Release(#%u) = %d", kind, o->id, o->references);
    return static_cast<uint32_t>(o->references);
}

// ---------------------------------------------------------------------------
// IDirectSound.

extern const DirectSoundBufferVtbl buffer_vtbl;

// What module code finds in an object: a copy of `direct` whose every method
// is the call guard's host entry for it, so that each call restores the
// host's CPU state first. Made on first use.
template <typename Vtbl>
const Vtbl* guarded_vtbl(const Vtbl& direct) {
    // There is one static per vtable type, filled from the table passed on the first call; later
    // arguments of the same type are not read. This works because each of the two types has a
    // single table. The copy lives until the program ends, so objects can hold its address.
    static const Vtbl guarded = [&] {
        static_assert(sizeof(Vtbl) % sizeof(void*) == 0);
        Vtbl copy = direct;
        // The table is walked as a plain array of pointers, so a vtable struct may hold nothing
        // but method pointers. For DirectSoundVtbl the loop below covers 44 / 4 = 11 entries.
        auto* methods = reinterpret_cast<const void**>(&copy);
        for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) {
            methods[i] = guard::host_entry(methods[i]);
            // A null slot would be jumped through later by module code, far from the cause, so the
            // process ends here with a message.
            if (methods[i] == nullptr) {
                std::fprintf(stderr, "gaugehost: no memory for the DirectSound method entries\n");
                std::abort();
            }
        }
        return copy;
    }();
    return &guarded;
}

// What the device takes a secondary buffer's format for: PCM, mono or
// stereo, 8 or 16 bits, whole frames, a rate it can play; null when it takes it.
const char* pcm_problem(const WaveFormat& f) {
    // The tests run in order and the first failure is the one reported. Each text is a predicate
    // that secondary_buffer_problem puts after "its format".
    if (f.format_tag != 1) return "is not PCM";
    if (f.channels != 1 && f.channels != 2) return "is neither mono nor stereo";
    if (f.bits_per_sample != 8 && f.bits_per_sample != 16) return "has neither 8 nor 16 bits per sample";
    // Channels and sample size are already limited here, so the product is small and divides
    // evenly: 16-bit stereo needs 2 * 16 / 8 = 4 bytes, 8-bit mono needs 1. It is never zero for
    // an accepted format, which the division in SetCurrentPosition relies on.
    if (f.block_align != f.channels * f.bits_per_sample / 8) return "has a block alignment that is not one frame";
    if (f.samples_per_sec < kFrequencyMin || f.samples_per_sec > kFrequencyMax) return "has a sample rate out of range";
    return nullptr;
}

bool valid_pcm(const WaveFormat& f) { return pcm_problem(f) == nullptr; }

// Checks a request and registers the new buffer. Once both pointers are known to be non-null, *out
// is cleared, so each later failure leaves the caller with null. The caller must already have
// resolved `device` through known().
uint32_t create_buffer(SoundObject* device, const BufferDesc* desc, Self* out, void* outer) {
    if (!desc || !out) return kDsErrInvalidParam;
    *out = nullptr;
    if (outer) return kDsErrNoAggregation;
    if (desc->size != 20 && desc->size != 36) return kDsErrInvalidParam;
    // Module code has to call SetCooperativeLevel successfully before it can create a buffer of
    // either kind.
    if (device->cooperative_level == 0) return kDsErrInvalidCall;
    const bool primary = desc->flags & kCapsPrimary;
    if (primary) {
        // A primary buffer gets neither size nor format, so its `bytes` stays empty. The methods
        // that need samples or a frame size therefore go through secondary(), which refuses it.
        if (desc->buffer_bytes != 0 || desc->format) return kDsErrInvalidParam;
    } else {
        if (!desc->format || !valid_pcm(*desc->format)) return kDsErrInvalidParam;
        if (desc->buffer_bytes < kBufferBytesMin || desc->buffer_bytes > kBufferBytesMax) return kDsErrInvalidParam;
    }
    // The configured failure comes after the checks, so it replaces only a call that would have
    // succeeded; a malformed request keeps its own error code.
    if (sound_state().faults.create_buffer) return kDsErrOutOfMemory;

    auto b = std::make_unique<SoundObject>();
    b->vtbl = guarded_vtbl(buffer_vtbl);
    // Ids count from 1 in order of creation, shared by devices and buffers, which leaves 0 in the
    // log to mean that no object was found. They stay unique as long as the list only grows.
    b->id = static_cast<uint32_t>(sound_state().objects.size() + 1);
    b->device = device;
    b->primary = primary;
    b->flags = desc->flags;
    if (!primary) {
        b->format = *desc->format;
        // This is the rate GetFrequency reports until SetFrequency changes it, and the one
        // SetFrequency(0) returns to.
        b->frequency = b->format.samples_per_sec;
        // A new buffer is silent: 8-bit PCM is centred on 128.
        b->bytes.assign(desc->buffer_bytes, b->format.bits_per_sample == 8 ? 0x80 : 0);
    }
    *out = b.get();
    // The list holds unique_ptrs, so the raw pointer given to the caller stays valid when the
    // vector reallocates. Ownership stays with sound_state(), not with the caller.
    sound_state().objects.push_back(std::move(b));
    return kDsOk;
}

uint32_t COM_METHOD CreateSoundBuffer(Self self, const BufferDesc* desc, Self* out, void* outer) {
    SoundObject* device = known(self, "IDirectSound::CreateSoundBuffer");
    const uint32_t result = device ? create_buffer(device, desc, out, outer) : kDsErrInvalidCall;
    // The description may be null when the call was refused, so each field is guarded. *out is
    // read only on success, which create_buffer grants only with a non-null `out`.
    if (note_call())
        log_line("dsound!IDirectSound::CreateSoundBuffer(#%u, flags 0x%x, %u bytes, format %s) = 0x%x -> #%u",
                 device ? device->id : 0, desc ? desc->flags : 0, desc ? desc->buffer_bytes : 0,
                 PointerText(desc ? static_cast<const void*>(desc->format) : nullptr).c_str(), result,
                 result == kDsOk ? (*out)->id : 0);
    return result;
}

uint32_t COM_METHOD Compact(Self self) {
    SoundObject* o = known(self, "IDirectSound::Compact");
    log_call("dsound!IDirectSound::Compact(#%u) = 0x%x", o ? o->id : 0, kDsOk);
    return o ? kDsOk : kDsErrInvalidCall;
}

// The caps structure is left untouched, so a caller must look at the result before it reads any
// field.
uint32_t COM_METHOD DeviceGetCaps(Self self, void*) {
    SoundObject* o = known(self, "IDirectSound::GetCaps");
    log_call("dsound!IDirectSound::GetCaps(#%u) = 0x%x", o ? o->id : 0, kDsErrUnsupported);
    return kDsErrUnsupported;
}

// Duplication is refused even for a valid original, and the out pointer is cleared so that the
// refusal leaves no stale buffer behind.
uint32_t COM_METHOD DuplicateSoundBuffer(Self self, Self, Self* duplicate) {
    SoundObject* o = known(self, "IDirectSound::DuplicateSoundBuffer");
    if (duplicate) *duplicate = nullptr;
    log_call("dsound!IDirectSound::DuplicateSoundBuffer(#%u) = 0x%x", o ? o->id : 0, kDsErrUnsupported);
    return kDsErrUnsupported;
}

// The platform refuses a null or unknown window.
uint32_t COM_METHOD SetCooperativeLevel(Self self, uint32_t window, uint32_t level) {
    SoundObject* o = known(self, "IDirectSound::SetCooperativeLevel");
    // The object is tested first, then the arguments, then the configured failure. Only the last
    // branch stores the level, so a refused call keeps an earlier one in force.
    uint32_t result = kDsOk;
    if (!o) result = kDsErrInvalidCall;
    else if (!window || !window_exists(Session::current().host_windows(), window) || level < kCooperativeNormal || level > kCooperativeWritePrimary)
        result = kDsErrInvalidParam;
    else if (sound_state().faults.cooperative_level) result = kDsErrAllocated;
    else o->cooperative_level = level;
    log_call("dsound!IDirectSound::SetCooperativeLevel(#%u, 0x%x, %u) = 0x%x", o ? o->id : 0, window, level, result);
    return result;
}

uint32_t COM_METHOD GetSpeakerConfig(Self self, uint32_t* config) {
    SoundObject* o = known(self, "IDirectSound::GetSpeakerConfig");
    if (o && config) *config = 2;  // stereo
    log_call("dsound!IDirectSound::GetSpeakerConfig(#%u) = 0x%x", o ? o->id : 0, o && config ? kDsOk : kDsErrInvalidParam);
    return o && config ? kDsOk : kDsErrInvalidParam;
}

// The value is logged and accepted but not stored, so it does not change what GetSpeakerConfig
// answers.
uint32_t COM_METHOD SetSpeakerConfig(Self self, uint32_t config) {
    SoundObject* o = known(self, "IDirectSound::SetSpeakerConfig");
    log_call("dsound!IDirectSound::SetSpeakerConfig(#%u, 0x%x) = 0x%x", o ? o->id : 0, config, o ? kDsOk : kDsErrInvalidCall);
    return o ? kDsOk : kDsErrInvalidCall;
}

// DirectSoundCreate hands out initialized devices.
uint32_t COM_METHOD DeviceInitialize(Self self, const void*) {
    // The lookup does not affect the result; it is made so that a call on a released or unknown
    // object is still counted or logged.
    SoundObject* o = known(self, "IDirectSound::Initialize");
    log_call("dsound!IDirectSound::Initialize(#%u) = 0x%x", o ? o->id : 0, kDsErrAllocated);
    return kDsErrAllocated;
}

// These are the direct entries. Objects receive the guarded copy that DirectSoundCreate obtains
// from guarded_vtbl, not this table.
constexpr DirectSoundVtbl device_vtbl = {
    .QueryInterface       = QueryInterface,
    .AddRef               = AddRef,
    .Release              = Release,
    .CreateSoundBuffer    = CreateSoundBuffer,
    .GetCaps              = DeviceGetCaps,
    .DuplicateSoundBuffer = DuplicateSoundBuffer,
    .SetCooperativeLevel  = SetCooperativeLevel,
    .Compact              = Compact,
    .GetSpeakerConfig     = GetSpeakerConfig,
    .SetSpeakerConfig     = SetSpeakerConfig,
    .Initialize           = DeviceInitialize,
};

// ---------------------------------------------------------------------------
// IDirectSoundBuffer.

// The secondary buffer behind `self`, or null with `result` set.
SoundObject* secondary(Self self, const char* method, uint32_t& result) {
    // `result` is set on each path, which is why callers may declare it without a value. A primary
    // buffer comes back as null too, so the callers log it as #0.
    SoundObject* b = known(self, method);
    result = !b ? kDsErrInvalidCall : b->primary ? kDsErrInvalidCall : kDsOk;
    return result == kDsOk ? b : nullptr;
}

uint32_t COM_METHOD BufferGetCaps(Self self, void*) {
    SoundObject* b = known(self, "IDirectSoundBuffer::GetCaps");
    log_call("dsound!IDirectSoundBuffer::GetCaps(#%u) = 0x%x", b ? b->id : 0, kDsErrUnsupported);
    return kDsErrUnsupported;
}

uint32_t COM_METHOD GetCurrentPosition(Self self, uint32_t* play, uint32_t* write) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::GetCurrentPosition", result);
    if (b) {
        // `position` counts frames and the interface counts bytes: frame 100 of 16-bit stereo is
        // reported as 100 * 4 = 400. Both cursors get the same value, and either pointer may be
        // null.
        const uint32_t at = static_cast<uint32_t>(b->position) * b->format.block_align;
        if (play) *play = at;
        if (write) *write = at;
    }
    log_call("dsound!IDirectSoundBuffer::GetCurrentPosition(#%u) = 0x%x", b ? b->id : 0, result);
    return result;
}

uint32_t COM_METHOD GetFormat(Self self, WaveFormat* format, uint32_t size, uint32_t* written) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::GetFormat", result);
    if (b) {
        // A null `format` is a size query: it succeeds and only `written` is filled in. A buffer
        // that is too small gets an error and no partial copy, but `written` still tells the size
        // needed.
        if (format && size >= sizeof(WaveFormat)) *format = b->format;
        else if (format) result = kDsErrInvalidParam;
        if (written) *written = sizeof(WaveFormat);
    }
    log_call("dsound!IDirectSoundBuffer::GetFormat(#%u) = 0x%x", b ? b->id : 0, result);
    return result;
}

uint32_t COM_METHOD GetVolume(Self self, int32_t* volume) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::GetVolume", result);
    // The missing capability is an error even when `volume` is null. With the capability present,
    // a null pointer is accepted and nothing is stored.
    if (b && !(b->flags & kCapsCtrlVolume)) result = kDsErrControlUnavail;
    else if (b && volume) *volume = b->volume;
    log_call("dsound!IDirectSoundBuffer::GetVolume(#%u) = 0x%x", b ? b->id : 0, result);
    return result;
}

uint32_t COM_METHOD GetPan(Self self, int32_t* pan) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::GetPan", result);
    if (b && !(b->flags & kCapsCtrlPan)) result = kDsErrControlUnavail;
    else if (b && pan) *pan = b->pan;
    log_call("dsound!IDirectSoundBuffer::GetPan(#%u) = 0x%x", b ? b->id : 0, result);
    return result;
}

uint32_t COM_METHOD GetFrequency(Self self, uint32_t* frequency) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::GetFrequency", result);
    // The value reported is the playback rate in force, which can differ from samples_per_sec in
    // the buffer's format after SetFrequency.
    if (b && !(b->flags & kCapsCtrlFreq)) result = kDsErrControlUnavail;
    else if (b && frequency) *frequency = b->frequency;
    log_call("dsound!IDirectSoundBuffer::GetFrequency(#%u) = 0x%x", b ? b->id : 0, result);
    return result;
}

uint32_t COM_METHOD GetStatus(Self self, uint32_t* status) {
    // Uses known() and not secondary(), so a primary buffer can be asked as well. The looping bit
    // is reported only while the buffer plays, although `looping` keeps its value after Stop.
    SoundObject* b = known(self, "IDirectSoundBuffer::GetStatus");
    uint32_t result = !b ? kDsErrInvalidCall : !status ? kDsErrInvalidParam : kDsOk;
    if (result == kDsOk)
        *status = (b->playing ? kStatusPlaying : 0) | (b->playing && b->looping ? kStatusLooping : 0) |
                  (b->lost ? kStatusLost : 0);
    log_call("dsound!IDirectSoundBuffer::GetStatus(#%u) = 0x%x", b ? b->id : 0, result);
    return result;
}

uint32_t COM_METHOD BufferInitialize(Self self, void*, const BufferDesc*) {
    SoundObject* b = known(self, "IDirectSoundBuffer::Initialize");
    log_call("dsound!IDirectSoundBuffer::Initialize(#%u) = 0x%x", b ? b->id : 0, kDsErrAllocated);
    return kDsErrAllocated;
}

// Hands out pointers straight into the buffer's samples and records them for Unlock to compare.
// One lock can be open at a time. The pointers last because nothing here resizes `bytes` after
// creation.
uint32_t lock(SoundObject* b, uint32_t offset, uint32_t bytes, void** first, uint32_t* first_size,
              void** second, uint32_t* second_size) {
    if (!first || !first_size) return kDsErrInvalidParam;
    const uint32_t size = static_cast<uint32_t>(b->bytes.size());
    // With offset below size, `size - offset` further down cannot wrap below zero. Limiting bytes
    // to size keeps a wrapped range from overlapping itself.
    if (offset >= size || bytes == 0 || bytes > size) return kDsErrInvalidParam;
    if (b->lost) return kDsErrBufferLost;
    if (b->locked) return kDsErrInvalidCall;
    // The flag is read and cleared together, so the configured refill failure hits one Lock after
    // a Restore and not those that follow. A call refused by the checks above leaves the flag
    // standing.
    const bool after_restore = b->restored;
    b->restored = false;
    if (sound_state().faults.lock || (sound_state().faults.refill && after_restore)) return kDsErrInvalidCall;

    // A range past the end wraps to the start, as on the platform; a
    // configured split cuts a range in two where it would not wrap.
    uint32_t piece = std::min(bytes, size - offset);
    const uint32_t split = sound_state().faults.lock_split;
    if (split > 0 && split < piece) piece = split;
    // With no split configured, a 1000-byte buffer locked at offset 900 for 300 bytes gives a
    // first piece of 1000 - 900 = 100 and a rest of 200. The second pointer is then at (900 + 100)
    // % 1000 = 0, the start of the buffer.
    const uint32_t rest = bytes - piece;
    // A caller that takes only one piece is refused when two are needed, before `locked` is set,
    // so it owes no Unlock.
    if (rest && (!second || !second_size)) return kDsErrInvalidParam;
    b->lock_first = b->bytes.data() + offset;
    b->lock_first_size = piece;
    b->lock_second = rest ? b->bytes.data() + (offset + piece) % size : nullptr;
    b->lock_second_size = rest;
    b->locked = true;
    *first = b->lock_first;
    *first_size = piece;
    // The second piece is optional when the range fits in one; a caller that passes the pointers
    // gets null and 0.
    if (second) *second = b->lock_second;
    if (second_size) *second_size = rest;
    return kDsOk;
}

uint32_t COM_METHOD Lock(Self self, uint32_t offset, uint32_t bytes, void** first, uint32_t* first_size,
                         void** second, uint32_t* second_size, uint32_t flags) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::Lock", result);
    if (b) result = lock(b, offset, bytes, first, first_size, second, second_size);
    // On success lock() has already required `first_size`, so it can be read here; `second_size`
    // may still be null and is tested.
    log_call("dsound!IDirectSoundBuffer::Lock(#%u, %u, %u, 0x%x) = 0x%x -> %u + %u bytes", b ? b->id : 0, offset,
             bytes, flags, result, result == kDsOk ? *first_size : 0,
             result == kDsOk && second_size ? *second_size : 0);
    return result;
}

uint32_t COM_METHOD Play(Self self, uint32_t reserved, uint32_t priority, uint32_t flags) {
    // Primary buffers are allowed here, so the lookup is known(). Playback starts from the current
    // position, as Play does not rewind, and a second Play on a playing buffer just updates
    // `looping`.
    SoundObject* b = known(self, "IDirectSoundBuffer::Play");
    uint32_t result = kDsOk;
    if (!b) result = kDsErrInvalidCall;
    else if (reserved != 0 || priority != 0) result = kDsErrInvalidParam;
    else if (b->primary) {
        // The primary buffer plays only looping.
        if (!(flags & kPlayLooping)) result = kDsErrInvalidParam;
        else b->playing = b->looping = true;
    } else {
        // The configured loss strikes a secondary buffer's first Play only. `played` is set even
        // though that call fails, so after a Restore the next Play goes through.
        if (sound_state().faults.play_lost && !b->played) {
            b->lost = true;
            b->playing = false;
        }
        b->played = true;
        // A lost buffer stays unplayable until Restore clears `lost`.
        if (b->lost) result = kDsErrBufferLost;
        else {
            b->playing = true;
            b->looping = flags & kPlayLooping;
        }
    }
    log_call("dsound!IDirectSoundBuffer::Play(#%u, %u, %u, 0x%x) = 0x%x", b ? b->id : 0, reserved, priority, flags,
             result);
    return result;
}

uint32_t COM_METHOD SetCurrentPosition(Self self, uint32_t position) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::SetCurrentPosition", result);
    // The byte offset is rounded down to a whole frame: with 4-byte frames, 10 becomes frame 2,
    // and GetCurrentPosition then reports 8. An offset equal to the buffer size is already out of
    // range.
    if (b && position >= b->bytes.size()) result = kDsErrInvalidParam;
    else if (b) b->position = position / b->format.block_align;
    log_call("dsound!IDirectSoundBuffer::SetCurrentPosition(#%u, %u) = 0x%x", b ? b->id : 0, position, result);
    return result;
}

uint32_t COM_METHOD SetFormat(Self self, const WaveFormat*) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::SetFormat", result);
    // Only a primary buffer takes a format.
    if (b) result = kDsErrInvalidCall;
    log_call("dsound!IDirectSoundBuffer::SetFormat(#%u) = 0x%x", b ? b->id : 0, result);
    return result;
}

// Hundredths of a decibel of attenuation, -10000 to 0.
uint32_t COM_METHOD SetVolume(Self self, int32_t volume) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::SetVolume", result);
    // The capability is tested before the range, so a buffer made without it gives the same error
    // for any value. A refused call leaves the old volume in place.
    if (b && !(b->flags & kCapsCtrlVolume)) result = kDsErrControlUnavail;
    else if (b && (volume < kVolumeMin || volume > 0)) result = kDsErrInvalidParam;
    else if (b) b->volume = volume;
    log_call("dsound!IDirectSoundBuffer::SetVolume(#%u, %d) = 0x%x", b ? b->id : 0, volume, result);
    return result;
}

uint32_t COM_METHOD SetPan(Self self, int32_t pan) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::SetPan", result);
    // Same order as in SetVolume, but the range is symmetric: 0 is the centre and both limits are
    // accepted.
    if (b && !(b->flags & kCapsCtrlPan)) result = kDsErrControlUnavail;
    else if (b && (pan < -10000 || pan > 10000)) result = kDsErrInvalidParam;
    else if (b) b->pan = pan;
    log_call("dsound!IDirectSoundBuffer::SetPan(#%u, %d) = 0x%x", b ? b->id : 0, pan, result);
    return result;
}

uint32_t COM_METHOD SetFrequency(Self self, uint32_t frequency) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::SetFrequency", result);
    // Zero is exempt from the range test because it asks for the format's own rate: a buffer
    // created at 22050 and then set to 44100 returns to 22050.
    if (b && !(b->flags & kCapsCtrlFreq)) result = kDsErrControlUnavail;
    else if (b && frequency != 0 && (frequency < kFrequencyMin || frequency > kFrequencyMax)) result = kDsErrInvalidParam;
    else if (b) b->frequency = frequency ? frequency : b->format.samples_per_sec;
    log_call("dsound!IDirectSoundBuffer::SetFrequency(#%u, %u) = 0x%x", b ? b->id : 0, frequency, result);
    return result;
}

uint32_t COM_METHOD Stop(Self self) {
    SoundObject* b = known(self, "IDirectSoundBuffer::Stop");
    // Only `playing` changes. The position is kept, so a later Play resumes where the sound
    // stopped unless SetCurrentPosition is called in between.
    if (b) b->playing = false;
    log_call("dsound!IDirectSoundBuffer::Stop(#%u) = 0x%x", b ? b->id : 0, b ? kDsOk : kDsErrInvalidCall);
    return b ? kDsOk : kDsErrInvalidCall;
}

// Unlock must be given exactly the pieces Lock handed out.
uint32_t COM_METHOD Unlock(Self self, void* first, uint32_t first_size, void* second, uint32_t second_size) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::Unlock", result);
    // The sizes are compared with what Lock returned, not with how much was written. The second
    // pointer counts only when a second size is given, so after a one-piece lock it may hold
    // anything.
    if (b && (!b->locked || first != b->lock_first || first_size != b->lock_first_size ||
              (second_size && second != b->lock_second) || second_size != b->lock_second_size))
        result = kDsErrInvalidParam;
    // A mismatch is reported as an error but still ends the lock, so the next Lock is not refused
    // because of it.
    if (b && b->locked) b->locked = false;
    log_call("dsound!IDirectSoundBuffer::Unlock(#%u, %u + %u bytes) = 0x%x", b ? b->id : 0, first_size, second_size,
             result);
    return result;
}

// A restored buffer keeps its memory but not its contents.
uint32_t COM_METHOD Restore(Self self) {
    uint32_t result;
    SoundObject* b = secondary(self, "IDirectSoundBuffer::Restore", result);
    // When the configured failure applies, `lost` stays set, and Play and Lock go on reporting the
    // loss.
    if (b && sound_state().faults.restore) result = kDsErrBufferLost;
    else if (b) {
        // Only a buffer that was lost has its samples overwritten; restoring an intact one keeps
        // them. The filler makes a module that forgets to refill the buffer play noise and not the
        // old sound.
        if (b->lost) std::fill(b->bytes.begin(), b->bytes.end(), kGarbage);
        b->lost = false;
        b->restored = true;
    }
    log_call("dsound!IDirectSoundBuffer::Restore(#%u) = 0x%x", b ? b->id : 0, result);
    return result;
}

// It is declared ahead of create_buffer, which needs its address, and defined here once the
// methods exist. constinit makes the compiler reject any initialisation that would have to run at
// start-up.
constinit const DirectSoundBufferVtbl buffer_vtbl = {
    .QueryInterface     = QueryInterface,
    .AddRef             = AddRef,
    .Release            = Release,
    .GetCaps            = BufferGetCaps,
    .GetCurrentPosition = GetCurrentPosition,
    .GetFormat          = GetFormat,
    .GetVolume          = GetVolume,
    .GetPan             = GetPan,
    .GetFrequency       = GetFrequency,
    .GetStatus          = GetStatus,
    .Initialize         = BufferInitialize,
    .Lock               = Lock,
    .Play               = Play,
    .SetCurrentPosition = SetCurrentPosition,
    .SetFormat          = SetFormat,
    .SetVolume          = SetVolume,
    .SetPan             = SetPan,
    .SetFrequency       = SetFrequency,
    .Stop               = Stop,
    .Unlock             = Unlock,
    .Restore            = Restore,
};

// ---------------------------------------------------------------------------
// dsound.dll exports.

// Only the default device exists; an outer object is refused.
uint32_t PLATFORM_API DirectSoundCreate(const void* device_guid, Self* out, void* outer) {
    // The null test on `out` comes first because the branch below writes through it. From then on
    // a failed call leaves *out null.
    uint32_t result = kDsOk;
    if (!out) result = kDsErrInvalidParam;
    else {
        *out = nullptr;
        if (outer) result = kDsErrNoAggregation;
        else if (device_guid) result = kDsErrNoDriver;
        else if (sound_state().faults.create_device) result = kDsErrNoDriver;
    }
    if (result == kDsOk) {
        auto d = std::make_unique<SoundObject>();
        // The reference count is left at SoundObject's initial value, which has to be above zero
        // for known() to accept the new device. The cooperative level is likewise not set here.
        d->vtbl = guarded_vtbl(device_vtbl);
        d->id = static_cast<uint32_t>(sound_state().objects.size() + 1);
        d->is_device = true;
        *out = d.get();
        sound_state().objects.push_back(std::move(d));
    }
    if (note_call())
        log_line("dsound!DirectSoundCreate(%s, %s) = 0x%x -> #%u", PointerText(device_guid).c_str(),
                 PointerText(outer).c_str(), result, result == kDsOk ? (*out)->id : 0);
    return result;
}

// The .name must match the import name in the module. The function is entered as it stands, unlike
// the COM methods, which get their guarded entries through guarded_vtbl.
const PlatformExport dsound_table[] = {
    {.dll = "dsound.dll", .name = "DirectSoundCreate", .function = reinterpret_cast<void*>(&DirectSoundCreate)},
};

}  // namespace

// A view of the array above; both have static storage, so the span does not outlive what it points
// to.
const std::span<const PlatformExport> dsound_exports = dsound_table;

// Tells in words, without creating anything, why create_buffer would refuse a sound. It shares
// pcm_problem and the size limits with create_buffer, so the two agree when a limit changes. An
// empty string means that no problem was found.
std::string secondary_buffer_problem(std::span<const uint8_t> format, uint32_t buffer_bytes) {
    if (format.size() < sizeof(WaveFormat)) return "its format has no bits per sample (the \"fmt \" body is shorter than 16 bytes)";
    WaveFormat f;
    // The bytes are copied out because a span of raw file data need not be aligned for WaveFormat.
    // The length test above keeps the copy within the span; longer format data has its tail
    // ignored.
    std::memcpy(&f, format.data(), sizeof f);
    if (const char* problem = pcm_problem(f))
        return std::string("its format ") + problem + " (DirectSound here plays PCM, 8 or 16 bits, mono or stereo, " +
               std::to_string(kFrequencyMin) + " to " + std::to_string(kFrequencyMax) + " samples a second)";
    if (buffer_bytes < kBufferBytesMin) return "it holds fewer than " + std::to_string(kBufferBytesMin) + " bytes of samples";
    if (buffer_bytes > kBufferBytesMax) return "it holds more samples than a sound buffer takes";
    return {};
}

}  // namespace gh::platform
