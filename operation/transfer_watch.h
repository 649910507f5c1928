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
    int abortCode = 0;  // the host's code, once the user asked to abort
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

// Performs the transfer under the watch, waking at least every 50 ms so
// that the callback runs that often even while nothing arrives.  As with
// curl_easy_perform, the handle's connection cache keeps maxConnections
// (0: libcurl's default).
CURLcode performWatched(CURL* curl, TransferWatch& watch, long maxConnections);

// After a failed transfer: writes into `text` (CURL_ERROR_SIZE bytes) the
// abort's text, or for a time limit that ran out the same text whichever
// protocol ran and whichever clock noticed; false when neither was the cause.
bool explainWatchedFailure(const TransferWatch& watch, CURLcode result, char* text);

// Clean-ups of libcurl handles that touch the process's signal handlers.
// Cleaning up an easy handle that used the shared connection cache, or a
// multi handle, libcurl 7.88 sets SIGPIPE to be ignored and back,
// CURLOPT_NOSIGNAL or not (their internal handles were never told).  Two
// such clean-ups at once on different threads would each save what the
// other set and restore that, leaving the host's handler replaced for good;
// one at a time, each puts back what it found.
void cleanUpEasyHandle(CURL* curl);
void cleanUpMultiHandle(CURLM* multi);
