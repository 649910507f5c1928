// A D-Bus session bus that accepts connections and never answers, as a
// stalled bus daemon does: a client that connects waits until it gives up.
// It counts the connections, so a test can see how often a client asked.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class SilentBus {
public:
    explicit SilentBus(const std::filesystem::path& socketPath);
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    std::string address() const;  // for DBUS_SESSION_BUS_ADDRESS
    int connections() const { return connections_; }

private:
    void acceptAll();

    std::filesystem::path path_;
    int listenFd_ = -1;
    int stopFds_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::vector<int> accepted_;  // held open, never read: only the serving thread touches it
    std::thread server_;
};

}  // namespace testsupport
