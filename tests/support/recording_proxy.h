// An HTTP proxy on 127.0.0.1 that forwards nothing and records every
// request it receives, for tests that must show which credentials a client
// sent to it.  A request without Proxy-Authorization gets a 407 asking for
// Basic, as a real proxy would, so a client that waits to be asked (any
// method allowed) sends what it has; one with credentials gets "200 OK".
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class RecordingProxy {
public:
    RecordingProxy();  // listens on a free port and serves on a thread
    ~RecordingProxy();
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    std::string url() const;  // http://127.0.0.1:PORT

    // The request heads received so far, in order.
    std::vector<std::string> requests();
    // Whether any request carried Proxy-Authorization.
    bool sawCredentials();

private:
    void serve();
    void serveConnection(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    int serving_ = -1;  // the connection being served, under mutex_
    bool stopping_ = false;
    std::thread server_;
};

}  // namespace testsupport
