// The result buffer's memory: the C allocator.  glibc serves large blocks
// with mmap and grows them with mremap, so a large body grows in place
// without being copied.
#include "operation/buffer_memory.h"

#include <cstdlib>

void* resizeBufferBlock(void* block, size_t size) noexcept { return std::realloc(block, size); }

void releaseBufferBlock(void* block) noexcept { std::free(block); }
