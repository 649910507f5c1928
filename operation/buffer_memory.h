// Where the result buffer's block comes from.  Kept apart so that the
// platform's large-block tricks live in one place and a test build can link
// an allocator of its own in place of buffer_memory.cpp.
#pragma once

#include <cstddef>

// Grows or shrinks `block` (null for a new one) to `size` bytes, keeping its
// content; null when memory is exhausted, the old block then untouched.
void* resizeBufferBlock(void* block, size_t size) noexcept;
// Releases a block from resizeBufferBlock; null is allowed.
void releaseBufferBlock(void* block) noexcept;
// Called before n bytes are written at `offset` of a block of `capacity`
// bytes: a hint that lets the platform fault the pages in ahead of the
// writer.  It changes no byte of the block.
void prepareBufferWrite(void* block, size_t capacity, size_t offset, size_t n) noexcept;
