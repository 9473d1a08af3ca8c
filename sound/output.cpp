// DirectSound output of the module's named sounds. The device and the slot
// buffers are created in the gauge's initialize routine and released, buffers
// first, in its kill routine; in between the value callback only sets a
// volume or rewinds and plays, with no allocation.
#include "sound/output.h"

#include <cstring>

#include "sound/wave.h"

namespace sound {

namespace {

// The module finds its own resources by looking itself up under its file
// name, which the module's build passes in.
#ifndef GAUGE_FILE_NAME
#error "GAUGE_FILE_NAME must give the file name of the module that plays the sounds"
#endif
constexpr const char* kModuleFileName = GAUGE_FILE_NAME;

constinit HWND host_window = nullptr;
// Null means the module is silent: the functions below test this pointer instead of a separate
// flag, so it must go back to null whenever the device is released.
constinit IDirectSound* device = nullptr;
constinit SoundSlot sound_slots[1] = {
    {.name = "STOP", .buffer = nullptr},
};
constexpr int kSlotCount = sizeof(sound_slots) / sizeof(sound_slots[0]);

constexpr DWORD kSecondaryFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
// DSBCAPS_STATIC is 0x02, CTRLFREQUENCY 0x20, CTRLPAN 0x40 and CTRLVOLUME 0x80, which add up to
// 0xE2. SetVolume depends on the last of them.
static_assert(kSecondaryFlags == 0xE2);
// Four DWORDs and one pointer make 20 bytes only with 4-byte pointers, so this also ties the file
// to a 32-bit build. DirectSound tells the descriptor's version by this size.
static_assert(sizeof(DSBUFFERDESC1) == 20);

}  // namespace

HWND FindHostWindow() {
    HWND window = FindWindowA("FS98MAIN", "Microsoft Flight Simulator 98");
    if (!window) window = FindWindowA("MSCFSMAIN", "Microsoft Combat Flight Simulator");
    return window;
}

bool OpenSoundDevice(HWND window) {
    if (device) return true;
    if (DirectSoundCreate(nullptr, &device, nullptr) != 0) {
        device = nullptr;
        return false;
    }
    // A device that refuses the cooperative level is released again, so a non-null device has its
    // level set.
    if (device->SetCooperativeLevel(window, DSSCL_NORMAL) != 0) {
        CloseSoundDevice();
        return false;
    }
    return true;
}

bool CloseSoundDevice() {
    if (device) {
        device->Release();
        device = nullptr;
    }
    return true;
}

bool InitSound(HWND window) {
    host_window = window;
    OpenSoundDevice(window);
    // The result of OpenSoundDevice is not needed, since a failed open leaves the device null.
    if (!device) return true;
    for (int slot = 0; slot < kSlotCount; ++slot) EnsureSlotBuffer(slot);

    // Starting the primary buffer keeps the mixer running between sounds.
    DSBUFFERDESC1 primary_desc = {
        .dwSize        = sizeof(DSBUFFERDESC1),
        .dwFlags       = DSBCAPS_PRIMARYBUFFER,
        .dwBufferBytes = 0,
        .dwReserved    = 0,
        .lpwfxFormat   = nullptr,
    };
    IDirectSoundBuffer* primary = nullptr;
    if (device->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(&primary_desc), &primary, nullptr) >= 0) {
        primary->Play(0, 0, DSBPLAY_LOOPING);
        primary->Release();
    }
    return true;
}

bool ShutDownSound() {
    // Slot buffers belong to the device, so they go before it does.
    for (int slot = 0; slot < kSlotCount; ++slot) ReleaseSlotBuffer(slot);
    CloseSoundDevice();
    return true;
}

bool EnsureSlotBuffer(int slot) {
    SoundSlot& s = sound_slots[slot];
    // Calling this again is harmless: an existing buffer is kept, and a slot whose creation failed
    // is tried again. The slot index is not range-checked here or in the other slot functions, so
    // it must lie below kSlotCount.
    if (device && !s.buffer && s.name[0] != '\0') s.buffer = CreateBufferFromResource(device, s.name);
    return s.buffer != nullptr;
}

bool ReleaseSlotBuffer(int slot) {
    SoundSlot& s = sound_slots[slot];
    if (s.buffer) {
        s.buffer->Release();
        s.buffer = nullptr;
    }
    return true;
}

IDirectSoundBuffer* CreateBufferFromResource(IDirectSound* sound_device, const char* name) {
    void* module = GetModuleHandleA(kModuleFileName);
    const uint8_t* format = nullptr;
    const uint8_t* samples = nullptr;
    uint32_t length = 0;
    // Both pointers lead into the module's resource, so nothing here has to be freed.
    if (!FindWaveResource(module, name, &format, &samples, &length)) return nullptr;

    // The "fmt " body is read in place as the platform's wave format record.
    DSBUFFERDESC1 desc = {
        .dwSize        = sizeof(DSBUFFERDESC1),
        .dwFlags       = kSecondaryFlags,
        .dwBufferBytes = length,
        .dwReserved    = 0,
        .lpwfxFormat   = reinterpret_cast<WAVEFORMATEX*>(const_cast<uint8_t*>(format)),
    };
    IDirectSoundBuffer* buffer = nullptr;
    if (sound_device->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(&desc), &buffer, nullptr) < 0) return nullptr;
    if (!CopyIntoBuffer(buffer, samples, length)) {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

bool RefillBufferFromResource(IDirectSoundBuffer* buffer, const char* name) {
    void* module = GetModuleHandleA(kModuleFileName);
    const uint8_t* samples = nullptr;
    uint32_t length = 0;
    // The buffer already has its format, so only samples and length are asked for. The lookup
    // comes before Restore, so a missing resource leaves the buffer untouched.
    if (!FindWaveResource(module, name, nullptr, &samples, &length)) return false;
    if (buffer->Restore() < 0) return false;
    return CopyIntoBuffer(buffer, samples, length);
}

bool CopyIntoBuffer(IDirectSoundBuffer* buffer, const uint8_t* samples, uint32_t length) {
    if (!buffer || !samples || length == 0) return false;
    void* first = nullptr;
    DWORD first_size = 0;
    void* second = nullptr;
    DWORD second_size = 0;
    // Lock may hand back two regions when the range wraps round the buffer's end. Starting at 0
    // the first normally covers it all, and the second then has size 0 and is skipped.
    if (buffer->Lock(0, length, &first, &first_size, &second, &second_size, 0) < 0) return false;
    memcpy(first, samples, first_size);
    if (second_size != 0) memcpy(second, samples + first_size, second_size);
    buffer->Unlock(first, first_size, second, second_size);
    return true;
}

bool PlaySlot(int slot) {
    IDirectSoundBuffer* buffer = sound_slots[slot].buffer;
    if (!device || !buffer) return false;
    // Play goes on from the current position, so without the rewind a slot that is still sounding
    // would not start over.
    buffer->SetCurrentPosition(0);
    HRESULT result = buffer->Play(0, 0, 0);
    if (result == DSERR_BUFFERLOST) {
        result = buffer->Restore();
        if (result == 0) {
            // Restore returns the memory but not the samples. The refill calls Restore once more,
            // which does nothing to a buffer that is no longer lost.
            if (RefillBufferFromResource(buffer, sound_slots[slot].name)) {
                buffer->SetCurrentPosition(0);
                result = buffer->Play(0, 0, 0);
            } else {
                // Restore left 0 in `result`, so without this a failed refill would be reported as
                // a sound played.
                result = DSERR_BUFFERLOST;
            }
        }
    }
    return result == 0;
}

HRESULT SetSlotVolume(int slot, int32_t volume) {
    IDirectSoundBuffer* buffer = sound_slots[slot].buffer;
    if (!device || !buffer) return 0;
    return buffer->SetVolume(volume);
}

}  // namespace sound
