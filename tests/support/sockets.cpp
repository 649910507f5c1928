/*
 * Gives the tests one set of blocking socket calls over Winsock and POSIX. Each system has its own
 * branch, while connectToLoopback and sendAll at the end are built on those calls and shared.
 * Descriptors travel as int, with -1 for failure, so the Windows branch casts to SOCKET and back
 * at each call. On Windows, streamSocket also starts Winsock, so a process makes its first socket
 * through it before using the other calls.
 */
#include "tests/support/sockets.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>

namespace testsupport {
namespace {
#ifdef _WIN32
using NativeSocket = SOCKET;

bool winsockStarted() {
    // A function-local static is initialised once even when threads race, so WSAStartup runs a
    // single time and later calls reuse its result.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
#else
using NativeSocket = int;
#endif
}  // namespace

#ifdef _WIN32
int streamSocket() {
    if (!winsockStarted()) return -1;
    // The overlapped flag matters for the timeout that setReceiveTimeout sets, which Winsock
    // honours only on such sockets.
    const SOCKET fd = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return fd == INVALID_SOCKET ? -1 : static_cast<int>(fd);
}

void closeSocket(int fd) { closesocket(static_cast<SOCKET>(fd)); }

// A receive already waiting is not woken by the shutdown there: it is
// cancelled as well.
void shutDown(int fd) {
    shutdown(static_cast<SOCKET>(fd), SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(fd)), nullptr);
}

int acceptClient(int listener) {
    const SOCKET fd = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (fd == INVALID_SOCKET) return -1;
    // accept takes no flag against inheritance here, so it is cleared on the new handle
    // afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    return static_cast<int>(fd);
}

// Closing a listening socket wakes the accept waiting on it.
void stopAccepting(int listener, std::thread& acceptor) {
    // The close has to come before the join: the acceptor would otherwise stay in accept and the
    // join would not return.
    closeSocket(listener);
    if (acceptor.joinable()) acceptor.join();
}

bool connectionWaiting(int listener) {
    WSAPOLLFD waiting{static_cast<SOCKET>(listener), POLLRDNORM, 0};
    // A timeout of 0 makes this a look at the present state, not a wait.
    return WSAPoll(&waiting, 1, 0) > 0 && (waiting.revents & POLLRDNORM) != 0;
}

long receiveSome(int fd, char* buffer, size_t size) {
    return recv(static_cast<SOCKET>(fd), buffer, static_cast<int>(size), 0);
}

long sendSome(int fd, const char* bytes, size_t size) {
    return send(static_cast<SOCKET>(fd), bytes, static_cast<int>(size), 0);
}

// Socket handles are small multiples of four: asking each such value for a
// socket option tells the sockets from the rest.
int openSocketCount() {
    if (!winsockStarted()) return -1;
    int sockets = 0;
    // Tries 4, 8 and so on up to 65532; getsockopt fails for a value that is no socket, so those
    // are not counted.
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        int type = 0;
        int length = sizeof type;
        if (getsockopt(static_cast<SOCKET>(value), SOL_SOCKET, SO_TYPE,
                       reinterpret_cast<char*>(&type), &length) == 0)
            ++sockets;
    }
    return sockets;
}

void setReceiveTimeout(int fd, int seconds) {
    // Winsock takes this timeout as a count of milliseconds, 30 s being 30000, where POSIX takes a
    // timeval.
    const DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
    setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_RCVTIMEO,
               reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}
#else
int streamSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

void closeSocket(int fd) { close(fd); }

void shutDown(int fd) { shutdown(fd, SHUT_RDWR); }

int acceptClient(int listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

// Shutting a listening socket down wakes the accept waiting on it; closing
// it would not.
void stopAccepting(int listener, std::thread& acceptor) {
    shutdown(listener, SHUT_RDWR);
    // The thread may have been joined already, as RequestCapture::request() does, and joining
    // twice would throw.
    if (acceptor.joinable()) acceptor.join();
    // Closed only after the join, so the descriptor's number cannot be reused while the acceptor
    // may still pass it to accept.
    close(listener);
}

bool connectionWaiting(int listener) {
    pollfd waiting{listener, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}

long receiveSome(int fd, char* buffer, size_t size) { return recv(fd, buffer, size, 0); }

long sendSome(int fd, const char* bytes, size_t size) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
    // default ends the process; with it the call returns -1.
    return send(fd, bytes, size, MSG_NOSIGNAL);
}

int openSocketCount() {
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;  // the iterator's own descriptor is gone by now
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        // In /proc/self/fd a socket's link reads "socket:[inode]", so the prefix tells it from
        // files and pipes.
        if (!error && target.string().starts_with("socket:")) ++sockets;
    }
    return sockets;
}

void setReceiveTimeout(int fd, int seconds) {
    timeval patience{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
}
#endif

int connectToLoopback(int port) {
    const int fd = streamSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(static_cast<NativeSocket>(fd), reinterpret_cast<sockaddr*>(&address),
                           sizeof address) == 0)
        return fd;
    // A refused connection still leaves a socket open, which would otherwise leak and raise
    // openSocketCount().
    if (fd >= 0) closeSocket(fd);
    return -1;
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const long sent = sendSome(fd, bytes.data(), bytes.size());
        // The caller is not told that the send ended early. After a partial send the loop goes on
        // with the rest: if 4 of 10 bytes went out, the next call gets the last 6.
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

}  // namespace testsupport
