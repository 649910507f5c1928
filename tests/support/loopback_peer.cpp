#include "tests/support/loopback_peer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace testsupport {

LoopbackPeer::LoopbackPeer(Serve serve, int connections) {
    fd_ = listenOnLoopback(&port_, connections == 1 ? 1 : 8);
    if (fd_ < 0) return;
    acceptor_ = std::thread([this, serve = std::move(serve), connections] {
        for (int served = 0; connections == 0 || served < connections; ++served) {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            serve(client);
            close(client);
        }
    });
}

LoopbackPeer::~LoopbackPeer() { stop(); }

std::string LoopbackPeer::url(const std::string& path, const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackPeer::stop() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);  // wakes the accept that is waiting
    if (acceptor_.joinable()) acceptor_.join();
    close(fd_);
    fd_ = -1;
}

std::string readRequestHead(int client) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, chunk, sizeof chunk);
        if (n <= 0) break;
        head.append(chunk, static_cast<size_t>(n));
    }
    return head.substr(0, head.find("\r\n\r\n"));
}

void readUntilClosed(int client, int seconds) {
    timeval patience{seconds, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char chunk[4096];
    while (read(client, chunk, sizeof chunk) > 0) {
    }
}

}  // namespace testsupport
