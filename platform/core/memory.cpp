// Movable memory blocks: GlobalAlloc, GlobalLock, GlobalUnlock, GlobalFree on the C++ heap.
#include "platform/memory.h"

#include <cstring>
#include <new>

// Blocks never move, so the handle is the address of the bytes themselves.
struct HGLOBAL__ {};

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    void* block = ::operator new(bytes, std::nothrow);
    if (block != nullptr && (flags & GMEM_ZEROINIT) != 0)
        std::memset(block, 0, bytes);
    return static_cast<HGLOBAL>(block);
}

void* GlobalLock(HGLOBAL block) { return block; }

BOOL GlobalUnlock(HGLOBAL) { return FALSE; }

HGLOBAL GlobalFree(HGLOBAL block) {
    ::operator delete(block);
    return nullptr;
}
