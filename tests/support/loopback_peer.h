// A test's own server on a free loopback port: a thread accepts connections
// and hands each to `serve`, closing it once `serve` returns, until the
// peer stops.  Tests build their scripted peers on it (one that hangs up,
// one that goes silent, one that stalls halfway).
#pragma once

#include <functional>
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

// Reads a request up to the end of its head; the head without its blank line.
std::string readRequestHead(int client);
// Reads and drops what the client sends until it goes away, or for at most
// `seconds` of silence.
void readUntilClosed(int client, int seconds);

}  // namespace testsupport
