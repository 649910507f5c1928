// One gate that every allocation of a test can be made to ask: the host's
// handles (xophost::setAllocationGate), the torture plug-in's operator new,
// result buffer and libcurl allocators, and, where a test asks for it, this
// binary's own operator new, which the host (and on Linux the real plug-in)
// uses.  Armed, it counts the allocations and fails the one numbered
// `failing` (none when 0).
//
// The torture plug-in (tests/testplugin/torture_alloc.cpp) finds the
// functions below among this binary's exports, and also sends its libcurl
// global set-up and clean-up through here, to the watch a test may install.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Exported from the test binary (see tests/CMakeLists.txt).
#ifdef _WIN32
#define TORTURE_EXPORT extern "C" __declspec(dllexport)
#else
#define TORTURE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifdef _WIN32
// What libstdc++'s operator new does, over the C runtime's heap, which
// every module shares (each module's C++ runtime is its own), so that
// operator delete in any module frees the block.
inline void* heapNew(size_t size) {
    for (;;) {
        if (void* block = std::malloc(size ? size : 1)) return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}
#endif

using TortureGlobalInit = int (*)(long flags);
using TortureGlobalCleanup = void (*)();

// The torture plug-in's libcurl functions, which it hands over when it is
// loaded: on Windows libcurl is linked into the module, a copy of its own.
struct TortureLibcurl {
    CURLcode (*globalInitMem)(long flags, curl_malloc_callback, curl_free_callback,
                              curl_realloc_callback, curl_strdup_callback, curl_calloc_callback);
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL* handle);
    void (*globalCleanup)();
};

TORTURE_EXPORT int netfetchTortureAllow();
TORTURE_EXPORT void netfetchTortureBlocks(int delta);
// The plug-in's curl_global_init and curl_global_cleanup, handed the
// plug-in's own libcurl functions to call.
TORTURE_EXPORT int netfetchTortureGlobalInit(long flags, TortureGlobalInit init);
TORTURE_EXPORT void netfetchTortureGlobalCleanup(TortureGlobalCleanup cleanup);
TORTURE_EXPORT void netfetchTortureLibcurl(const TortureLibcurl* functions);

namespace testsupport {

// The allocations counted since the gate was last armed.
long gatedAllocations();
// libcurl blocks of the torture plug-in alive now.
long curlBlocksAlive();

// Gated from construction to destruction.  With `operatorNew`, this
// binary's operator new asks too, so the host's own allocations can fail.
class AllocationGate {
public:
    explicit AllocationGate(long failing, bool operatorNew = false);
    ~AllocationGate();
    AllocationGate(const AllocationGate&) = delete;
    AllocationGate& operator=(const AllocationGate&) = delete;
};

// What the torture plug-in's global set-up and clean-up go through; null
// members (the default) call straight through.
struct GlobalSetUpWatch {
    int (*init)(long flags, TortureGlobalInit real) = nullptr;
    void (*cleanup)(TortureGlobalCleanup real) = nullptr;
};
void watchGlobalSetUp(GlobalSetUpWatch watch);

// What the torture plug-in last loaded handed over; null before.
const TortureLibcurl* tortureLibcurl();

}  // namespace testsupport
