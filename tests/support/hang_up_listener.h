// A loopback HTTP endpoint that reads each request head and hangs up without
// an answer, so that anything a call sends there, directly or through it as
// a proxy, is seen and fails at once instead of waiting.  It counts the
// connections and keeps the first head.
#pragma once

#include <atomic>
#include <string>

#include "tests/support/loopback_peer.h"

namespace testsupport {

class HangUpListener {
public:
    HangUpListener();

    int port() const { return peer_.port(); }
    std::string url(const std::string& path = "/") const { return peer_.url(path); }

    // Connections so far; a call that reached the listener is counted by the
    // time it returns, since the count goes up before the hang-up.
    int connections() const { return connections_; }
    // Stops accepting and gives the first request's head (without its blank line).
    std::string firstHead();

private:
    std::atomic<int> connections_{0};
    std::string firstHead_;  // written by the acceptor, read after stop()
    LoopbackPeer peer_;      // last: its thread stops before the members it uses go
};

}  // namespace testsupport
