// The watch over one transfer: libcurl's progress callback ends it when the
// /TIME deadline has passed or the user asked the host to abort, and hands
// the host the progress.  The deadline is the plug-in's own, on the
// monotonic clock, so it holds for every protocol, also those (file://)
// where libcurl does not look at its own time limit.
#pragma once

#include <curl/curl.h>

#include <chrono>

struct TransferWatch {
    using Clock = std::chrono::steady_clock;
    long limitSeconds = 0;  // 0: no limit
    Clock::time_point deadline;
    Clock::time_point nextAbortQuestion;
    Clock::time_point nextReport;
    int abortCode = 0;        // the host's code, once the user asked to abort
    bool hostAborts = false;  // the host has the abort service
    bool timedOut = false;
    bool startedEarly = false;  // the deadline runs from a step before the transfer
};

// Starts the deadline before the transfer, for a step that may wait (proxy
// discovery): the call's /TIME then covers that step and the transfer.
void startWatchEarly(TransferWatch& watch, long limitSeconds);
// For such a step, asked at least every 50 ms while it waits: true when the
// deadline has passed or the user asked to abort (timedOut or abortCode says
// which).
bool watchSaysStop(TransferWatch& watch);

// Installs the progress callback; limitSeconds above 0 sets the deadline.
int watchStep(CURL* curl, TransferWatch& watch, long limitSeconds);

// Performs the transfer under the watch in `multi` (null: out of memory),
// waking often enough that the callback notices the user's abort request
// within a fifth of a second, and the deadline when it comes; a host
// without the abort service gives no reason to wake more than once a
// second.
CURLcode performWatched(CURL* curl, TransferWatch& watch, CURLM* multi);

// After a failed transfer: writes into `text` (CURL_ERROR_SIZE bytes) the
// abort's text, or for a time limit that ran out the same text whichever
// protocol ran and whichever clock noticed; false when neither was the cause.
bool explainWatchedFailure(const TransferWatch& watch, CURLcode result, char* text);
