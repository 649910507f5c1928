// The result buffer's memory: the C allocator.  glibc serves large blocks
// with mmap and grows them with mremap, so a large body grows in place
// without being copied.
//
// What a large body costs is mostly the first touch of fresh pages: every
// page fault zeroes a page, one after another on the receiving thread.  So
// the bytes just ahead of the writer are faulted in a window at a time by
// several threads at once, a window ahead while the writer fills the one
// before it.  Only those windows are touched, so the resident size follows
// the body, not the buffer's doubled capacity.  A large block's pages are
// given back by several threads too before it is freed: one thread alone
// takes as long to free a gigabyte's pages as the helpers take to fault
// them in.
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

// Starts `work` on [from, to) on a thread kept at helpers[running]; false
// when no thread could be started.
bool startHelper(void (*work)(uintptr_t, uintptr_t) noexcept, uintptr_t from, uintptr_t to,
                 std::thread* helpers, unsigned& running) noexcept {
    try {
        helpers[running] = std::thread(work, from, to);
        ++running;
        return true;
    } catch (...) {
        return false;
    }
}

// Splits [from, to), `from` a page's start, at page starts among up to
// `most` helper threads, kept in `helpers` and counted by `running`; a
// part that no thread could be started for is done on this one.
void startAmongThreads(void (*work)(uintptr_t, uintptr_t) noexcept, uintptr_t from, uintptr_t to,
                       unsigned most, std::thread* helpers, unsigned& running) noexcept {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, most);
    const uintptr_t part = pageStartAtOrAfter((to - from + threads - 1) / threads);
    for (uintptr_t next = from; next < to; next += part) {
        const uintptr_t partEnd = std::min(to, next + part);
        if (running == most || !startHelper(work, next, partEnd, helpers, running))
            work(next, partEnd);
    }
}

void joinAll(std::thread* helpers, unsigned& running) noexcept {
    for (; running > 0; --running) helpers[running - 1].join();
}

// Faults in the pages that begin in the block's [from, to) on the warmers.
void warm(PageWarmers& warmers, uintptr_t base, size_t from, size_t to) noexcept {
    if (from < to)
        startAmongThreads(touch, pageStartAtOrAfter(base + from), base + to, PageWarmers::kMost,
                          warmers.threads, warmers.running);
}

}  // namespace

// The bytes are no longer needed, so the pages may go before the free: in
// parallel, where the free would unmap them on one thread.
void releaseBufferBlock(void* block, size_t capacity) noexcept {
    if (block != nullptr && capacity >= kReleaseInParallelFrom) {
        const auto base = reinterpret_cast<uintptr_t>(block);
        const uintptr_t from = pageStartAtOrAfter(base);
        const uintptr_t to = (base + capacity) & ~(pageSize() - 1);
        std::thread helpers[kMaxReleaseThreads];
        unsigned running = 0;
        if (from < to) startAmongThreads(discard, from, to, kMaxReleaseThreads, helpers, running);
        joinAll(helpers, running);
    }
    std::free(block);
}

// A write that enters a window finds it warm, or warms it while it waits;
// the warmers then go on to the next window while this thread goes back to
// receiving.  Only a window the block has just grown into is warmed while
// the writer waits.
void prepareBufferWrite(PageWarmers& warmers, void* block, size_t capacity, size_t offset,
                        size_t n) noexcept {
    const size_t end = offset + n;
    // The start of the first window that the write reaches from `offset` on;
    // the block's first window is left to the writer.
    const size_t first =
        std::max(kWarmWindow, (offset + kWarmWindow - 1) / kWarmWindow * kWarmWindow);
    if (first >= end) return;  // no new window begins here
    settleBufferWrites(warmers);
    const auto base = reinterpret_cast<uintptr_t>(block);
    const size_t to = std::min(capacity, ((end - 1) / kWarmWindow + 1) * kWarmWindow);
    warm(warmers, base, std::max(warmers.warmTo, first), to);
    settleBufferWrites(warmers);
    const size_t ahead = std::min(capacity, to + kWarmWindow);
    warm(warmers, base, std::max(warmers.warmTo, to), ahead);
    warmers.warmTo = std::max(warmers.warmTo, ahead);
}

void settleBufferWrites(PageWarmers& warmers) noexcept {
    joinAll(warmers.threads, warmers.running);
}

#else
void releaseBufferBlock(void* block, size_t) noexcept { std::free(block); }
void prepareBufferWrite(PageWarmers&, void*, size_t, size_t, size_t) noexcept {}
void settleBufferWrites(PageWarmers&) noexcept {}
#endif
