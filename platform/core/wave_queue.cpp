// The device side of wave-in recording: format check and the header queue both backends fill.
#include "platform/core/wave_queue.h"

#include <algorithm>
#include <cstring>

namespace platform::core {

// Moves recorded bytes into the program's headers, front of the queue first. A header leaves the
// queue when its buffer is full or when everything is marked done, and its done bit then hands it
// back to the program. m_filled belongs to the front header alone, so removing that header must
// reset it.
bool isCaptureFormat(const PCMWAVEFORMAT& format) {
    return format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels == 1 && format.nSamplesPerSec == 44100 &&
           format.wBitsPerSample == 16 && format.nBlockAlign == 2 && format.nAvgBytesPerSec == 88200;
}

bool isUsableHeader(const WAVEHDR* header, UINT size) {
    return header != nullptr && size == sizeof(WAVEHDR) && header->lpData != nullptr && header->dwBufferLength > 0;
}

void HeaderQueue::add(WAVEHDR* header) {
    header->dwBytesRecorded = 0;
    // Clears the done bit alone; the other flag bits stay as they were.
    header->dwFlags = header->dwFlags & ~DWORD{WHDR_DONE};
    m_queue.push_back(header);
}

bool HeaderQueue::contains(const WAVEHDR* header) const {
    return std::find(m_queue.begin(), m_queue.end(), header) != m_queue.end();
}

size_t HeaderQueue::feed(const void* data, size_t bytes) {
    const auto* from = static_cast<const unsigned char*>(data);
    size_t kept = 0;
    while (bytes > 0 && !m_queue.empty()) {
        WAVEHDR* header = m_queue.front();
        // With 1000-byte headers, m_filled at 600 and 700 bytes arriving, the first pass takes 400
        // and completes the front header, and the second puts 300 into the next.
        const size_t n = std::min<size_t>(bytes, header->dwBufferLength - m_filled);
        if (from != nullptr) {
            std::memcpy(header->lpData + m_filled, from, n);
            from += n;
        } else {
            std::memset(header->lpData + m_filled, 0, n);
        }
        m_filled += static_cast<DWORD>(n);
        bytes -= n;
        kept += n;
        if (m_filled == header->dwBufferLength) {
            m_queue.pop_front();
            m_filled = 0;
            header->dwBytesRecorded = header->dwBufferLength;
            // Last: the release store publishes the bytes and the count to the program.
            header->dwFlags |= WHDR_DONE;
        }
    }
    m_kept += kept;
    return kept;
}

void HeaderQueue::markAllDone() {
    for (WAVEHDR* header : m_queue) {
        header->dwBytesRecorded = m_filled;
        // Only the front header can be partly filled, so those after it report 0 bytes.
        m_filled = 0;
        header->dwFlags |= WHDR_DONE;
    }
    m_queue.clear();
}

void HeaderQueue::clear() {
    m_queue.clear();
    // Otherwise the next header added would be filled from the old offset.
    m_filled = 0;
    m_kept = 0;
}

}  // namespace platform::core
