// Proxy discovery for /PROX without a value, the platform's way.  Either
// way the answer is one proxy URL, or "" for a direct connection.
//
// Linux and macOS: libproxy (the environment, the desktop's settings, PAC
// and WPAD), run by the program proxy-discovery beside the module
// (discovery/main.cpp), asked one URL at a time; a few such programs are
// kept between calls, until message 12.  A PAC file is
// outside input: one that loops for ever, a server that never answers or
// trickles, or an answer of hundreds of megabytes must not hold the host,
// so the call waits for the program only as long as its /TIME and the
// user allow, and then ends that program.  JavaScriptCore, which runs the file, keeps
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

#include "operation/curl_url.h"
#include "operation/text.h"
#include "xopsupport/native_file.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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
    const CurlUrl parsed = parsedUrl(url, CURLU_NON_SUPPORT_SCHEME);
    if (!parsed) return false;
    const CurlText schemePart = urlPart(parsed.get(), CURLUPART_SCHEME);
    const CurlText hostPart = urlPart(parsed.get(), CURLUPART_HOST);
    if (!schemePart || !hostPart) return false;
    scheme = lowerCase(wideFromUtf8(schemePart.get()));
    host = lowerCase(wideFromUtf8(hostPart.get()));
    return true;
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

void releaseProxyDiscovery() {}

#else

namespace {

constexpr const char* kProgram = "proxy-discovery";
// The status byte that starts each answer of the program (discovery/main.cpp).
constexpr char kFound = '0';
constexpr char kNoFactory = '3';
constexpr char kRefused = '4';
// What a socket's buffer always takes, so that handing a question over
// never waits.
constexpr size_t kMaxUrl = 32 * 1024;
// A proxy URL is short; an answer longer than this is no answer.
constexpr size_t kMaxAnswer = 64 * 1024;
constexpr int kWakeMilliseconds = 50;
// Programs kept for later calls, so that those pay neither the start nor
// libproxy's set-up and find the PAC file fetched already.
constexpr size_t kMaxIdle = 4;

// How one question went.
enum class Asked { Answered, Stopped, Broken };

// One running program: its process, the pipe it reads questions from and
// the pipe of its answers.  Ended (killed) when it goes.
class Discoverer {
public:
    explicit Discoverer(std::string environment) : environment_(std::move(environment)) {}
    Discoverer(const Discoverer&) = delete;
    Discoverer& operator=(const Discoverer&) = delete;
    ~Discoverer() {
        closeFd(input_);
        closeFd(output_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    const std::string& environment() const { return environment_; }

    // 0, or the errno of the failed start.
    int start(const std::string& program) {
        // Questions go through a socket, which can be written to without
        // SIGPIPE should the program have ended meanwhile (a pipe would
        // bring down a host that does not ignore it).
        int in[2], out[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, in) != 0)
            return errno;
        if (pipe2(out, O_CLOEXEC) != 0) {
            const int error = errno;
            close(in[0]);
            close(in[1]);
            return error;
        }
        fcntl(in[0], F_SETFL, 0);  // the program's end blocks as files do
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // Questions come on standard input, answers go out on standard
        // output, standard error is nothing of the host's; the signals the
        // host ignores or blocks are the program's to have.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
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
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (failed != 0) pid_ = -1;
        return failed;
    }

    // Hands over the URL and reads the answer: its status and text.  Stopped
    // when the watch says stop, Broken when the program ends or answers
    // nonsense; either way the program is of no further use.
    Asked ask(const std::string& url, TransferWatch& watch, char& status, std::string& text) {
        const std::string question = std::to_string(url.size()) + "\n" + url;
        // It fits the socket's buffer, so this never waits.
        if (send(input_, question.data(), question.size(), MSG_NOSIGNAL) !=
            ssize_t(question.size()))
            return Asked::Broken;
        std::string answer;
        for (;;) {
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, kWakeMilliseconds) > 0) {
                char chunk[4096];
                const ssize_t got = read(output_, chunk, sizeof chunk);
                if (got == 0 || (got < 0 && errno != EINTR)) return Asked::Broken;
                if (got > 0) answer.append(chunk, size_t(got));
                if (answer.size() > kMaxAnswer + 32) return Asked::Broken;
                if (complete(answer, status, text)) return Asked::Answered;
            }
            if (watchSaysStop(watch)) return Asked::Stopped;
        }
    }

private:
    // Whether `answer` holds a whole answer: status, length, line end, text.
    static bool complete(const std::string& answer, char& status, std::string& text) {
        const size_t end = answer.find('\n');
        if (answer.empty() || end == std::string::npos) return false;
        const size_t length = std::strtoul(answer.c_str() + 1, nullptr, 10);
        if (answer.size() < end + 1 + length) return false;
        status = answer[0];
        text = answer.substr(end + 1, length);
        return true;
    }

    static void closeFd(int fd) {
        if (fd >= 0) close(fd);
    }

    std::string environment_;  // the one it was started with
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// The idle programs, each started with some environment: a call takes one
// started with the environment it sees now (so that a changed proxy
// variable is read), or starts one, and gives it back after a good answer.
std::mutex idleMutex;
std::vector<std::unique_ptr<Discoverer> > idle;  // guarded by idleMutex

std::string currentEnvironment() {
    std::string all;
    for (char** entry = environ; *entry; ++entry) all.append(*entry).push_back('\0');
    return all;
}

std::unique_ptr<Discoverer> takeIdle(const std::string& environment) {
    std::lock_guard lock(idleMutex);
    for (auto it = idle.begin(); it != idle.end(); ++it) {
        if ((*it)->environment() != environment) continue;
        std::unique_ptr<Discoverer> found = std::move(*it);
        idle.erase(it);
        return found;
    }
    return nullptr;
}

// Kept while there is room; those of another environment make way first.
void giveBack(std::unique_ptr<Discoverer> discoverer) {
    std::unique_ptr<Discoverer> dropped;
    std::lock_guard lock(idleMutex);
    if (idle.size() >= kMaxIdle) {
        auto other = std::find_if(idle.begin(), idle.end(), [&](const auto& kept) {
            return kept->environment() != discoverer->environment();
        });
        if (other == idle.end()) return;  // ended outside the lock, with `discoverer`
        dropped = std::move(*other);
        idle.erase(other);
    }
    idle.push_back(std::move(discoverer));
}

DiscoveryFailure failed(std::string text) {
    return {CURLE_COULDNT_RESOLVE_PROXY, "Proxy discovery failed: " + std::move(text)};
}

}  // namespace

int getProxy(const std::string& url, TransferWatch& watch, std::string& proxy,
             DiscoveryFailure& failure) {
    proxy.clear();
    failure = {};
    try {
        if (url.size() > kMaxUrl) {
            failure = failed("the URL is longer than 32 KiB");
            return 0;
        }
        std::string program;
        if (!bundleProgramPath(kProgram, program)) return 1;
        const std::string environment = currentEnvironment();
        char status = 0;
        std::string text;
        Asked asked = Asked::Broken;
        // A kept program may have been ended meanwhile: then a new one is asked.
        for (std::unique_ptr<Discoverer> discoverer = takeIdle(environment);;) {
            const bool fresh = discoverer == nullptr;
            if (fresh) {
                discoverer = std::make_unique<Discoverer>(environment);
                if (const int error = discoverer->start(program)) {
                    failure = failed(program + " could not be started: " + std::strerror(error));
                    return 0;
                }
            }
            asked = discoverer->ask(url, watch, status, text);
            if (asked == Asked::Answered && status == kFound) giveBack(std::move(discoverer));
            if (asked != Asked::Broken || fresh) break;
            discoverer.reset();
        }
        if (asked == Asked::Stopped)
            failure.result =
                watch.abortCode != 0 ? CURLE_ABORTED_BY_CALLBACK : CURLE_OPERATION_TIMEDOUT;
        else if (asked == Asked::Broken)
            failure = failed(program + " ended without an answer");
        else if (status == kFound)
            proxy = std::move(text);
        else if (status == kNoFactory)
            return 1;
        else
            failure = failed(status == kRefused ? text : program + " gave no answer it knows");
        return 0;
    } catch (const std::bad_alloc&) {
        proxy.clear();
        return NOMEM;
    }
}

void releaseProxyDiscovery() {
    std::vector<std::unique_ptr<Discoverer> > ending;
    {
        std::lock_guard lock(idleMutex);
        ending.swap(idle);
    }
}
#endif
