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

// Returns the block's address, stable until the block is freed; null for a null handle.
void* GlobalLock(HGLOBAL block);

// Ends a lock; returns FALSE, the block is no longer locked. Nothing counts locks: a block
// never moves, whether locked or not.
BOOL GlobalUnlock(HGLOBAL block);

// Frees the block, locked or not; returns null on success and the handle itself when it cannot.
HGLOBAL GlobalFree(HGLOBAL block);
