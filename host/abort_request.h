// The user's request to stop what runs (Ctrl-C in xophost).  Raised from any
// thread or a signal handler, asked by the running operation through the
// service table and by the interpreter between statements.  A lock-free
// atomic and nothing else, so that raising it is safe in a signal handler.
#pragma once

#include <atomic>

namespace xophost {

class AbortRequest {
public:
    // False when an earlier request still waits and nothing has asked about
    // it since: the caller may then end the process instead.
    bool raise() noexcept {
        int expected = kNone;
        if (state_.compare_exchange_strong(expected, kWaiting)) return true;
        return expected == kSeen && state_.compare_exchange_strong(expected, kWaiting);
    }
    // Whether a request stands; it counts as seen from now on.  Every
    // statement and every running operation asks, on every thread: without a
    // waiting request this only reads, so the threads never take the
    // flag's cache line from one another.
    bool ask() noexcept {
        const int now = state_.load();
        if (now != kWaiting) return now == kSeen;
        int expected = kWaiting;
        if (state_.compare_exchange_strong(expected, kSeen)) return true;
        return expected == kSeen;
    }
    void clear() noexcept { state_.store(kNone); }

private:
    enum : int { kNone, kWaiting, kSeen };
    std::atomic<int> state_{kNone};
    static_assert(std::atomic<int>::is_always_lock_free);
};

}  // namespace xophost
