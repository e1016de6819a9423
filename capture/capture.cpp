// The capture ring over the wave-in device: opening, draining in order, re-queueing and closing.
#include "capture/capture.h"

#include "platform/msgbox.h"
#include "tempo/ranges.h"

WAVEHDR g_waveHdr[kCaptureBuffers];
HGLOBAL g_hBuffer[kCaptureBuffers];
int32_t g_nNextBuffer = 0;

void ClearBuffers() {
    for (int32_t i = 0; i < kCaptureBuffers; ++i)
        g_hBuffer[i] = nullptr;
}

BOOL OpenCapture(HWAVEIN& hWaveIn) {
    PCMWAVEFORMAT format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = kSampleRate;
    format.nAvgBytesPerSec = 2 * kSampleRate;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    if (waveInOpen(&hWaveIn, WAVE_MAPPER, &format, 0, 0, WAVE_ALLOWSYNC) != MMSYSERR_NOERROR) {
        hWaveIn = nullptr;
        AfxMessageBox("WaveIn open failed.\nMetrovo must open a 44100/16 Mono device.", MB_OK | MB_ICONWARNING);
        return FALSE;
    }

    // Registering and queueing are not checked: a device that refuses them simply never fills.
    for (int32_t i = 0; i < kCaptureBuffers; ++i) {
        g_hBuffer[i] = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kCaptureBufferBytes);
        WAVEHDR& hdr = g_waveHdr[i];
        hdr.lpData = static_cast<LPSTR>(GlobalLock(g_hBuffer[i]));
        hdr.dwBufferLength = kCaptureBufferBytes;
        hdr.dwBytesRecorded = 0;
        hdr.dwFlags = 0;
        waveInPrepareHeader(hWaveIn, &hdr, sizeof(WAVEHDR));
        waveInAddBuffer(hWaveIn, &hdr, sizeof(WAVEHDR));
    }
    g_nNextBuffer = 0;
    waveInStart(hWaveIn);
    return TRUE;
}

const int16_t* NextBlock(HWAVEIN hWaveIn) {
    WAVEHDR& hdr = g_waveHdr[g_nNextBuffer];
    // Only the expected buffer is looked at: the device fills in queue order, so a later one
    // that claims to be done is never taken out of turn.
    if (!(hdr.dwFlags & WHDR_DONE))
        return nullptr;
    waveInUnprepareHeader(hWaveIn, &hdr, sizeof(WAVEHDR));
    // A whole block whatever dwBytesRecorded says; a short buffer still holds its earlier bytes.
    return reinterpret_cast<const int16_t*>(hdr.lpData);
}

void ReturnBlock(HWAVEIN hWaveIn) {
    WAVEHDR& hdr = g_waveHdr[g_nNextBuffer];
    hdr.dwFlags = 0;
    waveInPrepareHeader(hWaveIn, &hdr, sizeof(WAVEHDR));
    waveInAddBuffer(hWaveIn, &hdr, sizeof(WAVEHDR));
    g_nNextBuffer = (g_nNextBuffer + 1) % kCaptureBuffers;
}

void CloseCapture(HWAVEIN& hWaveIn) {
    // The memory may be freed only once the device has let go of every buffer: after a reset
    // (nothing queued any more) or a close. When both fail the device may still write into the
    // buffers, so they stay allocated until the process ends.
    bool bReleased = true;
    if (hWaveIn != nullptr) {
        const bool bReset = waveInReset(hWaveIn) == MMSYSERR_NOERROR;
        if (!bReset)
            MessageBox(nullptr, "WaveReset error", nullptr, MB_OK | MB_ICONWARNING);
        for (int32_t i = 0; i < kCaptureBuffers; ++i) {
            if (g_hBuffer[i] != nullptr)
                waveInUnprepareHeader(hWaveIn, &g_waveHdr[i], sizeof(WAVEHDR));
        }
        const bool bClosed = waveInClose(hWaveIn) == MMSYSERR_NOERROR;
        if (!bClosed)
            MessageBox(nullptr, "WaveClose error", nullptr, MB_OK | MB_ICONWARNING);
        bReleased = bReset || bClosed;
        hWaveIn = nullptr;
    }
    if (!bReleased)
        return;
    for (int32_t i = 0; i < kCaptureBuffers; ++i) {
        if (g_hBuffer[i] == nullptr)
            continue;
        GlobalUnlock(g_hBuffer[i]);
        GlobalFree(g_hBuffer[i]);
        g_hBuffer[i] = nullptr;
        // A freed buffer must not read as done to a later NextBlock.
        g_waveHdr[i].lpData = nullptr;
        g_waveHdr[i].dwBufferLength = 0;
        g_waveHdr[i].dwBytesRecorded = 0;
        g_waveHdr[i].dwFlags = 0;
    }
}
