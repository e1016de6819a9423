// Movable memory blocks: allocation by handle, locking to an address, freeing.
#pragma once

#include <cstddef>

#include "platform/types.h"

enum : UINT {
    GMEM_MOVEABLE = 0x1,  // the block is reached through its handle and GlobalLock
    GMEM_ZEROINIT = 0x2,  // the block starts filled with zero bytes
};

// Allocates a block of bytes bytes (zeroed with GMEM_ZEROINIT); returns null when it cannot.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);

// Returns the block's address, stable until the block is freed, and counts one more lock; null for a null handle.
void* GlobalLock(HGLOBAL block);

// Counts one lock less; returns TRUE while the block is still locked, FALSE once it is not.
BOOL GlobalUnlock(HGLOBAL block);

// Frees the block, locked or not; returns null on success and the handle itself when it cannot.
HGLOBAL GlobalFree(HGLOBAL block);
