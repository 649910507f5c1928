// proxy-discovery: asks libproxy which proxy serves one URL, in a process of
// its own, so that a proxy auto-config (PAC) file cannot hold the host.  The
// plug-in starts it beside its module for each discovering call and ends it
// when the call's /TIME runs out or the user aborts; JavaScriptCore, which
// libproxy runs the file in, brings its threads and signal handlers here,
// never into the host.
//
//   proxy-discovery
//
// Serves one question after another on its standard input, each a length
// in decimal, a line end and that many bytes of URL (not an argument, which
// every user of the machine could read), until that input ends.  Answers
// each on standard output with a status byte, a length, a line end and the
// text: '0' and the proxy to use ("" for a direct connection), '3' when
// libproxy cannot be set up, '4' and the reason when the answer names no
// proxy that can be used.  After any answer but '0' it exits.  (The host
// may have its children reaped for it, so nothing is left to the exit code.)
//
// libproxy (0.4) drops the entries of a PAC answer that it does not know,
// HTTPS among them, and answers direct when nothing is left: a file meant
// to send requests through a TLS proxy would send them past it.  So the
// answer of FindProxyForURL is read here as JavaScriptCore hands it to
// libproxy, and its first entry decides; the program exports its own
// JSValueToStringCopy, which the PAC runner then calls.
#include <dlfcn.h>
#include <proxy.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "discovery/pac_answer.h"
#include "operation/proxy/proxy_discovery.h"

namespace {

constexpr char kFound = '0';
constexpr char kNoFactory = '3';
constexpr char kRefused = '4';

// The script may answer with anything; an answer this long is no list of
// proxies, and copying it on (libproxy makes several) would only fill memory.
constexpr size_t kMaxAnswer = 64 * 1024;
constexpr size_t kMaxUrl = 64 * 1024;

// The library libproxy's PAC runner (libproxy1-plugin-webkit) is linked with.
constexpr const char* kJavaScriptCore = "libjavascriptcoregtk-4.0.so.18";

std::string lastAnswer;
bool answerSeen = false;

// The factory is never released: releasing it unloads JavaScriptCore,
// whose threads would then bring the process down before it exits.
[[noreturn]] void quit() { _exit(0); }

void answer(char status, std::string_view text) {
    std::fprintf(stdout, "%c%zu\n", status, text.size());
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || status != kFound) quit();
}

[[noreturn]] void refuse(std::string_view reason) {
    answer(kRefused, reason);
    quit();
}

// The next URL; false at the end of the input or when it is not a question.
bool nextUrl(std::string& url) {
    size_t length = 0;
    for (int c; (c = std::getchar()) != '\n';) {
        if (c < '0' || c > '9' || length > kMaxUrl) return false;
        length = length * 10 + size_t(c - '0');
    }
    if (length > kMaxUrl) return false;
    url.resize(length);
    return std::fread(url.data(), 1, length, stdin) == length;
}

// Nothing of the host's but the three streams.
void closeInheritedFiles() {
#ifdef __linux__
    if (close_range(3, ~0U, 0) == 0) return;
#endif
    for (int fd = 3, last = int(sysconf(_SC_OPEN_MAX)); fd < last && fd < 65536; ++fd) close(fd);
}

}  // namespace

// JavaScriptCore's types, opaque here; the PAC runner converts the value of
// FindProxyForURL (and the host names it hands to dnsResolve, which come
// before it) with this function, so the last text converted is the answer.
extern "C" {
struct OpaqueJSContext;
struct OpaqueJSValue;
struct OpaqueJSString;
using JSContextRef = const OpaqueJSContext*;
using JSValueRef = const OpaqueJSValue*;
using JSStringRef = OpaqueJSString*;

__attribute__((visibility("default"))) JSStringRef JSValueToStringCopy(JSContextRef context,
                                                                       JSValueRef value,
                                                                       JSValueRef* exception) {
    using Convert = JSStringRef (*)(JSContextRef, JSValueRef, JSValueRef*);
    using Length = size_t (*)(JSStringRef);
    using Utf8 = size_t (*)(JSStringRef, char*, size_t);
    // Loaded by the PAC runner, which uses it already.
    static void* const engine = dlopen(kJavaScriptCore, RTLD_LAZY | RTLD_NOLOAD);
    static const auto convert =
        reinterpret_cast<Convert>(engine ? dlsym(engine, "JSValueToStringCopy") : nullptr);
    static const auto length =
        reinterpret_cast<Length>(engine ? dlsym(engine, "JSStringGetLength") : nullptr);
    static const auto utf8 =
        reinterpret_cast<Utf8>(engine ? dlsym(engine, "JSStringGetUTF8CString") : nullptr);
    if (!convert || !length || !utf8) refuse("the proxy auto-config runner cannot be used");
    JSStringRef text = convert(context, value, exception);
    if (text == nullptr) return text;
    if (length(text) > kMaxAnswer) refuse("the proxy auto-config file's answer is too long");
    // At most 3 bytes of UTF-8 for each UTF-16 unit, and the NUL.
    lastAnswer.assign(length(text) * 3 + 1, '\0');
    lastAnswer.resize(utf8(text, lastAnswer.data(), lastAnswer.size()));
    if (!lastAnswer.empty() && lastAnswer.back() == '\0') lastAnswer.pop_back();
    answerSeen = true;
    return text;
}
}

// The proxy for one URL.
std::string discover(pxProxyFactory* factory, const std::string& url) {
    answerSeen = false;
    char** entries = px_proxy_factory_get_proxies(factory, url.c_str());
    std::string proxy;
    if (answerSeen) {
        const PacChoice choice = firstPacEntry(lastAnswer);
        if (!choice.usable)
            refuse("the proxy auto-config file's answer \"" + lastAnswer.substr(0, 200) +
                   "\" names no proxy that can be used");
        proxy = choice.proxy;
    } else {
        proxy = chooseDiscoveredProxy(entries);
    }
    if (entries) px_proxy_factory_free_proxies(entries);
    return proxy;
}

int main(int argc, char**) {
    if (argc != 1) return 2;
    closeInheritedFiles();
    pxProxyFactory* factory = px_proxy_factory_new();
    if (!factory) answer(kNoFactory, "");
    for (std::string url; nextUrl(url);) answer(kFound, discover(factory, url));
    quit();
}
