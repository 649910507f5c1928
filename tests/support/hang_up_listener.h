// A loopback HTTP endpoint that reads each request head and hangs up without
// an answer, so that anything a call sends there, directly or through it as
// a proxy, is seen and fails at once instead of waiting.  It counts the
// connections and keeps the first head.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class HangUpListener {
public:
    HangUpListener();
    ~HangUpListener();
    HangUpListener(const HangUpListener&) = delete;
    HangUpListener& operator=(const HangUpListener&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;

    // Connections so far; a call that reached the listener is counted by the
    // time it returns, since the count goes up before the hang-up.
    int connections() const { return connections_; }
    // Stops accepting and gives the first request's head (without its blank line).
    std::string firstHead();

private:
    void stop();
    void acceptAll();

    int fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::atomic<int> connections_{0};
    std::string firstHead_;  // written by the acceptor, read after stop()
};

}  // namespace testsupport
