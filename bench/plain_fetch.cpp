// plain_fetch: the baseline that the benchmarks hold netfetch against.  The
// least a libcurl program does to fetch a URL into memory: an easy handle,
// the URL, a write callback that appends to a std::string, perform, clean-up.
//
//   plain_fetch URL              one GET; prints the body's length
//   plain_fetch --calls N URL    N GETs one after another, each on a fresh
//                                easy handle; prints the last body's length
//   --threads T                  T threads at once, each making the N calls
//   --buffer BYTES               receive buffer size (CURLOPT_BUFFERSIZE)
//   --netfetch-options           also set what every netfetch call sets: an
//                                error buffer, no signals, a user agent,
//                                redirects followed up to 50, a 256 KiB
//                                receive buffer; so that a comparison can
//                                tell the library's share from the plug-in's
//
// Exits non-zero when a transfer fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace {

struct Options {
    const char* url = nullptr;
    long calls = 1;
    long threads = 1;
    long bufferSize = 0;  // 0: libcurl's default
    bool netfetchOptions = false;
};

void setNetfetchOptions(CURL* curl, char* errorBuffer) {
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 50L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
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

// One transfer on a fresh handle into body; false with a message on failure.
bool fetchOnce(const Options& options, std::string& body) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        std::fprintf(stderr, "plain_fetch: curl_easy_init failed\n");
        return false;
    }
    body.clear();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    if (options.netfetchOptions) setNetfetchOptions(curl, errorBuffer);
    // Signals are process-wide: a program with several threads must not use them.
    if (options.threads > 1) curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, options.url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (options.bufferSize > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, options.bufferSize);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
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
    for (long call = 0; call < options.calls && run.ok; ++call) run.ok = fetchOnce(options, run.body);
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
        std::fprintf(stderr, "usage: plain_fetch [--calls N] [--threads T] [--buffer BYTES] [--netfetch-options] URL\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    std::vector<Run> runs(options.threads);
    std::vector<std::thread> workers;
    for (long t = 1; t < options.threads; ++t)
        workers.emplace_back(makeCalls, std::cref(options), std::ref(runs[t]));
    makeCalls(options, runs[0]);
    for (std::thread& worker : workers) worker.join();
    curl_global_cleanup();
    for (const Run& run : runs)
        if (!run.ok) return 1;
    std::printf("%zu\n", runs[0].body.size());
    return 0;
}
