#include "operation/transfer_watch.h"

#include <cstdio>
#include <mutex>

#include "operation/curl_options.h"
#include "xopsupport/xop_support.h"

namespace {

using Clock = TransferWatch::Clock;
using std::chrono::milliseconds;

// The host's abort flag is asked at most this often, progress reported at
// most ten times a second, and the transfer loop never sleeps longer.
constexpr milliseconds kAbortInterval{50};
constexpr milliseconds kReportInterval{100};
constexpr int kWakeMilliseconds = 50;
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
}

CURLcode easyCode(CURLMcode code) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

// What curl_easy_perform does, with a shorter wait between rounds.
CURLcode runUntilDone(CURLM* multi) {
    int running = 1;
    while (running) {
        CURLMcode code = curl_multi_perform(multi, &running);
        if (code == CURLM_OK && running)
            code = curl_multi_poll(multi, nullptr, 0, kWakeMilliseconds, nullptr);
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

CURLcode performWatched(CURL* curl, TransferWatch& watch, long maxConnections) {
    start(watch);
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    if (maxConnections > 0) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, maxConnections);
    CURLcode result = CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) == CURLM_OK) {
        result = runUntilDone(multi);
        curl_multi_remove_handle(multi, curl);
    }
    cleanUpMultiHandle(multi);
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

namespace {

std::mutex oneAtATime;  // for the handle clean-ups

}  // namespace

void cleanUpEasyHandle(CURL* curl) {
    std::lock_guard lock(oneAtATime);
    curl_easy_cleanup(curl);
}

void cleanUpMultiHandle(CURLM* multi) {
    std::lock_guard lock(oneAtATime);
    curl_multi_cleanup(multi);
}
