// The plug-in's allocations, each asked about first, so that a test can fail
// any one of them: operator new, the result buffer (in place of
// operation/buffer_memory.cpp) and libcurl's memory functions, installed by
// curl_global_init_mem where the shell calls curl_global_init.
//
// The questions go to netfetchTortureAllow, which the test binary exports;
// a host without it lets everything through.  libcurl's blocks are also
// reported as they come and go (netfetchTortureBlocks), since libcurl frees
// every one of them through the same table and a leak shows as a balance.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "operation/buffer_memory.h"

namespace {

using AllowFunc = int (*)();
using BlocksFunc = void (*)(int delta);
using NewFunc = void* (*)(size_t);
using NothrowNewFunc = void* (*)(size_t, const std::nothrow_t&);

AllowFunc allowFunc = nullptr;
BlocksFunc blocksFunc = nullptr;
NewFunc realNew = nullptr;
NewFunc realNewArray = nullptr;
NothrowNewFunc realNothrowNew = nullptr;
NothrowNewFunc realNothrowNewArray = nullptr;

// Looked up when the module is loaded, before anything here allocates.
__attribute__((constructor)) void findGate() {
    allowFunc = reinterpret_cast<AllowFunc>(dlsym(RTLD_DEFAULT, "netfetchTortureAllow"));
    blocksFunc = reinterpret_cast<BlocksFunc>(dlsym(RTLD_DEFAULT, "netfetchTortureBlocks"));
    // The process's own operator new (libstdc++'s, or a sanitizer's), so that
    // blocks made here can be freed by operator delete anywhere.
    realNew = reinterpret_cast<NewFunc>(dlsym(RTLD_DEFAULT, "_Znwm"));
    realNewArray = reinterpret_cast<NewFunc>(dlsym(RTLD_DEFAULT, "_Znam"));
    realNothrowNew = reinterpret_cast<NothrowNewFunc>(dlsym(RTLD_DEFAULT, "_ZnwmRKSt9nothrow_t"));
    realNothrowNewArray =
        reinterpret_cast<NothrowNewFunc>(dlsym(RTLD_DEFAULT, "_ZnamRKSt9nothrow_t"));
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

}  // namespace

// Local to this module (its version script exports XOPMain alone), so the
// shell's call lands here and not in libcurl.
extern "C" CURLcode curl_global_init(long flags) {
    return curl_global_init_mem(flags, curlMalloc, curlFree, curlRealloc, curlStrdup, curlCalloc);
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
void releaseBufferBlock(void* block) noexcept { std::free(block); }
void prepareBufferWrite(void*, size_t, size_t, size_t) noexcept {}
