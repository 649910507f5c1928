// The allocation gate, and this binary's operator new, which asks it and
// hands the rest on: on Linux to the operator new it replaces (libstdc++'s,
// or a sanitizer's), so that operator delete anywhere frees what it made;
// on Windows, where each module has its own operator new, to the C
// runtime's heap, which every module shares and frees into.  Every module
// of the process that uses this operator new calls it; disarmed, it only
// passes through.
#include "tests/support/allocation_gate.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> newArmed{false};
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};  // 0: fail none
std::atomic<long> curlBlocks{0};
std::atomic<testsupport::GlobalSetUpWatch*> setUpWatch{nullptr};
std::atomic<const TortureLibcurl*> pluginLibcurl{nullptr};

using NewFunc = void* (*)(size_t);

#ifdef _WIN32
NewFunc nextNew(bool) { return heapNew; }
#else
// The next definition after this binary's: looked up on first use, with
// dlsym, which allocates with malloc alone.
NewFunc nextNew(bool array) {
    static const auto single = reinterpret_cast<NewFunc>(dlsym(RTLD_NEXT, "_Znwm"));
    static const auto arrays = reinterpret_cast<NewFunc>(dlsym(RTLD_NEXT, "_Znam"));
    return array ? arrays : single;
}
#endif

void* gatedNew(bool array, size_t size) {
    if (newArmed.load(std::memory_order_relaxed) && !netfetchTortureAllow()) throw std::bad_alloc();
    return nextNew(array)(size);
}

}  // namespace

// Asked by the torture plug-in and the host's Memory Manager before every
// allocation.
TORTURE_EXPORT int netfetchTortureAllow() {
    if (!armed.load()) return 1;
    return ++allocations == failAt.load() ? 0 : 1;
}

TORTURE_EXPORT void netfetchTortureBlocks(int delta) { curlBlocks += delta; }

TORTURE_EXPORT int netfetchTortureGlobalInit(long flags, TortureGlobalInit init) {
    const testsupport::GlobalSetUpWatch* watch = setUpWatch.load();
    return watch && watch->init ? watch->init(flags, init) : init(flags);
}

TORTURE_EXPORT void netfetchTortureGlobalCleanup(TortureGlobalCleanup cleanup) {
    const testsupport::GlobalSetUpWatch* watch = setUpWatch.load();
    if (watch && watch->cleanup)
        watch->cleanup(cleanup);
    else
        cleanup();
}

TORTURE_EXPORT void netfetchTortureLibcurl(const TortureLibcurl* functions) {
    pluginLibcurl = functions;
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

const TortureLibcurl* tortureLibcurl() { return pluginLibcurl.load(); }

void watchGlobalSetUp(GlobalSetUpWatch watch) {
    static GlobalSetUpWatch installed;  // set while no plug-in is loaded
    installed = watch;
    setUpWatch = &installed;
}

}  // namespace testsupport
