// The result buffer's memory: the C allocator.  glibc serves large blocks
// with mmap and grows them with mremap, so a large body grows in place
// without being copied.
//
// What a large body costs is mostly the first touch of fresh pages: every
// page fault zeroes a page, one after another on the receiving thread.  So
// the bytes just ahead of the writer are faulted in a window at a time by
// several threads at once (MADV_POPULATE_WRITE, which fills in page tables
// without writing the bytes).  Only the window ahead is touched, so the
// resident size follows the body, not the buffer's doubled capacity.
#include "operation/result_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

void* resizeBufferBlock(void* block, size_t size) noexcept { return std::realloc(block, size); }

void releaseBufferBlock(void* block) noexcept { std::free(block); }

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
namespace {

constexpr size_t kWarmWindow = size_t{16} << 20;
constexpr unsigned kMaxWarmThreads = 8;

// Faults in the whole pages of [from, to); a refusal (an older kernel, no
// memory) only leaves the faults to the writer.
void populate(uintptr_t from, uintptr_t to) noexcept {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    from = (from + page - 1) & ~(page - 1);
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// Splits [from, to) among helper threads; what no thread could be started
// for is done on this one.
void populateInParallel(uintptr_t from, uintptr_t to) noexcept {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWarmThreads);
    const uintptr_t part = (to - from + threads - 1) / threads;
    std::thread helpers[kMaxWarmThreads];
    unsigned started = 0;
    uintptr_t next = from;
    try {
        for (; started + 1 < threads && next + part < to; ++started, next += part)
            helpers[started] = std::thread(populate, next, next + part);
    } catch (...) {
        // no thread to spare: the rest is done here
    }
    populate(next, to);
    for (unsigned i = 0; i < started; ++i) helpers[i].join();
}

}  // namespace

void prepareBufferWrite(void* block, size_t capacity, size_t offset, size_t n) noexcept {
    const size_t end = offset + n;
    if (end / kWarmWindow == offset / kWarmWindow) return;  // no new window begins here
    const size_t from = (offset / kWarmWindow + 1) * kWarmWindow;
    const size_t to = std::min(capacity, (end / kWarmWindow + 1) * kWarmWindow);
    const auto base = reinterpret_cast<uintptr_t>(block);
    if (from < to) populateInParallel(base + from, base + to);
}
#else
void prepareBufferWrite(void*, size_t, size_t, size_t) noexcept {}
#endif
