#include "tests/support/hang_up_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace testsupport {
namespace {

std::string readHead(int client) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, chunk, sizeof chunk);
        if (n <= 0) break;
        head.append(chunk, static_cast<size_t>(n));
    }
    return head.substr(0, head.find("\r\n\r\n"));
}

}  // namespace

HangUpListener::HangUpListener() {
    fd_ = listenOnLoopback(&port_, 8);
    if (fd_ >= 0) acceptor_ = std::thread([this] { acceptAll(); });
}

HangUpListener::~HangUpListener() { stop(); }

std::string HangUpListener::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HangUpListener::firstHead() {
    stop();
    return firstHead_;
}

void HangUpListener::stop() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);  // wakes the accept that is waiting
    acceptor_.join();
    close(fd_);
    fd_ = -1;
}

void HangUpListener::acceptAll() {
    for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0; close(client)) {
        std::string head = readHead(client);
        if (connections_ == 0) firstHead_ = head;
        ++connections_;
    }
}

}  // namespace testsupport
