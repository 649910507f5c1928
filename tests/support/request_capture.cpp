#include "tests/support/request_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tests/support/support.h"

namespace testsupport {
namespace {

std::string lowercase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The value of a header in a request head, or "" when it is absent.
std::string headerValue(const std::string& head, const std::string& name) {
    const std::string lower = lowercase(head);
    const size_t at = lower.find("\r\n" + lowercase(name) + ":");
    if (at == std::string::npos) return "";
    const size_t start = head.find_first_not_of(' ', at + name.size() + 3);
    return head.substr(start, head.find("\r\n", start) - start);
}

bool readMore(int fd, std::string& into) {
    char chunk[16384];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    into.append(chunk, static_cast<size_t>(got));
    return true;
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

// Reads one request: the head, then a body of Content-Length bytes or a
// chunked body up to its last chunk.
std::string readRequest(int fd) {
    std::string request;
    size_t headEnd;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(fd, request)) return request;
    }
    const std::string head = request.substr(0, headEnd + 2);
    if (lowercase(headerValue(head, "Expect")) == "100-continue") {
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    const size_t bodyStart = headEnd + 4;
    if (lowercase(headerValue(head, "Transfer-Encoding")) == "chunked") {
        while (request.find("\r\n0\r\n\r\n", bodyStart - 2) == std::string::npos) {
            if (!readMore(fd, request)) break;
        }
        return request;
    }
    const std::string length = headerValue(head, "Content-Length");
    const size_t bodySize = length.empty() ? 0 : std::stoull(length);
    while (request.size() < bodyStart + bodySize) {
        if (!readMore(fd, request)) break;
    }
    return request;
}

}  // namespace

RequestCapture::RequestCapture(std::string answer) : answer_(std::move(answer)) {
    listenFd_ = listenOnLoopback(&port_, 4);
    if (listenFd_ < 0) throw std::runtime_error("RequestCapture: cannot listen on 127.0.0.1");
    server_ = std::thread([this] { serveOne(); });
}

RequestCapture::~RequestCapture() {
    ::shutdown(listenFd_, SHUT_RDWR);  // wakes an accept that no client will end
    if (server_.joinable()) server_.join();
    ::close(listenFd_);
}

std::string RequestCapture::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RequestCapture::request() {
    if (server_.joinable() && served_) server_.join();
    return served_ ? request_ : std::string();
}

bool RequestCapture::connected() const {
    if (served_) return true;
    pollfd waiting{listenFd_, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

void RequestCapture::serveOne() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A client that stops halfway must not hang the test run.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    request_ = readRequest(fd);
    served_ = true;
    sendAll(fd, answer_);
    ::close(fd);
}

}  // namespace testsupport
