/*
 * Listens on a Unix socket and holds each accepted connection open without reading or writing. One
 * thread polls the listener together with a pipe that carries no data: the destructor closes the
 * pipe's write end, the poll sees the hang-up and the thread returns. Only after joining it does
 * the destructor close the accepted connections and the descriptors the thread was polling. On
 * Windows the constructor throws instead.
 */
#include "tests/support/silent_bus.h"

#include <stdexcept>

#ifdef _WIN32

// No D-Bus on Windows: a test that needs a session bus does not apply there.
namespace testsupport {

SilentBus::SilentBus(const std::filesystem::path& socketPath) : path_(socketPath) {
    throw std::runtime_error("SilentBus: Windows has no D-Bus session bus");
}
SilentBus::~SilentBus() = default;
std::string SilentBus::address() const { return {}; }
void SilentBus::acceptAll() {}

}  // namespace testsupport

#else

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

SilentBus::SilentBus(const std::filesystem::path& socketPath) : path_(socketPath) {
    // bind fails on a path that already exists, so a socket file left behind must go first.
    std::filesystem::remove(path_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = path_.string();
    // Equality is refused too, because the copy below includes the terminating NUL.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("SilentBus: path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::pipe2(stopFds_, O_CLOEXEC) != 0) {
        // The destructor does not run for a constructor that throws, so the listener is closed
        // here.
        if (listenFd_ >= 0) ::close(listenFd_);
        throw std::runtime_error("SilentBus: cannot listen on " + path);
    }
    server_ = std::thread([this] { acceptAll(); });
}

SilentBus::~SilentBus() {
    ::close(stopFds_[1]);  // ends the serving thread
    server_.join();
    for (int fd : accepted_) ::close(fd);
    ::close(stopFds_[0]);
    ::close(listenFd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string SilentBus::address() const { return "unix:path=" + path_.string(); }

void SilentBus::acceptAll() {
    for (;;) {
        pollfd waits[2] = {{listenFd_, POLLIN, 0}, {stopFds_[0], POLLIN, 0}};
        // The stop pipe is checked before accepting, so a stop wins over a client that connects at
        // the same moment.
        if (::poll(waits, 2, -1) < 0 || waits[1].revents) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        accepted_.push_back(fd);
        ++connections_;
    }
}

}  // namespace testsupport

#endif  // _WIN32
