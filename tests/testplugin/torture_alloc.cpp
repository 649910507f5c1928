// The plug-in's allocations, each asked about first, so that a test can fail
// any one of them: operator new, the result buffer (in place of
// operation/buffer_memory.cpp) and libcurl's memory functions, installed by
// curl_global_init_mem where the shell calls curl_global_init.
//
// The questions go to netfetchTortureAllow, which the test binary exports;
// a host without it lets everything through.  libcurl's blocks are also
// reported as they come and go (netfetchTortureBlocks), since libcurl frees
// every one of them through the same table and a leak shows as a balance.
// The shell's global set-up and clean-up go through the test binary too
// (netfetchTortureGlobalInit, netfetchTortureGlobalCleanup), which counts
// them where it cannot see them on their way to libcurl: on Windows, where
// libcurl is linked into the module.
#include <curl/curl.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <cstring>
#include <new>

#include "operation/result_buffer.h"
#include "tests/support/allocation_gate.h"

// libcurl's own, past the --wrap below.
extern "C" void __real_curl_global_cleanup();

namespace {

using AllowFunc = int (*)();
using BlocksFunc = void (*)(int delta);
using GlobalInitFunc = int (*)(long flags, TortureGlobalInit init);
using GlobalCleanupFunc = void (*)(TortureGlobalCleanup cleanup);
using OfferFunc = void (*)(const TortureLibcurl* functions);
using NewFunc = void* (*)(size_t);
using NothrowNewFunc = void* (*)(size_t, const std::nothrow_t&);

AllowFunc allowFunc = nullptr;
BlocksFunc blocksFunc = nullptr;
GlobalInitFunc globalInitFunc = nullptr;
GlobalCleanupFunc globalCleanupFunc = nullptr;

#ifdef _WIN32
// The module's C++ runtime is its own: its blocks come from the C runtime's
// heap (heapNew), which every module shares.
void* heapNewNothrow(size_t size, const std::nothrow_t&) noexcept {
    try {
        return heapNew(size);
    } catch (...) {
        return nullptr;
    }
}
const NewFunc realNew = heapNew;
const NewFunc realNewArray = heapNew;
const NothrowNewFunc realNothrowNew = heapNewNothrow;
const NothrowNewFunc realNothrowNewArray = heapNewNothrow;

void* exported(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name));
}
#else
NewFunc realNew = nullptr;
NewFunc realNewArray = nullptr;
NothrowNewFunc realNothrowNew = nullptr;
NothrowNewFunc realNothrowNewArray = nullptr;

void* exported(const char* name) { return dlsym(RTLD_DEFAULT, name); }
#endif

const TortureLibcurl libcurl{curl_global_init_mem, curl_easy_init, curl_easy_cleanup,
                             __real_curl_global_cleanup};

// Looked up when the module is loaded, before anything here allocates.
__attribute__((constructor)) void findGate() {
    allowFunc = reinterpret_cast<AllowFunc>(exported("netfetchTortureAllow"));
    blocksFunc = reinterpret_cast<BlocksFunc>(exported("netfetchTortureBlocks"));
    globalInitFunc = reinterpret_cast<GlobalInitFunc>(exported("netfetchTortureGlobalInit"));
    globalCleanupFunc =
        reinterpret_cast<GlobalCleanupFunc>(exported("netfetchTortureGlobalCleanup"));
    if (auto offer = reinterpret_cast<OfferFunc>(exported("netfetchTortureLibcurl")))
        offer(&libcurl);
#ifndef _WIN32
    // The process's own operator new (libstdc++'s, or a sanitizer's), so that
    // blocks made here can be freed by operator delete anywhere.
    realNew = reinterpret_cast<NewFunc>(dlsym(RTLD_DEFAULT, "_Znwm"));
    realNewArray = reinterpret_cast<NewFunc>(dlsym(RTLD_DEFAULT, "_Znam"));
    realNothrowNew = reinterpret_cast<NothrowNewFunc>(dlsym(RTLD_DEFAULT, "_ZnwmRKSt9nothrow_t"));
    realNothrowNewArray =
        reinterpret_cast<NothrowNewFunc>(dlsym(RTLD_DEFAULT, "_ZnamRKSt9nothrow_t"));
#endif
}

bool allowed() { return allowFunc == nullptr || allowFunc() != 0; }

void* counted(void* block) {
    if (block != nullptr && blocksFunc != nullptr) blocksFunc(1);
    return block;
}

void* curlMalloc(size_t size) { return allowed() ? counted(std::malloc(size)) : nullptr; }
void* curlCalloc(size_t n, size_t size) {
    return allowed() ? counted(std::calloc(n, size)) : nullptr;
}
char* curlStrdup(const char* text) {
    return allowed() ? static_cast<char*>(counted(strdup(text))) : nullptr;
}
void curlFree(void* block) {
    if (block != nullptr && blocksFunc != nullptr) blocksFunc(-1);
    std::free(block);
}
void* curlRealloc(void* block, size_t size) {
    if (!allowed()) return nullptr;  // the old block stays as it was
    if (block == nullptr) return counted(std::realloc(nullptr, size));
    return std::realloc(block, size);
}

void* newBlock(NewFunc real, size_t size) {
    if (!allowed()) throw std::bad_alloc();
    return real(size);
}

int initWithGatedMemory(long flags) {
    return curl_global_init_mem(flags, curlMalloc, curlFree, curlRealloc, curlStrdup, curlCalloc);
}

}  // namespace

// The module is linked with --wrap=curl_global_init and
// --wrap=curl_global_cleanup, so the shell's calls land here.
extern "C" CURLcode __wrap_curl_global_init(long flags) {
    return CURLcode(globalInitFunc ? globalInitFunc(flags, initWithGatedMemory)
                                   : initWithGatedMemory(flags));
}
extern "C" void __wrap_curl_global_cleanup() {
    if (globalCleanupFunc)
        globalCleanupFunc(__real_curl_global_cleanup);
    else
        __real_curl_global_cleanup();
}

void* operator new(size_t size) { return newBlock(realNew, size); }
void* operator new[](size_t size) { return newBlock(realNewArray, size); }
void* operator new(size_t size, const std::nothrow_t& tag) noexcept {
    return allowed() ? realNothrowNew(size, tag) : nullptr;
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return allowed() ? realNothrowNewArray(size, tag) : nullptr;
}

void* resizeBufferBlock(void* block, size_t size) noexcept {
    return allowed() ? std::realloc(block, size) : nullptr;
}
void releaseBufferBlock(void* block, size_t) noexcept { std::free(block); }
void prepareBufferWrite(PageWarmers&, void*, size_t, size_t, size_t) noexcept {}
void settleBufferWrites(PageWarmers&) noexcept {}
