// The result buffer's memory: the C allocator.  glibc serves large blocks
// with mmap and grows them with mremap, so a large body grows in place
// without being copied.
//
// What a large body costs is mostly the first touch of fresh pages: every
// page fault zeroes a page, one after another on the receiving thread.  So
// the bytes just ahead of the writer are faulted in a window at a time by
// several threads at once.  Only the window ahead is touched, so the
// resident size follows the body, not the buffer's doubled capacity.  A
// large block's pages are given back by several threads too before it is
// freed: one thread alone takes as long to free a gigabyte's pages as the
// helpers take to fault them in.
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

#if defined(__linux__)
namespace {

constexpr size_t kWarmWindow = size_t{16} << 20;
constexpr unsigned kMaxWarmThreads = 8;
constexpr size_t kReleaseInParallelFrom = size_t{64} << 20;
constexpr unsigned kMaxReleaseThreads = 4;

uintptr_t pageSize() noexcept { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }
uintptr_t pageStartAtOrAfter(uintptr_t at) noexcept {
    return (at + pageSize() - 1) & ~(pageSize() - 1);
}

// Faults in the pages that begin in [from, to), `from` a page's start, by
// writing to each: an atomic OR of zero changes no byte.  A write fault is
// cheaper than MADV_POPULATE_WRITE here (0.11 s against 0.25-0.37 s a GiB
// on 8 threads).
void touch(uintptr_t from, uintptr_t to) noexcept {
    const uintptr_t page = pageSize();
    for (uintptr_t at = from; at < to; at += page)
        __atomic_fetch_or(reinterpret_cast<char*>(at), 0, __ATOMIC_RELAXED);
}

// Gives the pages of [from, to), both a page's start, back to the system.
void discard(uintptr_t from, uintptr_t to) noexcept {
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

// Splits [from, to), `from` a page's start, at page starts among up to
// `most` threads running `work`; what no thread could be started for is
// done on this one.
void splitAmongThreads(void (*work)(uintptr_t, uintptr_t) noexcept, uintptr_t from, uintptr_t to,
                       unsigned most) noexcept {
    if (from >= to) return;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, most);
    const uintptr_t part = pageStartAtOrAfter((to - from + threads - 1) / threads);
    std::thread helpers[kMaxWarmThreads];
    unsigned started = 0;
    uintptr_t next = from;
    try {
        for (; started + 1 < threads && next + part < to; ++started, next += part)
            helpers[started] = std::thread(work, next, next + part);
    } catch (...) {
        // no thread to spare: the rest is done here
    }
    work(next, to);
    for (unsigned i = 0; i < started; ++i) helpers[i].join();
}

}  // namespace

// The bytes are no longer needed, so the pages may go before the free: in
// parallel, where the free would unmap them on one thread.
void releaseBufferBlock(void* block, size_t capacity) noexcept {
    if (block != nullptr && capacity >= kReleaseInParallelFrom) {
        const auto base = reinterpret_cast<uintptr_t>(block);
        const uintptr_t end = (base + capacity) & ~(pageSize() - 1);
        splitAmongThreads(discard, pageStartAtOrAfter(base), end, kMaxReleaseThreads);
    }
    std::free(block);
}

void prepareBufferWrite(void* block, size_t capacity, size_t offset, size_t n) noexcept {
    const size_t end = offset + n;
    if (end / kWarmWindow == offset / kWarmWindow) return;  // no new window begins here
    const size_t from = (offset / kWarmWindow + 1) * kWarmWindow;
    const size_t to = std::min(capacity, (end / kWarmWindow + 1) * kWarmWindow);
    const auto base = reinterpret_cast<uintptr_t>(block);
    splitAmongThreads(touch, pageStartAtOrAfter(base + from), base + to, kMaxWarmThreads);
}
#else
void releaseBufferBlock(void* block, size_t) noexcept { std::free(block); }
void prepareBufferWrite(void*, size_t, size_t, size_t) noexcept {}
#endif
