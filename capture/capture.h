// The capture ring: 256 one-block buffers queued at the wave-in device, taken back strictly in order.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "platform/types.h"
#include "platform/wave.h"

inline constexpr int32_t kCaptureBuffers = 256;     // buffers in the ring, 5.94 s of audio
inline constexpr DWORD kCaptureBufferBytes = 2048;  // one block of 1024 16-bit samples

extern WAVEHDR g_waveHdr[kCaptureBuffers];
extern HGLOBAL g_hBuffer[kCaptureBuffers];
extern int32_t g_nNextBuffer;  // index of the buffer expected to complete next, 0..255

// Marks every buffer as not allocated; the application's constructor calls it.
void ClearBuffers();

// Opens the default device in 44100 Hz / 16-bit / mono into hWaveIn, queues the 256 buffers and
// starts recording. On failure shows the open-failed message and returns FALSE with hWaveIn null.
BOOL OpenCapture(HWAVEIN& hWaveIn);

// When buffer g_nNextBuffer is done, unregisters it and returns its 1024 samples; otherwise null.
const int16_t* NextBlock(HWAVEIN hWaveIn);

// Queues the buffer NextBlock returned again and advances g_nNextBuffer, wrapping 256 to 0.
void ReturnBlock(HWAVEIN hWaveIn);

// Resets and closes the device, reporting failures with a message box, and frees the buffers the
// device no longer holds; hWaveIn is null afterwards.
void CloseCapture(HWAVEIN& hWaveIn);
