// ExecuteNetFetch: one call of the operation.  The host's record is decoded
// once into a Request; the call's state lives in one FetchCall at a fixed
// address, so every pointer handed to libcurl (error buffer, POST bytes,
// sink) stays valid until the handle is cleaned up.  Configuration is a
// chain of short steps; the first non-zero host code ends it.  The call's
// files are then finished, and only then is the outcome delivered.

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "operation/curl_options.h"
#include "operation/file_transfer.h"
#include "operation/form.h"
#include "operation/http_request.h"
#include "operation/http_version.h"
#include "operation/params.h"
#include "operation/proxy/preferences.h"
#include "operation/proxy/proxy.h"
#include "operation/reports.h"
#include "operation/request.h"
#include "operation/response.h"
#include "operation/result_buffer.h"
#include "operation/secret_mask.h"
#include "operation/shared/transfer_cache.h"
#include "operation/shared/trusted_certificates.h"
#include "operation/ssh/ssh_host_key.h"
#include "operation/ssh/ssh_login.h"
#include "operation/transfer_watch.h"

namespace {

constexpr int kFirstIgorVersion = 700;
constexpr const char* kUserAgent = "libcurl-agent/1.0";
// An endless redirect chain ends here with libcurl's own error.
constexpr long kMaxRedirects = 50;
// libcurl's receive buffer; larger than its 16 KiB default means fewer,
// larger chunks for the sink.  Changes nothing but speed.
constexpr long kReceiveBufferSize = 256 * 1024;

// Everything one call owns.  Members are declared so that the result buffer
// outlives the strings and tokens; the libcurl objects and streams are
// released explicitly, in order: the files by finishFiles before delivery,
// the form and the handle by cleanUp() after it.
struct FetchCall {
    FetchCall() = default;
    FetchCall(const FetchCall&) = delete;
    FetchCall& operator=(const FetchCall&) = delete;

    Request request;
    MemorySink memory;
    ResponseHeaders headers;
    CacheLease cache;  // outlives the handle, which uses it until its clean-up
    std::vector<std::string> tokens;
    std::string proxy, proxyUserPwd;
    RequestHeaders requestHeaders;  // outlives the handle, which sends them
    CURL* curl = nullptr;
    FormList form;
    UploadSource upload;
    DownloadFile download;
    TransferWatch watch;
    SshHostCheck sshCheck;
    SshLogin sshLogin;
    HttpVersionChoice httpVersion;
    // libcurl's own text of a failure (and the host-key check's reason).  One
    // byte beyond what libcurl may write, so the text always ends.
    char errorBuffer[CURL_ERROR_SIZE + 1] = {};
    // A text of the call's own that libcurl refused, and why.
    char refusedText[CURL_ERROR_SIZE + 1] = {};
    // Which local file (/FILE, /FTP) could not be opened, and why.
    char fileText[CURL_ERROR_SIZE + 1] = {};
    uint32_t prefsState = 0;
    int code = 0;
    CURLcode transferResult = CURLE_OK;
    bool performed = false;    // what came back is reported only after a transfer
    bool filesFailed = false;  // a file could not be finished after the transfer
};

// The URL and /PASS are the call's own texts: one that libcurl refuses
// fails the transfer, with a text that names the value.
TextRefusal failsTransfer(FetchCall& call, const char* name) {
    return refusedFailsTransfer(name, call.refusedText, call.transferResult);
}

int setUrl(FetchCall& call) {
    if (!call.request.urlGiven) return 0;
    return setTextOption(call.curl, CURLOPT_URL, call.request.url, failsTransfer(call, "URL"));
}

bool isReservedWord(const std::string& url) {
    return url == "curl_version_info" || url == "licence";
}

// A licence file that is no regular file fails the call, as a file the
// transfer cannot read would.
int runReport(FetchCall& call) {
    std::string refusal;
    bool filled = call.request.url == "curl_version_info" ? versionReport(call.memory.buffer)
                                                          : licence(call.memory.buffer, refusal);
    if (!filled) return NOMEM;
    if (refusal.empty()) return 0;
    std::snprintf(call.errorBuffer, CURL_ERROR_SIZE, "%s", refusal.c_str());
    call.transferResult = CURLE_READ_ERROR;
    return 0;
}

int checkDestination(FetchCall& call) {
    if (!call.request.checkVariable) return 0;
    int dataType = 0;
    if (int code = VarNameToDataType(call.request.variable->c_str(), &dataType)) return code;
    return dataType == STRING_VAR_TYPE ? 0 : EXPECTED_STRINGVARNAME;
}

int setErrorBuffer(FetchCall& call) {
    return setOption(call.curl, CURLOPT_ERRORBUFFER, call.errorBuffer);
}

// Calls may run on several threads at once: no signals for timeouts.
int setNoSignal(FetchCall& call) { return setOption(call.curl, CURLOPT_NOSIGNAL, 1L); }

// A known_hosts file that is no file fails the call before it connects.
int checkHostKeys(FetchCall& call) {
    if (int code = sshKnownHostsStep(call.curl, call.request.url, call.sshCheck, call.errorBuffer))
        return code;
    if (call.sshCheck.fileProblem.empty()) return 0;
    std::snprintf(call.errorBuffer, CURL_ERROR_SIZE, "%s: no host key can be checked: %s",
                  curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION),
                  call.sshCheck.fileProblem.c_str());
    call.transferResult = CURLE_PEER_FAILED_VERIFICATION;
    return 0;
}

int chooseSshIdentities(FetchCall& call) {
    return sshLoginStep(call.request, call.curl, call.sshLogin);
}

// TLS peers are checked against the system's trusted certificates: the
// store the calls share, or else those libcurl loads for each connection.
int setTrustedCertificates(FetchCall& call) {
    if (call.cache.sharesCaStore()) return 0;
    return optionCode(letLibcurlLoadTrustedCertificates(call.curl));
}

// 0 off the main thread, where no saved settings are used.
int queryPreferences(FetchCall& call) { return preferences::state(call.prefsState); }

// Discovery that failed, ran out of time or was aborted fails the transfer
// before it starts; an abort also ends the call with the host's code.
int discoveryFailed(FetchCall& call, const DiscoveryFailure& failure) {
    call.transferResult = failure.result;
    std::snprintf(call.errorBuffer, CURL_ERROR_SIZE, "%s", failure.text.c_str());
    return call.watch.abortCode;
}

// A proxy may ask for any method libcurl has (Digest, NTLM, ...), as a
// server may with /PASS.
int setProxy(FetchCall& call) {
    DiscoveryFailure failure;
    if (int code =
            proxyStep(call.request, call.curl, call.prefsState, call.watch, call.proxy, failure))
        return code;
    if (failure.result != CURLE_OK) return discoveryFailed(call, failure);
    if (int code = proxyCredentialsStep(call.request, call.curl, call.prefsState, call.proxy,
                                        call.proxyUserPwd))
        return code;
    return setOption(call.curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
}

int saveDefaults(FetchCall& call) {
    return saveProxyDefaultsStep(call.request, call.proxy, call.proxyUserPwd);
}

int setServerCredentials(FetchCall& call) {
    if (!call.request.userPwd) return 0;
    if (int code = setTextOption(call.curl, CURLOPT_USERPWD, *call.request.userPwd,
                                 failsTransfer(call, "/PASS")))
        return code;
    return setOption(call.curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
}

// The bytes go with their length, so NUL bytes are sent too; libcurl sends
// from the request's copy, which lives until clean-up.
int setPostData(FetchCall& call) {
    if (!call.request.postData) return 0;
    const std::string& data = *call.request.postData;
    auto length = static_cast<curl_off_t>(data.size());
    if (int code = setOption(call.curl, CURLOPT_POSTFIELDSIZE_LARGE, length)) return code;
    return setOption(call.curl, CURLOPT_POSTFIELDS, data.data());
}

int setRequestBody(FetchCall& call) {
    if (int code = setServerCredentials(call)) return code;
    if (int code = setPostData(call)) return code;
    if (call.request.form) {
        if (int code = formStep(call.request.formWave, call.curl, call.tokens, call.form))
            return code;
    }
    return uploadStep(call.request, call.curl, call.upload, call.fileText);
}

// libcurl 7.88 can spin without end, or fail with an HTTP/2 stream error,
// when it must send a body larger than the server's HTTP/2 flow-control
// window (often 64 KiB) a second time: after the 401 through which /PASS
// learns the server's method, or after a 307 or 308 redirect.  A body
// therefore goes over HTTP/1.1, where libcurl sends it again reliably, to
// every server that speaks it; one that speaks HTTP/2 alone is asked again
// over HTTP/2 (http_version.h).  Calls without a body keep HTTP/2.
int setHttpVersion(FetchCall& call) {
    return httpVersionStep(call.curl, call.request.sendsBody(), call.httpVersion);
}

// A body through a proxy that may ask for credentials waits for the proxy's
// go-ahead (Expect: 100-continue).  The first request goes without
// credentials, since the proxy's method is not known yet, and a proxy such
// as squid answers it with its 407 at once and reads no more of it; a body
// that libcurl had already handed to the connection whole then lay before
// the request with the credentials, and the call hung.  Waiting, libcurl
// sends the refusing proxy no body and makes the request with the
// credentials, in the method the proxy named, on a new connection.  A
// tunnel (https://) sends no body before the proxy has accepted it.
bool waitsForProxyGoAhead(const FetchCall& call) {
    return call.request.sendsBody() && !call.proxyUserPwd.empty() && !isHttpsUrl(call.request.url);
}

int setRequestHeaders(FetchCall& call) {
    return requestHeadersStep(call.request, call.curl, waitsForProxyGoAhead(call),
                              call.requestHeaders);
}

int setMethod(FetchCall& call) { return methodStep(call.request, call.curl); }

// A handle whose last transfer ended before it was done with a connection
// (one that could not be made) still holds libcurl's receive buffer, and
// libcurl 7.88 then refuses another size (CURLE_BAD_FUNCTION_ARGUMENT) and
// reads in the default size a reset left: only slower, so that is let pass.
int setReceiveBufferSize(CURL* curl) {
    const CURLcode result = curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    return optionCode(result == CURLE_BAD_FUNCTION_ARGUMENT ? CURLE_OK : result);
}

int setSink(FetchCall& call) {
    if (int code = sinkStep(call.request, call.curl, call.download, call.memory, call.fileText))
        return code;
    return setReceiveBufferSize(call.curl);
}

int collectHeaders(FetchCall& call) { return call.headers.install(call.curl); }

// Cookies live for one call: what a server sets goes with the redirects
// that follow (a login that sets a session and redirects), by libcurl's
// rules of domain and path.  The empty name switches libcurl's cookie
// engine on without reading a file, no cookie jar is named so none is
// written, and the calls share no cookies.
int setAgentAndRedirects(FetchCall& call) {
    if (int code = setOption(call.curl, CURLOPT_USERAGENT, kUserAgent)) return code;
    if (int code = setOption(call.curl, CURLOPT_COOKIEFILE, "")) return code;
    if (int code = setOption(call.curl, CURLOPT_FOLLOWLOCATION, 1L)) return code;
    return setOption(call.curl, CURLOPT_MAXREDIRS, kMaxRedirects);
}

int setTimeLimit(FetchCall& call) {
    const long seconds = call.request.timeLimitSeconds;
    if (seconds == 0) return 0;
    return setOption(call.curl, CURLOPT_TIMEOUT, seconds);
}

// Two clocks carry /TIME.  The watch's deadline holds for every protocol
// on Linux: libcurl runs the progress callback while it resolves and
// connects as well as while data flows, and file:// reads, which libcurl's
// own limit never checks.  But libcurl's telnet loop on Windows looks only
// at its own limit, never at the callback, so that limit is set as well.
// The watch also carries the user's abort request.
int watchTransfer(FetchCall& call) {
    return watchStep(call.curl, call.watch, call.request.timeLimitSeconds);
}

bool outOfMemory(const FetchCall& call) {
    return call.memory.outOfMemory || call.headers.outOfMemory();
}

// Tries that ended before any of the request went out run again: one that
// held back its body for HTTP/2, one whose SSH server took no key type
// offered or refused the identity offered, one whose TLS connection found
// no shared store of trusted certificates.
bool triesAgain(FetchCall& call) {
    if (offerHttp2Instead(call.httpVersion, call.transferResult)) return true;
    if (askForAnotherKeyType(call.curl, call.sshCheck, call.transferResult)) return true;
    if (tryAnotherIdentity(call.curl, call.sshLogin, call.sshCheck, call.transferResult))
        return true;
    return call.cache.retryWithoutSharedCaStore(call.curl) && setTrustedCertificates(call) == 0;
}

// An abort ends the call with the host's code, so that the procedure stops.
void perform(FetchCall& call) {
    call.transferResult = performWatched(call.curl, call.watch, call.cache.multiHandle());
    // All tries run within the one /TIME limit of the call, which the first started.
    while (triesAgain(call)) {
        call.watch.startedEarly = true;
        call.errorBuffer[0] = '\0';
        call.transferResult = performWatched(call.curl, call.watch, call.cache.multiHandle());
    }
    call.performed = true;
    call.code = outOfMemory(call) ? NOMEM : call.watch.abortCode;
}

// Configuration in its fixed order, then the transfer.  The first non-zero
// code stops the chain, and so does a refused text option (a failed
// transfer).  A reserved word fills the buffer and skips everything after
// the URL.
int configureAndPerform(FetchCall& call, const netFetchRuntimeParams& p) {
    if (int code = decodeRequest(p, call.request)) return code;
    if (setUpCurlGlobalState() != 0) return NOMEM;
    const CURLcode taken = call.cache.takeHandle(call.curl);
    if (call.curl == nullptr) return NOMEM;
    if (int code = optionCode(taken)) return code;
    if (int code = setUrl(call)) return code;
    if (call.transferResult != CURLE_OK) return 0;
    if (isReservedWord(call.request.url)) return runReport(call);
    for (auto step :
         {checkDestination, setErrorBuffer, setNoSignal, setTrustedCertificates, checkHostKeys,
          chooseSshIdentities, queryPreferences, setProxy, setRequestBody, setMethod,
          setHttpVersion, setRequestHeaders, setSink, collectHeaders, setAgentAndRedirects,
          setTimeLimit, watchTransfer, saveDefaults}) {
        if (int code = step(call)) return code;
        if (call.transferResult != CURLE_OK) return 0;
    }
    perform(call);
    return call.code;
}

// S_error's text, picked once.  After a failed transfer the first of these
// that holds gives it:
//   1. the user asked the host to abort;
//   2. the /TIME limit ran out, whichever clock noticed it first;
//   3. the upload file could not be read, or changed while it was sent, or
//      a write into the /FILE file failed (a full disk; the text names it);
//   4. the response's headers went beyond their limit;
//   5. a text of the call's own (URL, /PASS) that libcurl refused;
//   6. libcurl's own text, or the host-key check's reason for a refused key;
//      a connection to the call's proxy that failed is named as the proxy's;
//   7. libcurl's short text for the result code, so a failure always says why.
// After a good transfer whose files could not be finished: why the download
// file could not be written or put in place (the text names it), else
// libcurl's short text for a failed write.  After none: which local file
// could not be opened and why, else whatever libcurl wrote (empty as a rule).
void pickErrorText(const FetchCall& call, char (&text)[CURL_ERROR_SIZE + 1]) {
    const CURLcode result = call.transferResult;
    const char* chosen = call.errorBuffer;
    if (result == CURLE_OK) {
        if (call.filesFailed && explainDownloadFailure(call.download, text)) return;
        if (call.filesFailed)
            chosen = curl_easy_strerror(CURLE_WRITE_ERROR);
        else if (call.fileText[0] != '\0')
            chosen = call.fileText;
    } else if (explainWatchedFailure(call.watch, result, text) ||
               explainUploadFailure(call.upload, text) ||
               explainDownloadFailure(call.download, text)) {
        return;
    } else if (!outOfMemory(call) && call.headers.tooLarge()) {
        std::snprintf(text, CURL_ERROR_SIZE, "The response's headers are larger than %zu bytes",
                      ResponseHeaders::kLimit);
        return;
    } else if (call.refusedText[0] != '\0') {
        chosen = call.refusedText;
    } else if (call.errorBuffer[0] == '\0') {
        chosen = curl_easy_strerror(result);
    } else if (explainProxyFailure(call.proxy, result, call.errorBuffer, text)) {
        return;
    }
    std::snprintf(text, sizeof text, "%s", chosen);
}

// libcurl's texts may quote the URL or the proxy, logins and all.  A text
// as long as the buffer may have been cut inside one.
void maskErrorText(char (&text)[CURL_ERROR_SIZE + 1]) {
    char masked[sizeof text];
    const std::string_view given(text);
    maskQuotedLogins(given, given.size() + 1 >= CURL_ERROR_SIZE, masked, sizeof masked);
    std::memcpy(text, masked, sizeof masked);
}

void deliverFailure(FetchCall& call) {
    char text[CURL_ERROR_SIZE + 1] = {};
    pickErrorText(call, text);
    maskErrorText(text);
    SetOperationNumVar("V_Flag", 1);
    SetOperationStrVar("S_error", text);
}

bool succeeded(const FetchCall& call) { return call.code == 0 && call.transferResult == CURLE_OK; }

// Also an empty result is stored: the destination holds what this call
// received and never an earlier call's.
int storeResult(FetchCall& call) {
    const ResultBuffer& result = call.memory.buffer;
    const char* bytes = result.empty() ? "" : result.data();
    if (call.request.variable)
        return StoreStringDataUsingVarName(call.request.variable->c_str(), bytes, result.size());
    return SetOperationStrVar2("S_getHttp", bytes, result.size());
}

// A failure to set S_error keeps its code and stores nothing, so that a
// later successful store cannot turn the call back into a success.  A
// download has its file; an upload that names one keeps its reply nowhere,
// and so stores the empty text.
void deliverSuccess(FetchCall& call) {
    SetOperationNumVar("V_Flag", 0);
    if ((call.code = SetOperationStrVar("S_error", ""))) return;
    if (call.request.sink == Request::Sink::File) return;
    if ((call.code = storeResult(call))) deliverFailure(call);
}

// What came back is reported on every path, before the files are finished:
// on the success path a failure to report it fails the call, as a failed
// store of the result does, and so leaves a download's destination as it was.
void reportResponse(FetchCall& call) {
    const int reportCode = deliverResponse(call.performed ? call.curl : nullptr, call.headers);
    if (succeeded(call)) call.code = reportCode;
}

// The transfer is over: the files are made final (a download put in its
// destination's place only when all went well) before anyone learns the
// outcome, and a file that cannot be is the call's failure unless another
// came first.
void finish(FetchCall& call) {
    const int code = finishFiles(call.download, call.upload, succeeded(call));
    if (code == 0 || call.code != 0) return;
    call.code = code;
    call.filesFailed = true;
}

void deliver(FetchCall& call) {
    if (succeeded(call)) return deliverSuccess(call);
    deliverFailure(call);
}

// The form points into the tokens, so it goes first; the strings, tokens
// and buffer go with the FetchCall itself.  A handle that posted a form
// keeps libcurl's copy of it past a reset: such a handle is not kept.
void cleanUp(FetchCall& call) {
    if (call.form.first != nullptr) curl_formfree(call.form.first);
    call.form = {};
    call.cache.giveBack(call.curl, !call.request.form);
    call.curl = nullptr;
}

void run(FetchCall& call, const netFetchRuntimeParams& p) {
    try {
        call.code = configureAndPerform(call, p);
    } catch (const RefusedOption& refused) {  // S_error: libcurl's text, if any, else its code's
        call.transferResult = refused.result;
    } catch (...) {  // std::bad_alloc, or a length error from a copy
        call.code = NOMEM;
    }
    try {
        reportResponse(call);
    } catch (...) {  // as below
        call.code = NOMEM;
    }
    finish(call);
    try {
        deliver(call);
    } catch (...) {  // nothing here allocates; kept so no exception can leave
        call.code = NOMEM;
        deliverFailure(call);
    }
    cleanUp(call);
}

}  // namespace

int32_t ExecuteNetFetch(netFetchRuntimeParams* p) {
    if (igorVersion < kFirstIgorVersion) return kOldIgorError;
    FetchCall call;
    run(call, *p);
    return call.code;
}
