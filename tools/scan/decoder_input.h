// The bytes of one input for the decoder's sources: a file read as it is, or a pipe whose first
// bytes are kept while the library that decodes it is chosen.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scan {

// The most of a pipe's first bytes kept while its decoder is chosen: far more than any header.
inline constexpr size_t kHeadBytes = size_t{1} << 20;

ssize_t readRetrying(int fd, void* buf, size_t n);

// The libraries' messages end in a newline and sometimes a full stop; ours follow a colon.
std::string trimMessage(std::string s);

struct Input {
    int fd = -1;
    bool ownFd = false;
    bool seekable = false;
    uint64_t reads = 0, bytes = 0;
    int readErrno = 0;  // the first read that failed, 0 while none has

    // A pipe's first bytes, kept while its decoder is chosen: libsndfile seeks back into a header,
    // and FFmpeg reads them again when libsndfile turns the stream down.
    std::vector<unsigned char> head;
    bool keepHead = true;
    int64_t pipePos = 0;   // where the next read of the pipe's bytes starts
    int64_t pipeRead = 0;  // bytes taken from the pipe itself

    Input() = default;
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // The n bytes of the pipe from pipePos on, or fewer at its end or an error (readErrno): from
    // the kept head where they lie in it, then from the pipe, skipping ahead where a seek went forward.
    size_t readPipe(unsigned char* out, size_t n);

    // One read of a file at its position, counted; -1 with readErrno set on an error.
    ssize_t readFile(void* out, size_t n);

    // The first n bytes, leaving a file's position and a pipe's read position where they were;
    // false when the input is shorter or a read failed (readErrno).
    bool peek(unsigned char* out, size_t n);

    // Starts reading from the first byte again for the next library to try; false with why when
    // that cannot be done.
    bool rewind(std::string& why);
};

}  // namespace scan
