// Reading an input's bytes, counted, with a pipe's head kept for a second look.
#include "tools/scan/decoder_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/scan/decoder_source.h"

namespace scan {

// Reads an input's bytes from a file descriptor and counts reads and bytes as they arrive. A
// seekable file is read at its own position, while a pipe goes through readPipe, which replays the
// kept head before taking new bytes. peek and rewind both rely on that head: they set pipePos back
// to 0, and the next readPipe serves the same bytes again.
size_t chunkFrames(int channels) { return std::max<size_t>(1, 65536 / static_cast<size_t>(channels)); }

ssize_t readRetrying(int fd, void* buf, size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::string trimMessage(std::string s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ' || s.back() == '\n'))
        s.pop_back();
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

Input::~Input() {
    if (ownFd && fd >= 0)
        ::close(fd);
}

size_t Input::readPipe(unsigned char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (pipePos < static_cast<int64_t>(head.size())) {
            // With a 100-byte head and pipePos 90, a request for 50 copies 10 here; the other 40
            // come from the pipe.
            const size_t k = std::min(n - done, head.size() - static_cast<size_t>(pipePos));
            std::memcpy(out + done, head.data() + pipePos, k);
            pipePos += static_cast<int64_t>(k);
            done += k;
            continue;
        }
        if (pipePos < pipeRead)
            break;  // gone: not kept, and a pipe cannot go back
        unsigned char skipped[65536];
        // A forward seek moved only pipePos. With pipeRead 100 and pipePos 300, up to 200 bytes
        // are read and thrown away, looping until the two meet.
        const bool skipping = pipePos > pipeRead;
        unsigned char* into = skipping ? skipped : out + done;
        const size_t want = skipping ? std::min<size_t>(sizeof skipped, static_cast<size_t>(pipePos - pipeRead))
                                     : n - done;
        const ssize_t got = readRetrying(fd, into, want);
        if (got < 0) {
            readErrno = errno;
            break;
        }
        ++reads;
        if (got == 0)
            break;
        bytes += static_cast<uint64_t>(got);
        // The head grows only while it holds every byte taken so far, so it never has a gap.
        if (keepHead && static_cast<int64_t>(head.size()) == pipeRead && head.size() < kHeadBytes)
            head.insert(head.end(), into, into + std::min<size_t>(static_cast<size_t>(got), kHeadBytes - head.size()));
        pipeRead += got;
        if (!skipping) {
            pipePos += got;
            done += static_cast<size_t>(got);
        }
    }
    // Once the decoder is chosen and past the head, the head is not needed again.
    if (!keepHead && !head.empty() && pipePos >= static_cast<int64_t>(head.size()))
        std::vector<unsigned char>().swap(head);
    return done;
}

ssize_t Input::readFile(void* out, size_t n) {
    const ssize_t got = readRetrying(fd, out, n);
    if (got < 0) {
        readErrno = errno;
        return got;
    }
    ++reads;
    bytes += static_cast<uint64_t>(got);
    return got;
}

bool Input::peek(unsigned char* out, size_t n) {
    // pread leaves the file's offset alone and is not counted.
    const bool whole = seekable ? pread(fd, out, n, 0) == static_cast<ssize_t>(n) : readPipe(out, n) == n;
    pipePos = 0;
    return whole;
}

bool Input::rewind(std::string& why) {
    if (!seekable) {
        // The next library starts again from the first byte, which the head still holds unless
        // the header ran past it.
        pipePos = 0;
        keepHead = false;
        // Equality means that no byte taken from the pipe is missing from the head.
        if (pipeRead <= static_cast<int64_t>(head.size()))
            return true;
        why = "a header too long to read from a pipe twice";
        return false;
    }
    // A file is read afresh, so its counts restart; a pipe's replayed bytes are not counted twice.
    reads = bytes = 0;
    if (::lseek(fd, 0, SEEK_SET) == 0)
        return true;
    why = std::strerror(errno);
    return false;
}

}  // namespace scan
