#include "operation/transfer_watch.h"

#include <algorithm>
#include <cstdio>

#include "operation/curl_options.h"
#include "xopsupport/xop_support.h"

namespace {

using Clock = TransferWatch::Clock;
using std::chrono::milliseconds;

// The host's abort flag is asked at most this often, and the transfer loop
// never sleeps longer while the host can ask; without that service it
// wakes only for the deadline, and at the longest wait.  Progress is
// reported at most ten times a second, as data moves (libcurl calls back on
// every chunk), so a silent server needs no wake for it.
constexpr milliseconds kAbortInterval{200};
constexpr milliseconds kLongestWait{1000};
constexpr milliseconds kReportInterval{100};
// libcurl starts its clock for CURLOPT_TIMEOUT a little before the watch
// does and rounds its timers, so its timeout may come this much earlier.
constexpr milliseconds kClockSlack{100};

// The deadline has passed, or the user asked to abort (asked at most every
// kAbortInterval); says which in the watch.
bool mustStop(TransferWatch& watch, Clock::time_point now) {
    if (watch.limitSeconds > 0 && now >= watch.deadline) {
        watch.timedOut = true;
        return true;
    }
    if (now >= watch.nextAbortQuestion) {
        watch.nextAbortQuestion = now + kAbortInterval;
        if ((watch.abortCode = AbortRequested()) != 0) return true;
    }
    return false;
}

// Called by libcurl on every chunk and whenever the loop wakes: a clock
// read and a few comparisons, no allocation.  Non-zero ends the transfer.
int onProgress(void* data, curl_off_t receiveTotal, curl_off_t received, curl_off_t sendTotal,
               curl_off_t sent) noexcept {
    auto& watch = *static_cast<TransferWatch*>(data);
    const Clock::time_point now = Clock::now();
    if (mustStop(watch, now)) return 1;
    if (now >= watch.nextReport) {
        watch.nextReport = now + kReportInterval;
        ReportProgress(received, receiveTotal, sent, sendTotal);
    }
    return 0;
}

void start(TransferWatch& watch) {
    const Clock::time_point now = Clock::now();
    if (!watch.startedEarly) watch.deadline = now + std::chrono::seconds(watch.limitSeconds);
    watch.nextAbortQuestion = now;
    watch.nextReport = now + kReportInterval;
    watch.hostAborts = HostHasAbortService();
}

CURLcode easyCode(CURLMcode code) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

// How long the loop may sleep before the callback must look again: until
// the abort question is due, or the deadline, whichever comes first.
int waitMilliseconds(const TransferWatch& watch) {
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = now + (watch.hostAborts ? kAbortInterval : kLongestWait);
    if (watch.limitSeconds > 0) wake = std::min(wake, watch.deadline);
    const auto wait = std::chrono::ceil<milliseconds>(wake - now).count();
    return static_cast<int>(std::max<decltype(wait)>(wait, 0));
}

// What curl_easy_perform does, with a wait between rounds that the watch
// bounds: curl_multi_poll returns earlier for libcurl's own timers.
CURLcode runUntilDone(CURLM* multi, const TransferWatch& watch) {
    int running = 1;
    while (running) {
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code == CURLM_OK && running)
            code = curl_multi_poll(multi, nullptr, 0, waitMilliseconds(watch), nullptr);
        if (code != CURLM_OK) return easyCode(code);
    }
    int queued = 0;
    const CURLMsg* message = curl_multi_info_read(multi, &queued);
    return message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
}

}  // namespace

void startWatchEarly(TransferWatch& watch, long limitSeconds) {
    const Clock::time_point now = Clock::now();
    watch.limitSeconds = limitSeconds;
    watch.deadline = now + std::chrono::seconds(limitSeconds);
    watch.nextAbortQuestion = now;
    watch.startedEarly = true;
}

bool watchSaysStop(TransferWatch& watch) { return mustStop(watch, Clock::now()); }

int watchStep(CURL* curl, TransferWatch& watch, long limitSeconds) {
    watch.limitSeconds = limitSeconds;
    if (int code = setOption(curl, CURLOPT_XFERINFOFUNCTION, onProgress)) return code;
    if (int code = setOption(curl, CURLOPT_XFERINFODATA, &watch)) return code;
    return setOption(curl, CURLOPT_NOPROGRESS, 0L);
}

CURLcode performWatched(CURL* curl, TransferWatch& watch, CURLM* multi) {
    start(watch);
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    const CURLcode result = runUntilDone(multi, watch);
    curl_multi_remove_handle(multi, curl);
    return result;
}

bool explainWatchedFailure(const TransferWatch& watch, CURLcode result, char* text) {
    if (watch.abortCode != 0) {
        std::snprintf(text, CURL_ERROR_SIZE, "The transfer was aborted by the user");
        return true;
    }
    const bool limitPassed = watch.limitSeconds > 0 && Clock::now() + kClockSlack >= watch.deadline;
    if (!watch.timedOut && !(result == CURLE_OPERATION_TIMEDOUT && limitPassed)) return false;
    std::snprintf(text, CURL_ERROR_SIZE,
                  "Operation timed out: the time limit of %ld second%s given with /TIME ran out",
                  watch.limitSeconds, watch.limitSeconds == 1 ? "" : "s");
    return true;
}
