/*
 * Runs scripted servers on one accepting thread, which serves its connections in turn and closes
 * each after the callback. HoldingPeer steps that thread through a single exchange with two flags
 * under one mutex: the test waits for holding_, the thread for released_.
 */
#include "tests/support/loopback_peer.h"

#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace testsupport {

LoopbackPeer::LoopbackPeer(Serve serve, int connections) {
    fd_ = listenOnLoopback(&port_, connections == 1 ? 1 : 8);
    if (fd_ < 0) return;
    acceptor_ = std::thread([this, serve = std::move(serve), connections] {
        for (int served = 0; connections == 0 || served < connections; ++served) {
            const int client = acceptClient(fd_);
            if (client < 0) return;
            serve(client);
            closeSocket(client);
        }
    });
}

LoopbackPeer::~LoopbackPeer() { stop(); }

HoldingPeer::HoldingPeer(std::string first, std::string rest)
    : first_(std::move(first)),
      rest_(std::move(rest)),
      peer_([this](int client) { serve(client); }, 1) {}

void HoldingPeer::waitUntilHolding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return holding_; });
}

void HoldingPeer::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

void HoldingPeer::serve(int client) {
    readRequestHead(client);
    sendAll(client, first_);
    std::unique_lock lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    // The flag outlasts the notification, so a release() that came before this point lets the wait
    // return at once.
    changed_.wait(lock, [this] { return released_; });
    sendAll(client, rest_);
}

std::string LoopbackPeer::url(const std::string& path, const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackPeer::stop() {
    // A negative fd_ means nothing is listening, either since the constructor failed or after an
    // earlier stop(), so the destructor may follow an explicit stop().
    if (fd_ < 0) return;
    stopAccepting(fd_, acceptor_);
    fd_ = -1;
}

std::string readRequestHead(int client) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const long n = receiveSome(client, chunk, sizeof chunk);
        if (n <= 0) break;
        head.append(chunk, static_cast<size_t>(n));
    }
    // If the client closed before the blank line, find() gives npos and substr() returns whatever
    // had arrived.
    return head.substr(0, head.find("\r\n\r\n"));
}

void readUntilClosed(int client, int seconds) {
    setReceiveTimeout(client, seconds);
    char chunk[4096];
    while (receiveSome(client, chunk, sizeof chunk) > 0) {
    }
}

}  // namespace testsupport
