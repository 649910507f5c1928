// plain_fetch: the baseline that the benchmarks hold netfetch against.  The
// least a libcurl program does to fetch a URL into memory: an easy handle,
// the URL, a write callback that appends to a std::string, perform, clean-up.
//
//   plain_fetch URL              one GET; prints the body's length
//   plain_fetch --calls N URL    N GETs one after another, each on a fresh
//                                easy handle; prints the last body's length
//   --threads T                  T threads at once, each making the N calls
//   --buffer BYTES               receive buffer size (CURLOPT_BUFFERSIZE)
//   --netfetch-options           also set what a netfetch GET sets: an
//                                error buffer, no signals, a user agent,
//                                redirects followed up to 50, a 256 KiB
//                                receive buffer, the cookie engine, any
//                                proxy authentication, callbacks for the
//                                headers, the progress and SSH host keys;
//                                so that a comparison can tell the
//                                library's share from the plug-in's
//   --mode MODE                  how calls share what they can:
//                                fresh    a fresh handle per call, which loads
//                                         libcurl's CA bundle itself (default)
//                                ca-once  a fresh handle per call, the CA bundle
//                                         parsed once and installed into each
//                                         connection (CURLOPT_SSL_CTX_FUNCTION)
//                                reuse    one handle per thread for all its calls
//                                shared   ca-once, and a share object for
//                                         connections, TLS sessions and DNS
//
// Exits non-zero when a transfer fails.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Mode { Fresh, CaOnce, Reuse, Shared };

struct Options {
    const char* url = nullptr;
    long calls = 1;
    long threads = 1;
    long bufferSize = 0;  // 0: libcurl's default
    bool netfetchOptions = false;
    Mode mode = Mode::Fresh;
};

// What ca-once and shared keep for the whole process.
X509_STORE* caStore = nullptr;
CURLSH* share = nullptr;
std::mutex shareLocks[CURL_LOCK_DATA_LAST];

bool loadCaStore() {
    CURL* curl = curl_easy_init();
    char* file = nullptr;
    char* folder = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
    caStore = X509_STORE_new();
    const bool loaded = (file == nullptr || X509_STORE_load_file(caStore, file) == 1) &&
                        (folder == nullptr || X509_STORE_load_path(caStore, folder) == 1);
    X509_STORE_set_flags(caStore, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    curl_easy_cleanup(curl);
    return loaded;
}

CURLcode installCaStore(CURL*, void* sslContext, void*) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), caStore);
    return CURLE_OK;
}

void makeShare() {
    share = curl_share_init();
    curl_share_setopt(
        share, CURLSHOPT_LOCKFUNC,
        +[](CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); });
    curl_share_setopt(
        share, CURLSHOPT_UNLOCKFUNC,
        +[](CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); });
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

void useSharedState(const Options& options, CURL* curl) {
    if (caStore != nullptr) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, installCaStore);
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    if (share != nullptr) {
        curl_easy_setopt(curl, CURLOPT_SHARE, share);
        curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, std::max(16L, options.threads));
    }
}

// The least each callback of netfetch's does: keep the header lines, look
// at the progress, refuse every SSH host key.
size_t keepHeaderLine(char* data, size_t size, size_t count, void* headers) {
    static_cast<std::string*>(headers)->append(data, size * count);
    return size * count;
}

int lookAtProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return 0; }

int refuseHostKey(void*, int, const char*, size_t) { return CURLKHMATCH_MISMATCH; }

void setNetfetchOptions(CURL* curl, char* errorBuffer, std::string& headers) {
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSH_HOSTKEYFUNCTION, refuseHostKey);
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 50L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, lookAtProgress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// Appends to the std::string in userdata; a short count tells libcurl to stop
// when memory runs out, since no exception may unwind through libcurl.
size_t appendToString(char* ptr, size_t size, size_t nmemb, void* userdata) {
    const size_t n = size * nmemb;
    try {
        static_cast<std::string*>(userdata)->append(ptr, n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

// One transfer into body, on the given handle or else a fresh one; false
// with a message on failure.
bool fetchOnce(const Options& options, CURL* kept, std::string& body) {
    CURL* curl = kept != nullptr ? kept : curl_easy_init();
    if (curl == nullptr) {
        std::fprintf(stderr, "plain_fetch: curl_easy_init failed\n");
        return false;
    }
    body.clear();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string headers;
    if (options.netfetchOptions) setNetfetchOptions(curl, errorBuffer, headers);
    // Signals are process-wide: a program with several threads must not use them.
    if (options.threads > 1) curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    useSharedState(options, curl);
    curl_easy_setopt(curl, CURLOPT_URL, options.url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (options.bufferSize > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, options.bufferSize);
    const CURLcode result = curl_easy_perform(curl);
    if (kept == nullptr) curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        std::fprintf(stderr, "plain_fetch: %s\n", curl_easy_strerror(result));
        return false;
    }
    return true;
}

// One thread's share: its calls, one after another, and the last body.
struct Run {
    std::string body;
    bool ok = true;
};

void makeCalls(const Options& options, Run& run) {
    CURL* kept = options.mode == Mode::Reuse ? curl_easy_init() : nullptr;
    for (long call = 0; call < options.calls && run.ok; ++call)
        run.ok = fetchOnce(options, kept, run.body);
    if (kept != nullptr) curl_easy_cleanup(kept);
}

bool parseMode(const char* text, Mode& mode) {
    const struct {
        const char* name;
        Mode mode;
    } modes[] = {{"fresh", Mode::Fresh},
                 {"ca-once", Mode::CaOnce},
                 {"reuse", Mode::Reuse},
                 {"shared", Mode::Shared}};
    for (const auto& m : modes)
        if (std::strcmp(text, m.name) == 0) {
            mode = m.mode;
            return true;
        }
    return false;
}

bool parseCount(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--calls") == 0 && hasValue) {
            if (!parseCount(argv[++i], options.calls)) return false;
        } else if (std::strcmp(argv[i], "--threads") == 0 && hasValue) {
            if (!parseCount(argv[++i], options.threads)) return false;
        } else if (std::strcmp(argv[i], "--buffer") == 0 && hasValue) {
            if (!parseCount(argv[++i], options.bufferSize)) return false;
        } else if (std::strcmp(argv[i], "--mode") == 0 && hasValue) {
            if (!parseMode(argv[++i], options.mode)) return false;
        } else if (std::strcmp(argv[i], "--netfetch-options") == 0) {
            options.netfetchOptions = true;
        } else if (options.url == nullptr && argv[i][0] != '-') {
            options.url = argv[i];
        } else {
            return false;
        }
    }
    return options.url != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: plain_fetch [--calls N] [--threads T] [--buffer BYTES] "
                     "[--netfetch-options] [--mode fresh|ca-once|reuse|shared] URL\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    if (options.mode == Mode::CaOnce || options.mode == Mode::Shared) {
        if (!loadCaStore()) {
            std::fprintf(stderr, "plain_fetch: the CA bundle could not be loaded\n");
            return 1;
        }
    }
    if (options.mode == Mode::Shared) makeShare();
    std::vector<Run> runs(options.threads);
    std::vector<std::thread> workers;
    for (long t = 1; t < options.threads; ++t)
        workers.emplace_back(makeCalls, std::cref(options), std::ref(runs[t]));
    makeCalls(options, runs[0]);
    for (std::thread& worker : workers) worker.join();
    if (share != nullptr) curl_share_cleanup(share);
    X509_STORE_free(caStore);
    curl_global_cleanup();
    for (const Run& run : runs)
        if (!run.ok) return 1;
    std::printf("%zu\n", runs[0].body.size());
    return 0;
}
