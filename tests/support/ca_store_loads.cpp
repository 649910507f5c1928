/*
 * Keeps one atomic count, raised by the exported function and read by tests.
 */
#include "tests/support/ca_store_loads.h"

#include <atomic>

namespace {

std::atomic<long> loads{0};

}  // namespace

void netfetchCaStoreLoaded() { ++loads; }

namespace testsupport {

long caStoreLoads() { return loads; }

}  // namespace testsupport
