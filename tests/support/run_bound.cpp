/*
 * Runs a script on the calling thread while a second thread times it. Watch starts that thread in
 * its constructor; its destructor, reached when host.run returns or throws, sets returned_ and
 * wakes it. The watching thread waits on that flag up to the caller's bound and, after recording
 * the failure and requesting an abort, once more for kStopGrace.
 */
#include "tests/support/run_bound.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {
namespace {

// How long a run may go on after it was asked to stop.
constexpr std::chrono::seconds kStopGrace{5};

// The statements as one line, for the message.
std::string oneLine(std::string_view source) {
    std::string line;
    for (char c : source) line += c == '\n' ? std::string("; ") : std::string(1, c);
    return line;
}

class Watch {
public:
    Watch(xophost::Host& host, std::string_view source, std::chrono::seconds bound)
        : thread_([this, &host, what = oneLine(source), bound] { watch(host, what, bound); }) {}
    ~Watch() {
        {
            // The flag changes under the mutex so that the change cannot fall between the waiter's
            // check and its going to sleep, which would lose the wake-up.
            std::lock_guard lock(mutex_);
            returned_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    bool waitForReturn(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return returned_; });
    }

    void watch(xophost::Host& host, const std::string& what, std::chrono::seconds bound) {
        if (waitForReturn(bound)) return;
        ADD_FAILURE() << "the run did not return within " << bound.count() << " s: " << what;
        host.requestAbort();
        if (waitForReturn(kStopGrace)) return;
        std::fprintf(stderr, "the run did not return within %lld s, nor stop when asked: %s\n",
                     static_cast<long long>(bound.count()), what.c_str());
        // Skips destructors and exit handlers, as the caller's thread is still inside host.run.
        // With a bound of 10 s this comes about 15 s after the start.
        std::_Exit(1);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool returned_ = false;
    std::thread thread_;  // last: it uses the members above
};

}  // namespace

xophost::Outcome runWithin(xophost::Host& host, std::string_view source,
                           std::chrono::seconds bound) {
    Watch watch(host, source, bound);
    return host.run(source);
}

}  // namespace testsupport
