/*
 * Presents one face over two platforms: arguments owned as strings with a null-ended pointer array
 * over them, a terminal test for standard input, and Ctrl-C routed to a Host. The Host pointer
 * sits in one atomic global, stored by catchInterrupts and read by the interrupt handler, which
 * may run on another thread or between two steps of other code. The handler asks that Host to
 * abort; with no Host, or on a false answer, the platform's default action follows.
 */
#include "host/process.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "host/native_path.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdio>

#include "host/host.h"

namespace xophost {
namespace {

std::atomic<Host*> theHost{nullptr};  // lock-free: read in a signal handler

}  // namespace

#ifdef _WIN32

ProcessArguments::ProcessArguments(int argc, char** argv) {
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            texts_.push_back(utf8FromPath(std::filesystem::path(wide[i])));
        LocalFree(wide);
    } else {
        texts_.assign(argv, argv + argc);
    }
    // Pointers are taken only once texts_ is complete, since a growing vector would move its
    // strings and leave earlier pointers dangling.
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool inputIsTerminal() { return _isatty(_fileno(stdin)); }

namespace {

// Runs on a thread of its own; FALSE hands the event to the default
// handler, which ends the process.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    Host* host = theHost.load();
    return host != nullptr && host->requestAbort();
}

}  // namespace

void catchInterrupts(Host* host) {
    theHost.store(host);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void ignoreBrokenPipes() {}

#else

ProcessArguments::ProcessArguments(int argc, char** argv) : texts_(argv, argv + argc) {
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

bool inputIsTerminal() { return ::isatty(STDIN_FILENO); }

namespace {

extern "C" void onInterrupt(int) {
    Host* host = theHost.load();
    if (host != nullptr && host->requestAbort()) return;
    // SIGINT is blocked while its handler runs, so the raised signal stays pending and ends the
    // process, by the restored default action, once the handler returns.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
}

}  // namespace

void catchInterrupts(Host* host) {
    theHost.store(host);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the prompt's read goes on
    sigaction(SIGINT, &action, nullptr);
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

#endif

}  // namespace xophost
