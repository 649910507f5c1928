// One gate that every allocation of a test can be made to ask: the host's
// handles (xophost::setAllocationGate), the torture plug-in's operator new,
// result buffer and libcurl allocators, and, where a test asks for it, this
// binary's own operator new, which the host and the real plug-in use.
// Armed, it counts the allocations and fails the one numbered `failing`
// (none when 0).
#pragma once

#include <atomic>

extern "C" int netfetchTortureAllow();
extern "C" void netfetchTortureBlocks(int delta);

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

}  // namespace testsupport
