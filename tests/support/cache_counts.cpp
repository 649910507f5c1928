#include "tests/support/cache_counts.h"

#include <atomic>

namespace {

std::atomic<long> loads{0};
std::atomic<long> shares{0};

}  // namespace

void netfetchCaStoreLoaded() { ++loads; }
void netfetchShareMade() { ++shares; }
void netfetchShareFreed() { --shares; }

namespace testsupport {

long caStoreLoads() { return loads; }
long sharesAlive() { return shares; }

}  // namespace testsupport
