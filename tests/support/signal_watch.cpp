#include "tests/support/signal_watch.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csignal>

namespace testsupport {
namespace {

std::atomic<int> transfersRunning{0};
struct sigaction previousHandler {};

void watchHandler(int) {}

bool installed(void (*handler)(int)) {
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler == handler;
}

}  // namespace

SigpipeWatch::SigpipeWatch() {
    struct sigaction mine {};
    mine.sa_handler = watchHandler;
    sigemptyset(&mine.sa_mask);
    if (sigaction(SIGPIPE, &mine, &previousHandler) != 0) ADD_FAILURE() << "cannot set SIGPIPE";
    watcher_ = std::thread([this] { watch(); });
}

SigpipeWatch::~SigpipeWatch() {
    done_ = true;
    watcher_.join();
    sigaction(SIGPIPE, &previousHandler, nullptr);
}

bool SigpipeWatch::handlerInPlace() { return installed(watchHandler); }

void SigpipeWatch::watch() {
    while (!done_) {
        if (transfersRunning == 0) {
            std::this_thread::yield();
            continue;
        }
        const bool changed = !installed(watchHandler);
        if (transfersRunning == 0) continue;  // it may have ended in between
        ++looks_;
        if (changed) ++changes_;
    }
}

}  // namespace testsupport

// libcurl's own curl_easy_perform, counted while it runs.
extern "C" CURLcode curl_easy_perform(CURL* curl) {
    using Perform = CURLcode (*)(CURL*);
    static const auto real = [] {
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_GLOBAL);
        return reinterpret_cast<Perform>(library ? dlsym(library, "curl_easy_perform") : nullptr);
    }();
    ++testsupport::transfersRunning;
    const CURLcode result = real ? real(curl) : CURLE_FAILED_INIT;
    --testsupport::transfersRunning;
    return result;
}
