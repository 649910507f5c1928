// What the counting plug-in (tests/testplugin/counted_cache.cpp) has made
// and freed of its cache between calls in this process: it reports each
// event to the functions below, which this binary exports, and asks
// netfetchCaStoreRefused whether a load of the trusted certificates is to
// fail.
#pragma once

#ifdef _WIN32
#define CACHE_COUNT_EXPORT extern "C" __declspec(dllexport)
#else
#define CACHE_COUNT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

CACHE_COUNT_EXPORT void netfetchCaStoreLoaded();
CACHE_COUNT_EXPORT int netfetchCaStoreRefused();
CACHE_COUNT_EXPORT void netfetchShareMade();
CACHE_COUNT_EXPORT void netfetchShareFreed();
CACHE_COUNT_EXPORT void netfetchEasyHandleMade();
CACHE_COUNT_EXPORT void netfetchMultiMade();
CACHE_COUNT_EXPORT void netfetchMultiFreed();

namespace testsupport {

// Loads of the trusted certificates so far.
long caStoreLoads();
// Whether loads from now on fail, as for a bundle that cannot be read.
void refuseCaStoreLoads(bool refuse);
// libcurl shares made and not yet freed: one per cache alive.
long sharesAlive();
// Easy handles made so far (with a static libcurl, also those it makes
// inside for its multi handles and shares).
long easyHandlesMade();
// Multi handles made so far, and those not yet freed.
long multisMade();
long multisAlive();

}  // namespace testsupport
