/*
 * Frees libcurl easy and multi handles under one shared mutex, so these clean-ups never overlap.
 */
#include "operation/curl_cleanup.h"

#include <mutex>

namespace {

std::mutex oneAtATime;

}  // namespace

void cleanUpEasyHandle(CURL* curl) {
    std::lock_guard lock(oneAtATime);
    curl_easy_cleanup(curl);
}

void cleanUpMultiHandle(CURLM* multi) {
    std::lock_guard lock(oneAtATime);
    curl_multi_cleanup(multi);
}
