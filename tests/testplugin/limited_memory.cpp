// The result buffer's memory with a ceiling: requests above the limit fail
// as exhausted memory would, and live blocks are counted to catch leaks.
#include "tests/testplugin/limited_memory.h"

#include <atomic>
#include <cstdlib>

#include "operation/result_buffer.h"

namespace limitedmemory {
namespace {
std::atomic<size_t> limit{kDefaultLimit};
std::atomic<long> live{0};
std::atomic<long> resizes{0};
}  // namespace

void setLimit(size_t bytes) { limit = bytes; }
long liveBlocks() { return live; }
long resizeCalls() { return resizes; }

}  // namespace limitedmemory

void* resizeBufferBlock(void* block, size_t size) noexcept {
    ++limitedmemory::resizes;
    if (size > limitedmemory::limit) return nullptr;
    void* grown = std::realloc(block, size);
    if (grown != nullptr && block == nullptr) ++limitedmemory::live;
    return grown;
}

void releaseBufferBlock(void* block, size_t) noexcept {
    if (block != nullptr) --limitedmemory::live;
    std::free(block);
}

void prepareBufferWrite(PageWarmers&, void*, size_t, size_t, size_t) noexcept {}
void settleBufferWrites(PageWarmers&) noexcept {}
