// The device side of wave-in recording, free of any backend: format check and the header queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/wave.h"

namespace platform::core {

// The one format the devices record: PCM, mono, 44100 Hz, 16 bits, consistent rate and alignment.
bool isCaptureFormat(const PCMWAVEFORMAT& format);

// Validates a header argument as the wave-in calls receive it.
bool isUsableHeader(const WAVEHDR* header, UINT size);

// Headers queued at a device, filled strictly in queue order. Not thread-safe: the device holds
// its own lock around every call.
class HeaderQueue {
public:
    // Appends header, clearing its done bit and byte count.
    void add(WAVEHDR* header);

    bool contains(const WAVEHDR* header) const;
    bool empty() const { return m_queue.empty(); }
    const std::deque<WAVEHDR*>& headers() const { return m_queue; }

    // Copies bytes into the queued headers from the front, completing each as it fills (done bit
    // set last) and dropping whatever finds no header; null data records silence. Returns the
    // number of bytes that went into headers.
    size_t feed(const void* data, size_t bytes);

    // Marks every queued header done with what it holds so far and empties the queue.
    void markAllDone();

    // Forgets every queued header without touching it, and starts the count of bytes over.
    void clear();

    // Bytes written into headers since the last clear; dropped bytes do not count.
    uint64_t keptBytes() const { return m_kept; }

private:
    std::deque<WAVEHDR*> m_queue;
    DWORD m_filled = 0;  // bytes already written into the front header
    uint64_t m_kept = 0;
};

}  // namespace platform::core
