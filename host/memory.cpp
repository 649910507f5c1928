// Handles are a small header whose first member is the master pointer, so
// the handle (a pointer to the master pointer) is the header's address.
// All block memory goes through blockAlloc/blockResize/blockFree, the one
// place where a different allocator for large blocks would plug in.
#include "host/memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace xophost {
namespace {

struct HandleHeader {
    char* data;  // the master pointer; must stay the first member
    size_t size;
};

thread_local int16_t lastMemError = kMemOk;
std::atomic<AllocationGate> allocationGate{nullptr};

bool gateAllows() {
    AllocationGate gate = allocationGate.load(std::memory_order_relaxed);
    return gate == nullptr || gate() != 0;
}

// Larger blocks are refused as exhausted memory without asking the allocator.
constexpr size_t kMaxBlockSize = size_t(1) << 40;

// malloc(0) may return null; a block always has at least one byte behind it.
char* blockAlloc(size_t size) {
    if (size > kMaxBlockSize || !gateAllows()) return nullptr;
    return static_cast<char*>(std::malloc(size ? size : 1));
}
char* blockResize(char* data, size_t size) {
    if (size > kMaxBlockSize || !gateAllows()) return nullptr;
    return static_cast<char*>(std::realloc(data, size ? size : 1));
}
void blockFree(char* data) { std::free(data); }

HandleHeader* header(XopHandle h) { return reinterpret_cast<HandleHeader*>(h); }

// A large value's fresh pages are faulted in by several threads before the
// copy: taken one by one by the copying thread, the faults cost more than
// the copy itself.  Each page is written to, an atomic OR of zero that
// changes no byte: a write fault costs less than MADV_POPULATE_WRITE (0.11 s
// against 0.25-0.37 s a GiB on 8 threads here).
constexpr size_t kPrefaultFrom = size_t{32} << 20;

void prefault([[maybe_unused]] char* begin, [[maybe_unused]] size_t length) {
#if defined(__linux__)
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(begin) + length;
    if (from >= to) return;
    const size_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const size_t part = ((to - from) / threads + page - 1) & ~(page - 1);
    const auto touch = [page](uintptr_t at, size_t n) {
        for (const uintptr_t end = at + n; at < end; at += page)
            __atomic_fetch_or(reinterpret_cast<char*>(at), 0, __ATOMIC_RELAXED);
    };
    std::vector<std::thread> helpers;
    for (uintptr_t at = from; at < to; at += part) {
        const size_t n = std::min<size_t>(part, to - at);
        try {
            helpers.emplace_back(touch, at, n);
        } catch (...) {  // no thread to spare: this one does the part
            touch(at, n);
        }
    }
    for (std::thread& helper : helpers) helper.join();
#endif
}

std::string stringFromBytes(const char* data, size_t length) {
    std::string value;
    if (length >= kPrefaultFrom) {
        value.reserve(length);
        prefault(value.data(), length);
    }
    value.assign(data ? data : "", length);
    return value;
}

}  // namespace

// Calls set the same outputs again and again, mostly with texts of about
// the same size: such a text is written over the old one in place, which
// needs no allocation and so cannot fail.  A value with much more room
// than the text needs gives its storage up.
void storeBytes(std::optional<std::string>& value, const char* data, size_t length) {
    if (value && length < kPrefaultFrom && value->capacity() >= length &&
        value->capacity() / 2 <= length) {
        value->assign(data ? data : "", length);
        return;
    }
    value = stringFromBytes(data, length);
}

XopHandle newHandle(size_t size) {
    auto* hdr = new (std::nothrow) HandleHeader{blockAlloc(size), size};
    if (hdr && !hdr->data) {
        delete hdr;
        hdr = nullptr;
    }
    lastMemError = hdr ? kMemOk : kMemFull;
    return hdr ? &hdr->data : nullptr;
}

size_t getHandleSize(XopHandle h) {
    lastMemError = h ? kMemOk : kMemNilHandle;
    return h ? header(h)->size : 0;
}

void setHandleSize(XopHandle h, size_t size) {
    if (!h) {
        lastMemError = kMemNilHandle;
        return;
    }
    char* grown = blockResize(header(h)->data, size);
    if (!grown) {
        lastMemError = kMemFull;  // the block keeps its old size and bytes
        return;
    }
    header(h)->data = grown;
    header(h)->size = size;
    lastMemError = kMemOk;
}

void disposeHandle(XopHandle h) {
    lastMemError = kMemOk;
    if (!h) return;  // disposing of nothing is allowed, as with free()
    blockFree(header(h)->data);
    delete header(h);
}

int16_t memError() { return lastMemError; }

void setAllocationGate(AllocationGate gate) { allocationGate = gate; }

XopHandle handleFromBytes(std::string_view bytes) {
    XopHandle h = newHandle(bytes.size());
    if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

std::string_view handleBytes(XopHandle h) {
    if (!h) return {};
    return {header(h)->data, header(h)->size};
}

}  // namespace xophost
