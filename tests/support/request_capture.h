// A one-request HTTP server on 127.0.0.1, for tests that must see the exact
// bytes a client sent (order of form parts, NUL bytes), which httpbin's
// decoded report hides.  It answers "200 OK" with a short body.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class RequestCapture {
public:
    // Listens on a free port and waits for one request on a thread, which it
    // answers with `answer` (bytes as sent: status line, headers and body).
    explicit RequestCapture(
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    ~RequestCapture();
    RequestCapture(const RequestCapture&) = delete;
    RequestCapture& operator=(const RequestCapture&) = delete;

    // http://127.0.0.1:PORT followed by `path`.
    std::string url(const std::string& path = "/") const;

    // The request as received: head and body.  Call after the client's
    // transfer has ended (the answer is sent only once it is all read).
    std::string request();

    // Whether any client connected; call after the client's transfer ended.
    bool connected() const;

private:
    void serveOne();

    std::string answer_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> served_{false};
    std::string request_;
    std::thread server_;
};

}  // namespace testsupport
