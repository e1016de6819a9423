// Movable memory blocks: GlobalAlloc, GlobalLock, GlobalUnlock, GlobalFree on the C++ heap.
#include "platform/memory.h"

#include <cstddef>
#include <cstring>
#include <new>

// The handle points at this record; the bytes follow it, so one allocation serves both.
struct HGLOBAL__ {
    size_t bytes;
    int lockCount;
};

namespace {

// Keeps the bytes aligned for any type the caller may store in them.
constexpr size_t kHeaderSize = (sizeof(HGLOBAL__) + alignof(std::max_align_t) - 1) /
                               alignof(std::max_align_t) * alignof(std::max_align_t);

unsigned char* bytesOf(HGLOBAL block) { return reinterpret_cast<unsigned char*>(block) + kHeaderSize; }

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    void* raw = ::operator new(kHeaderSize + bytes, std::nothrow);
    if (raw == nullptr)
        return nullptr;
    HGLOBAL block = new (raw) HGLOBAL__{bytes, 0};
    if (flags & GMEM_ZEROINIT)
        std::memset(bytesOf(block), 0, bytes);
    return block;
}

void* GlobalLock(HGLOBAL block) {
    if (block == nullptr)
        return nullptr;
    ++block->lockCount;
    return bytesOf(block);
}

BOOL GlobalUnlock(HGLOBAL block) {
    if (block == nullptr || block->lockCount == 0)
        return FALSE;
    return --block->lockCount > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    if (block == nullptr)
        return nullptr;
    block->~HGLOBAL__();
    ::operator delete(block);
    return nullptr;
}
