/*
 * Keeps process-wide atomic counters that the exported functions change and the testsupport
 * functions read; one flag goes the other way, from test to plug-in. Nothing resets the counters,
 * so compare values taken before and after.
 */
#include "tests/support/cache_counts.h"

#include <atomic>

namespace {

std::atomic<long> loads{0};
std::atomic<bool> refused{false};
std::atomic<long> shares{0};
std::atomic<long> easyHandles{0};
std::atomic<long> multis{0};
std::atomic<long> multisFreed{0};

}  // namespace

void netfetchCaStoreLoaded() { ++loads; }
int netfetchCaStoreRefused() { return refused ? 1 : 0; }
void netfetchShareMade() { ++shares; }
void netfetchShareFreed() { --shares; }
void netfetchEasyHandleMade() { ++easyHandles; }
void netfetchMultiMade() { ++multis; }
void netfetchMultiFreed() { ++multisFreed; }

namespace testsupport {

long caStoreLoads() { return loads; }
void refuseCaStoreLoads(bool refuse) { refused = refuse; }
long sharesAlive() { return shares; }
long easyHandlesMade() { return easyHandles; }
long multisMade() { return multis; }
// With 5 made and 3 freed this gives 2.
long multisAlive() { return multis - multisFreed; }

}  // namespace testsupport
