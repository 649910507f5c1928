// The allocation gate, and this binary's operator new, which asks it and
// hands the rest to the operator new it replaces (libstdc++'s, or a
// sanitizer's), so that operator delete anywhere frees what it made.
// Every module of the process calls it; disarmed, it only passes through.
#include "tests/support/allocation_gate.h"

#include <dlfcn.h>

#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> newArmed{false};
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};  // 0: fail none
std::atomic<long> curlBlocks{0};

using NewFunc = void* (*)(size_t);

// The next definition after this binary's: looked up on first use, with
// dlsym, which allocates with malloc alone.
void* gatedNew(bool array, size_t size) {
    static const auto single = reinterpret_cast<NewFunc>(dlsym(RTLD_NEXT, "_Znwm"));
    static const auto arrays = reinterpret_cast<NewFunc>(dlsym(RTLD_NEXT, "_Znam"));
    if (newArmed.load(std::memory_order_relaxed) && !netfetchTortureAllow()) throw std::bad_alloc();
    return (array ? arrays : single)(size);
}

}  // namespace

// Asked by the torture plug-in and the host's Memory Manager before every
// allocation; exported from the test binary (see tests/CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) int netfetchTortureAllow() {
    if (!armed.load()) return 1;
    return ++allocations == failAt.load() ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) void netfetchTortureBlocks(int delta) {
    curlBlocks += delta;
}

// The nothrow forms call these in libstdc++, and operator delete stays
// the replaced one's.
void* operator new(size_t size) { return gatedNew(false, size); }
void* operator new[](size_t size) { return gatedNew(true, size); }

namespace testsupport {

long gatedAllocations() { return allocations.load(); }
long curlBlocksAlive() { return curlBlocks.load(); }

AllocationGate::AllocationGate(long failing, bool operatorNew) {
    allocations = 0;
    failAt = failing;
    armed = true;
    newArmed = operatorNew;
}

AllocationGate::~AllocationGate() {
    newArmed = false;
    armed = false;
}

}  // namespace testsupport
