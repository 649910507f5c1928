// What libcurl does to the process's SIGPIPE handler.  Calls may overlap on
// several threads, so libcurl is told not to use signals; told otherwise, it
// sets SIGPIPE to be ignored for the length of each transfer.
//
// The test binary defines and exports curl_multi_add_handle and
// curl_multi_remove_handle (see tests/CMakeLists.txt), so a plug-in loaded
// into it, which performs each transfer in a multi handle of its own, adds
// and removes its handle through here; that is how the watch knows when a
// transfer runs.
#pragma once

#include <atomic>
#include <thread>

namespace testsupport {

// Installs a SIGPIPE handler of its own and, from another thread, looks at
// the handler again and again until it goes; then puts back the previous one.
class SigpipeWatch {
public:
    SigpipeWatch();
    ~SigpipeWatch();
    SigpipeWatch(const SigpipeWatch&) = delete;
    SigpipeWatch& operator=(const SigpipeWatch&) = delete;

    // Looks taken while a transfer ran, and how many of them found another
    // handler than the watch's.
    long looksDuringTransfers() const { return looks_; }
    long changesDuringTransfers() const { return changes_; }
    // Whether the watch's handler is the one installed now.
    static bool handlerInPlace();

private:
    void watch();

    std::atomic<bool> done_{false};
    std::atomic<long> looks_{0}, changes_{0};
    std::thread watcher_;
};

}  // namespace testsupport
