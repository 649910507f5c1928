// A result-buffer allocator with a ceiling, linked in place of
// operation/buffer_memory.cpp where a test must make memory run out.
#pragma once

#include <cstddef>

namespace limitedmemory {

// Blocks larger than this are refused; starts at kDefaultLimit.
inline constexpr size_t kDefaultLimit = 1024 * 1024;
void setLimit(size_t bytes);
// Blocks handed out and not yet released, and resize requests so far.
long liveBlocks();
long resizeCalls();

}  // namespace limitedmemory
