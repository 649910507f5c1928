// How often the counting plug-in (tests/testplugin/counted_ca_loads.cpp)
// has loaded the trusted certificates in this process: it reports each
// load to netfetchCaStoreLoaded, which this binary exports.
#pragma once

#ifdef _WIN32
extern "C" __declspec(dllexport) void netfetchCaStoreLoaded();
#else
extern "C" __attribute__((visibility("default"))) void netfetchCaStoreLoaded();
#endif

namespace testsupport {

long caStoreLoads();

}  // namespace testsupport
