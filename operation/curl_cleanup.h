// Clean-ups of libcurl handles that touch the process's signal handlers.
// Cleaning up an easy handle that used the shared connection cache, or a
// multi handle, libcurl 7.88 sets SIGPIPE to be ignored and back,
// CURLOPT_NOSIGNAL or not (their internal handles were never told).  Two
// such clean-ups at once on different threads would each save what the
// other set and restore that, leaving the host's handler replaced for good;
// one at a time, each puts back what it found.
#pragma once

#include <curl/curl.h>

void cleanUpEasyHandle(CURL* curl);
void cleanUpMultiHandle(CURLM* multi);
