#include "tests/support/sockets.h"

#ifdef _WIN32
#else
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32
int streamSocket() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return -1;
    const SOCKET fd = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return fd == INVALID_SOCKET ? -1 : static_cast<int>(fd);
}

void closeSocket(int fd) { closesocket(static_cast<SOCKET>(fd)); }

int acceptClient(int listener) {
    const SOCKET fd = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (fd == INVALID_SOCKET) return -1;
    SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(fd);
}

// Closing a listening socket wakes the accept waiting on it.
void stopAccepting(int listener, std::thread& acceptor) {
    closeSocket(listener);
    if (acceptor.joinable()) acceptor.join();
}

bool connectionWaiting(int listener) {
    WSAPOLLFD waiting{static_cast<SOCKET>(listener), POLLRDNORM, 0};
    return WSAPoll(&waiting, 1, 0) > 0 && (waiting.revents & POLLRDNORM) != 0;
}

long receiveSome(int fd, char* buffer, size_t size) {
    return recv(static_cast<SOCKET>(fd), buffer, static_cast<int>(size), 0);
}

long sendSome(int fd, const char* bytes, size_t size) {
    return send(static_cast<SOCKET>(fd), bytes, static_cast<int>(size), 0);
}

void setReceiveTimeout(int fd, int seconds) {
    const DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
    setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}
#else
int streamSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void closeSocket(int fd) { close(fd); }

int acceptClient(int listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

// Shutting a listening socket down wakes the accept waiting on it; closing
// it would not.
void stopAccepting(int listener, std::thread& acceptor) {
    shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    close(listener);
}

bool connectionWaiting(int listener) {
    pollfd waiting{listener, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

long receiveSome(int fd, char* buffer, size_t size) { return recv(fd, buffer, size, 0); }

long sendSome(int fd, const char* bytes, size_t size) {
    return send(fd, bytes, size, MSG_NOSIGNAL);
}

void setReceiveTimeout(int fd, int seconds) {
    timeval patience{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
}
#endif

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const long sent = sendSome(fd, bytes.data(), bytes.size());
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

}  // namespace testsupport
