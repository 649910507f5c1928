#include "tests/support/signal_watch.h"

#ifdef _WIN32
#include <gtest/gtest.h>

// Windows has no SIGPIPE (a send to a closed socket fails with an error) and
// its modules bind to libcurl without a way to step in between: there is
// nothing to watch, and the tests that use the watch are skipped there.
namespace testsupport {

SigpipeWatch::SigpipeWatch() { ADD_FAILURE() << "there is no SIGPIPE on Windows"; }
SigpipeWatch::~SigpipeWatch() = default;
bool SigpipeWatch::handlerInPlace() { return false; }
void SigpipeWatch::watch() {}

}  // namespace testsupport
#else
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

// libcurl's own functions, looked up past this binary's stand-ins.
template <class F>
F real(const char* name) {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_GLOBAL);
    return reinterpret_cast<F>(library ? dlsym(library, name) : nullptr);
}

// A transfer runs while its easy handle is in a multi handle: the plug-in
// performs every transfer in a multi handle of its own.
extern "C" CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    using Add = CURLMcode (*)(CURLM*, CURL*);
    static const Add add = real<Add>("curl_multi_add_handle");
    const CURLMcode result = add ? add(multi, curl) : CURLM_INTERNAL_ERROR;
    if (result == CURLM_OK) ++testsupport::transfersRunning;
    return result;
}

extern "C" CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    using Remove = CURLMcode (*)(CURLM*, CURL*);
    static const Remove remove = real<Remove>("curl_multi_remove_handle");
    const CURLMcode result = remove ? remove(multi, curl) : CURLM_INTERNAL_ERROR;
    if (result == CURLM_OK) --testsupport::transfersRunning;
    return result;
}
#endif
