// A bound of a test's own on how long one run of the host may take, so that
// a call that should end but does not fails the test with a message within
// seconds instead of at the suite's timeout.
#pragma once

#include <chrono>
#include <string_view>

#include "host/host.h"

namespace testsupport {

// Runs `source` on the host's main thread (the caller's).  When it has not
// returned after `bound`, the test fails, naming the bound, and the run is
// asked to stop as Ctrl-C would ask; a run that does not stop then either
// ends the process with that message a few seconds later.
xophost::Outcome runWithin(xophost::Host& host, std::string_view source,
                           std::chrono::seconds bound);

}  // namespace testsupport
