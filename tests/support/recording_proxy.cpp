#include "tests/support/recording_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "tests/support/support.h"

namespace testsupport {
namespace {

bool hasHeader(const std::string& head, std::string_view name) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("\r\n" + std::string(name) + ":") != std::string::npos;
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

constexpr std::string_view kAskForCredentials =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"recording\"\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kAccepted =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

}  // namespace

RecordingProxy::RecordingProxy() {
    listenFd_ = listenOnLoopback(&port_, 16);
    if (listenFd_ < 0 || ::pipe2(stopFds_, O_CLOEXEC) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        throw std::runtime_error("RecordingProxy: cannot listen on 127.0.0.1");
    }
    server_ = std::thread([this] { serve(); });
}

RecordingProxy::~RecordingProxy() {
    ::close(stopFds_[1]);  // ends the serving thread
    server_.join();
    ::close(stopFds_[0]);
    ::close(listenFd_);
}

std::string RecordingProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RecordingProxy::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RecordingProxy::sawCredentials() {
    for (const std::string& head : requests())
        if (hasHeader(head, "proxy-authorization")) return true;
    return false;
}

// One connection at a time is all a single test call needs.
void RecordingProxy::serve() {
    for (;;) {
        pollfd waits[2] = {{listenFd_, POLLIN, 0}, {stopFds_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || waits[1].revents) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serveConnection(fd);
        ::close(fd);
    }
}

// Requests without a body, one after another, until the client closes.
void RecordingProxy::serveConnection(int fd) {
    timeval limit{10, 0};  // a client that stops halfway must not hang the test
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string received;
    for (;;) {
        size_t headEnd;
        while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return;
            received.append(chunk, static_cast<size_t>(got));
        }
        const std::string head = received.substr(0, headEnd + 2);
        received.erase(0, headEnd + 4);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
        }
        if (hasHeader(head, "proxy-authorization")) {
            sendAll(fd, kAccepted);
            return;
        }
        sendAll(fd, kAskForCredentials);
    }
}

}  // namespace testsupport
