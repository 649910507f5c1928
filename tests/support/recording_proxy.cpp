#include "tests/support/recording_proxy.h"

#include <stdexcept>
#include <string_view>

#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace testsupport {
namespace {

bool hasHeader(const std::string& head, std::string_view name) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("\r\n" + std::string(name) + ":") != std::string::npos;
}

constexpr std::string_view kAskForCredentials =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"recording\"\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kAccepted =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

}  // namespace

RecordingProxy::RecordingProxy() {
    listenFd_ = listenOnLoopback(&port_, 16);
    if (listenFd_ < 0) throw std::runtime_error("RecordingProxy: cannot listen on 127.0.0.1");
    server_ = std::thread([this] { serve(); });
}

// A client that keeps its connection open (libcurl keeps it for the next
// call) would hold the serving thread until its receive gives up.
RecordingProxy::~RecordingProxy() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (serving_ >= 0) shutDown(serving_);
    }
    stopAccepting(listenFd_, server_);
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
    for (int fd; (fd = acceptClient(listenFd_)) >= 0;) {
        bool serve = false;
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) serving_ = fd;
            serve = !stopping_;
        }
        if (serve) serveConnection(fd);
        {
            std::lock_guard lock(mutex_);
            serving_ = -1;
        }
        closeSocket(fd);
    }
}

// Requests without a body, one after another, until the client closes.
void RecordingProxy::serveConnection(int fd) {
    setReceiveTimeout(fd, 10);  // a client that stops halfway must not hang the test
    std::string received;
    for (;;) {
        size_t headEnd;
        while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            const long got = receiveSome(fd, chunk, sizeof chunk);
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
