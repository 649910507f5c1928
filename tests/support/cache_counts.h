// What the counting plug-in (tests/testplugin/counted_cache.cpp) has made
// and freed of its cache between calls in this process: it reports each
// event to the functions below, which this binary exports.
#pragma once

#ifdef _WIN32
#define CACHE_COUNT_EXPORT extern "C" __declspec(dllexport)
#else
#define CACHE_COUNT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

CACHE_COUNT_EXPORT void netfetchCaStoreLoaded();
CACHE_COUNT_EXPORT void netfetchShareMade();
CACHE_COUNT_EXPORT void netfetchShareFreed();

namespace testsupport {

// Loads of the trusted certificates so far.
long caStoreLoads();
// libcurl shares made and not yet freed: one per cache alive.
long sharesAlive();

}  // namespace testsupport
