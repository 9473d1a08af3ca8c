// The module's sound output through DirectSound: one device for the module,
// one static secondary buffer per named sound, played on the simulator's
// main window. All state is module-wide and lives on the host's panel
// thread; no operation reports a message.
#pragma once

#include <cstdint>

#include <windows.h>
#include <dsound.h>

namespace sound {

// One named sound of the module and its secondary buffer.
struct SoundSlot {
    char                name[260];  // resource of type "WAV"; empty: no sound
    IDirectSoundBuffer* buffer;     // null until created and after release
};

inline constexpr int32_t kVolumeFull    = 0;
inline constexpr int32_t kVolumeSilence = DSBVOLUME_MIN;

// The simulator's main window, FS98 first, then the combat simulator; or null.
HWND FindHostWindow();

// Opens the device on `window` and creates every slot's buffer; without a
// device the module stays silent. Always true.
bool InitSound(HWND window);
// Releases every slot's buffer, then the device. Always true.
bool ShutDownSound();

bool OpenSoundDevice(HWND window);
bool CloseSoundDevice();
bool EnsureSlotBuffer(int slot);
bool ReleaseSlotBuffer(int slot);

// Rewinds the slot's sound and plays it once, restoring and refilling a lost
// buffer one time. True when the final Play returned 0.
bool PlaySlot(int slot);
// The slot's volume in hundredths of a decibel; the result of SetVolume, or 0
// without a device or a buffer. Never starts or stops the sound.
HRESULT SetSlotVolume(int slot, int32_t volume);

IDirectSoundBuffer* CreateBufferFromResource(IDirectSound* device, const char* name);
bool RefillBufferFromResource(IDirectSoundBuffer* buffer, const char* name);
bool CopyIntoBuffer(IDirectSoundBuffer* buffer, const uint8_t* samples, uint32_t length);

}  // namespace sound
