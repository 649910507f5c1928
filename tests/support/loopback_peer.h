// A test's own server on a free loopback port: a thread accepts connections
// and hands each to `serve`, closing it once `serve` returns, until the
// peer stops.  Tests build their scripted peers on it (one that hangs up,
// one that goes silent, one that stalls halfway).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackPeer {
public:
    using Serve = std::function<void(int client)>;
    // `connections`: how many to accept before the thread ends; 0 for any.
    explicit LoopbackPeer(Serve serve, int connections = 0);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/", const std::string& scheme = "http") const;
    // Stops accepting and waits until the connection being served is done.
    void stop();

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
};

// One connection: reads the request, sends `first`, then holds the
// connection until release(), sends `rest` and closes.  A test makes its call
// wait at a point of its choosing in the middle of a transfer this way.
class HoldingPeer {
public:
    HoldingPeer(std::string first, std::string rest);
    ~HoldingPeer() { release(); }

    std::string url() const { return peer_.url("/held"); }
    // Returns once `first` has been sent.
    void waitUntilHolding();
    void release();

private:
    void serve(int client);

    const std::string first_, rest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    LoopbackPeer peer_;  // last: its thread ends before the members it uses go
};

// Reads a request up to the end of its head; the head without its blank line.
std::string readRequestHead(int client);
// Reads and drops what the client sends until it goes away, or for at most
// `seconds` of silence.
void readUntilClosed(int client, int seconds);

}  // namespace testsupport
