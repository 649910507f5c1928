/*
 * Serves one HTTP exchange on a background thread and keeps the raw bytes the client sent. The
 * constructor opens the listener and starts the thread, which accepts a connection, reads the
 * request, publishes it and sends the prepared answer. served_ is the handover: request_ is
 * written before that atomic flag is set, and the test's thread reads it only after seeing the
 * flag true. The destructor ends an accept that is still waiting.
 */
#include "tests/support/request_capture.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "tests/support/sockets.h"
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
    // The 3 covers the CRLF before the name and the colon after it: with "\r\nHost: a" found at
    // 14, the search starts at 14 + 4 + 3 = 21, the space, and the value at 22. An empty value
    // stops at its own CRLF and gives "".
    const size_t start = head.find_first_not_of(' ', at + name.size() + 3);
    return head.substr(start, head.find("\r\n", start) - start);
}

bool readMore(int fd, std::string& into) {
    char chunk[16384];
    const long got = receiveSome(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    into.append(chunk, static_cast<size_t>(got));
    return true;
}

// Reads one request: the head, then a body of Content-Length bytes or a
// chunked body up to its last chunk.
std::string readRequest(int fd) {
    std::string request;
    size_t headEnd;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(fd, request)) return request;
    }
    // Two bytes past headEnd keep the last header's CRLF, which headerValue needs to find where
    // that value ends.
    const std::string head = request.substr(0, headEnd + 2);
    if (lowercase(headerValue(head, "Expect")) == "100-continue") {
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    const size_t bodyStart = headEnd + 4;
    if (lowercase(headerValue(head, "Transfer-Encoding")) == "chunked") {
        // Starting two bytes before the body takes in the CRLF that ends the head, so an empty
        // chunked body, just "0\r\n\r\n", is matched too.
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
    stopAccepting(listenFd_, server_);  // also when no client came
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
    return connectionWaiting(listenFd_);
}

void RequestCapture::serveOne() {
    const int fd = acceptClient(listenFd_);
    if (fd < 0) return;
    setReceiveTimeout(fd, 30);  // a client that stops halfway must not hang the run
    request_ = readRequest(fd);
    // Set before the answer goes out, so a client whose transfer ended with that answer finds
    // request() ready.
    served_ = true;
    sendAll(fd, answer_);
    closeSocket(fd);
}

}  // namespace testsupport
