// Proxy discovery for /PROX without a value, the platform's way.  Either
// way the answer is one proxy URL, or "" for a direct connection.
//
// Linux and macOS: libproxy (the environment, the desktop's settings, PAC
// and WPAD), run by the program proxy-discovery beside the module
// (discovery/main.cpp), one process per discovering call.  A PAC file is
// outside input: one that loops for ever, a server that never answers or
// trickles, or an answer of hundreds of megabytes must not hold the host,
// so the call waits for the program only as long as its /TIME and the
// user allow, and then ends it.  JavaScriptCore, which runs the file, keeps
// its threads and signal handlers in that process too.
//
// Windows: WinHTTP (the user's Internet settings: their PAC file or WPAD,
// else the fixed proxy and its bypass list).  Scripts are run one call at a
// time: Wine's WinHTTP keeps the script it runs in one place for the whole
// process, so that calls at the same time fail each other's runs.
#include "operation/proxy/proxy_discovery.h"

#include <new>
#include <string>

#include "xopsupport/xop_support.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <mutex>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "operation/text.h"
#include "xopsupport/native_file.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "xopsupport/native_file.h"

extern char** environ;
#endif

#ifdef _WIN32

namespace {

// What WinHTTP hands out is freed with GlobalFree.
struct GlobalText {
    wchar_t* text = nullptr;
    ~GlobalText() {
        if (text) GlobalFree(text);
    }
    std::wstring value() const { return text ? std::wstring(text) : std::wstring(); }
};

struct Session {
    HINTERNET handle;
    ~Session() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

// Splits a WinHTTP list at ';' and white space, dropping empty items.
std::vector<std::wstring> listItems(const std::wstring& list) {
    std::vector<std::wstring> items;
    std::wstring item;
    for (wchar_t c : list + L";") {
        if (c == L';' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

// A bypass pattern: "<local>" for host names without a dot, else a name
// where '*' stands for any run of characters.
bool bypassed(const std::wstring& bypassList, const std::wstring& host) {
    for (const std::wstring& pattern : listItems(lowerCase(bypassList))) {
        if (pattern == L"<local>" ? host.find(L'.') == std::wstring::npos
                                  : wildcardMatch<wchar_t>(host, pattern, false))
            return true;
    }
    return false;
}

// From "host:port" or "http=host:port;https=host:port;socks=host:port", the
// proxy for `scheme`: its own entry, else one for every scheme, else SOCKS.
std::string proxyForScheme(const std::wstring& list, const std::wstring& scheme) {
    std::wstring general, socks;
    for (const std::wstring& item : listItems(list)) {
        const size_t equals = item.find(L'=');
        if (equals == std::wstring::npos) {
            if (general.empty()) general = item;
            continue;
        }
        const std::wstring key = lowerCase(std::wstring_view(item).substr(0, equals));
        const std::wstring value = item.substr(equals + 1);
        if (key == scheme && !value.empty()) return utf8FromWide(L"http://" + value);
        if (key == L"socks" && socks.empty()) socks = value;
    }
    if (!general.empty())
        return utf8FromWide(general.find(L"://") == std::wstring::npos ? L"http://" + general
                                                                       : general);
    return socks.empty() ? std::string() : utf8FromWide(L"socks4://" + socks);
}

// The URL's scheme and host in lower case; false for a URL that has none.
bool schemeAndHost(const std::string& url, std::wstring& scheme, std::wstring& host) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) throw std::bad_alloc();
    char* schemePart = nullptr;
    char* hostPart = nullptr;
    const bool ok =
        curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &schemePart, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &hostPart, 0) == CURLUE_OK;
    if (ok) {
        scheme = lowerCase(wideFromUtf8(schemePart));
        host = lowerCase(wideFromUtf8(hostPart));
    }
    curl_free(schemePart);
    curl_free(hostPart);
    curl_url_cleanup(parsed);
    return ok;
}

// Runs the PAC file that the settings name, or the one WPAD finds; true
// with `list` the proxies it gave (empty: direct) when one could be run.
bool proxyFromScript(const std::wstring& url, const wchar_t* scriptUrl, bool autoDetect,
                     std::wstring& list) {
    Session session{WinHttpOpen(L"netfetch", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.handle) return false;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (scriptUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl;
    }
    if (autoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    WINHTTP_PROXY_INFO info{};
    static std::mutex scriptMutex;
    {
        std::lock_guard lock(scriptMutex);
        if (!WinHttpGetProxyForUrl(session.handle, url.c_str(), &options, &info)) return false;
    }
    GlobalText proxy{info.lpszProxy}, bypass{info.lpszProxyBypass};
    list = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? proxy.value() : std::wstring();
    return true;
}

}  // namespace

int getProxy(const std::string& url, TransferWatch&, std::string& proxy,
             DiscoveryFailure& failure) {
    proxy.clear();
    failure = {};
    try {
        std::wstring scheme, host;
        if (!schemeAndHost(url, scheme, host)) return 0;  // libcurl reports the URL's fault
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
        const bool haveSettings = WinHttpGetIEProxyConfigForCurrentUser(&settings);
        GlobalText scriptUrl{settings.lpszAutoConfigUrl}, list{settings.lpszProxy},
            bypassList{settings.lpszProxyBypass};
        const bool autoDetect = !haveSettings || settings.fAutoDetect;
        std::wstring found;
        if ((autoDetect || scriptUrl.text) &&
            proxyFromScript(wideFromUtf8(url), scriptUrl.text, autoDetect, found)) {
            proxy = proxyForScheme(found, scheme);
        } else if (list.text && !bypassed(bypassList.value(), host)) {
            proxy = proxyForScheme(list.value(), scheme);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        proxy.clear();
        return NOMEM;
    }
}

#else

namespace {

constexpr const char* kProgram = "proxy-discovery";
// The status byte that starts the program's answer (discovery/main.cpp).
constexpr char kFound = '0';
constexpr char kNoFactory = '3';
constexpr char kRefused = '4';
// What a pipe's buffer always takes (a page at the least, 64 KiB on Linux).
constexpr size_t kMaxUrl = 32 * 1024;
// A proxy URL is short; an answer longer than this is no answer.
constexpr size_t kMaxAnswer = 64 * 1024;
constexpr int kWakeMilliseconds = 50;

// The program started for one URL: its process and the pipe of its output.
class Discoverer {
public:
    Discoverer() = default;
    Discoverer(const Discoverer&) = delete;
    Discoverer& operator=(const Discoverer&) = delete;
    ~Discoverer() { stop(); }

    // 0, or the errno of the failed start.
    int start(const std::string& program, const std::string& url) {
        int fds[2];
        const int input = urlInput(url);
        if (input < 0) return errno;
        if (pipe2(fds, O_CLOEXEC) != 0) {
            const int error = errno;
            close(input);
            return error;
        }
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // Standard input holds the URL, standard output is the pipe, standard
        // error nothing of the host's; the signals the host ignores or blocks
        // are the program's to have.
        posix_spawn_file_actions_adddup2(&actions, input, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int failed =
            posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(input);
        close(fds[1]);
        if (failed != 0) {
            pid_ = -1;
            close(fds[0]);
            return failed;
        }
        output_ = fds[0];
        return 0;
    }

    // Reads what the program writes until it has exited; false, with the
    // program ended, when the watch says stop or it writes too much.
    bool collect(TransferWatch& watch, std::string& answer, bool& tooLong) {
        while (pid_ > 0) {
            if (output_ >= 0) {
                pollfd ready{output_, POLLIN, 0};
                if (poll(&ready, 1, kWakeMilliseconds) > 0) readSome(answer);
            } else if (const pid_t ended = waitpid(pid_, nullptr, WNOHANG);
                       ended == pid_ || (ended < 0 && errno == ECHILD)) {
                pid_ = -1;  // reaped here, or by the host for us
                break;
            } else {
                poll(nullptr, 0, 10);
            }
            tooLong = answer.size() > kMaxAnswer;
            if (tooLong || watchSaysStop(watch)) {
                stop();
                return false;
            }
        }
        return true;
    }

private:
    // A pipe's reading end that holds the whole URL.  The URL goes this way,
    // not as an argument, which every user of the machine could read (its
    // login, a token in its query).  It fits the pipe's buffer, so writing
    // it never waits.
    static int urlInput(const std::string& url) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        const bool written = write(fds[1], url.data(), url.size()) == ssize_t(url.size());
        close(fds[1]);
        if (written && fcntl(fds[0], F_SETFL, 0) == 0) return fds[0];
        close(fds[0]);
        errno = E2BIG;
        return -1;
    }

    void readSome(std::string& answer) {
        char chunk[4096];
        const ssize_t got = read(output_, chunk, sizeof chunk);
        if (got > 0) {
            answer.append(chunk, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            close(output_);
            output_ = -1;
        }
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        if (output_ >= 0) close(output_);
        output_ = -1;
    }

    pid_t pid_ = -1;
    int output_ = -1;
};

}  // namespace

int getProxy(const std::string& url, TransferWatch& watch, std::string& proxy,
             DiscoveryFailure& failure) {
    proxy.clear();
    failure = {};
    try {
        if (url.size() > kMaxUrl) {
            failure = {CURLE_COULDNT_RESOLVE_PROXY,
                       "Proxy discovery failed: the URL is longer than 32 KiB"};
            return 0;
        }
        std::string program;
        if (!bundleProgramPath(kProgram, program)) return 1;
        Discoverer discoverer;
        if (const int error = discoverer.start(program, url)) {
            failure = {CURLE_COULDNT_RESOLVE_PROXY,
                       "Proxy discovery failed: " + program +
                           " could not be started: " + std::strerror(error)};
            return 0;
        }
        std::string answer;
        bool tooLong = false;
        if (!discoverer.collect(watch, answer, tooLong)) {
            if (tooLong)
                failure = {CURLE_COULDNT_RESOLVE_PROXY,
                           "Proxy discovery failed: its answer is longer than 64 KiB"};
            else if (watch.abortCode != 0)
                failure.result = CURLE_ABORTED_BY_CALLBACK;
            else
                failure.result = CURLE_OPERATION_TIMEDOUT;
            return 0;
        }
        const char status = answer.empty() ? '\0' : answer[0];
        if (status == kFound) {
            proxy = answer.substr(1);
        } else if (status == kNoFactory) {
            return 1;
        } else if (status == kRefused) {
            failure = {CURLE_COULDNT_RESOLVE_PROXY, "Proxy discovery failed: " + answer.substr(1)};
        } else {
            failure = {CURLE_COULDNT_RESOLVE_PROXY,
                       "Proxy discovery failed: " + program + " ended without an answer"};
        }
        return 0;
    } catch (const std::bad_alloc&) {
        proxy.clear();
        return NOMEM;
    }
}

#endif
