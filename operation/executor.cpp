// ExecuteNetFetch: one call of the operation.  The call's state lives in one
// FetchCall at a fixed address, so every pointer handed to libcurl (error
// buffer, POST bytes, sink) stays valid until the handle is cleaned up.
// Configuration is a chain of short steps; the first non-zero host code ends
// it and goes straight to delivery.
#include "operation/executor.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "operation/curl_cleanup.h"
#include "operation/curl_options.h"
#include "operation/file_transfer.h"
#include "operation/form.h"
#include "operation/params.h"
#include "operation/proxy.h"
#include "operation/reports.h"
#include "operation/response.h"
#include "operation/result_buffer.h"
#include "operation/secret_mask.h"
#include "operation/ssh_host_key.h"
#include "operation/time_limit.h"
#include "operation/transfer_watch.h"
#include "plugin/curl_global.h"
#include "plugin/preferences.h"
#include "plugin/transfer_cache.h"
#include "plugin/trusted_certificates.h"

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
// released explicitly, in order, by cleanUp().
struct FetchCall {
    explicit FetchCall(const netFetchRuntimeParams& params) : p(params) {}
    FetchCall(const FetchCall&) = delete;
    FetchCall& operator=(const FetchCall&) = delete;

    const netFetchRuntimeParams& p;
    MemorySink memory;
    ResponseHeaders headers;
    CacheLease cache;  // outlives the handle, which uses it until its clean-up
    std::vector<std::string> tokens;
    std::string url, proxy, userPwd, proxyUserPwd, postData;
    CURL* curl = nullptr;
    FormList form;
    UploadSource upload;
    TransferWatch watch;
    SshHostCheck sshCheck;
    FILE* downloadStream = nullptr;
    // One byte beyond what libcurl may write, so the text always ends.
    char errorBuffer[CURL_ERROR_SIZE + 1] = {};
    uint32_t prefsState = 0;
    int code = 0;
    CURLcode transferResult = CURLE_OK;
    bool performed = false;  // what came back is reported only after a transfer
};

// The URL and /PASS are the call's own texts: one that libcurl refuses
// fails the transfer, with a text that names the value.
TextRefusal failsTransfer(FetchCall& call, const char* name) {
    return refusedFailsTransfer(name, call.errorBuffer, call.transferResult);
}

bool hasDestinationVariable(const netFetchRuntimeParams& p) {
    return p.varNameEncountered != 0 && p.varNameParamsSet != 0;
}

// The destination's name, copied so that it ends within its field.
struct VariableName {
    explicit VariableName(const char (&field)[32]) {
        std::memcpy(text, field, sizeof field);
        text[sizeof field - 1] = '\0';
    }
    char text[32];
};

int setUrl(FetchCall& call) {
    if (call.p.URLEncountered == 0) return 0;
    if (int code = copyParameter(call.p.URLStrH, call.url)) return code;
    return setTextOption(call.curl, CURLOPT_URL, call.url, failsTransfer(call, "URL"));
}

bool isReservedWord(const std::string& url) {
    return url == "curl_version_info" || url == "licence";
}

int runReport(FetchCall& call) {
    bool filled = call.url == "curl_version_info" ? versionReport(call.memory.buffer)
                                                  : licence(call.memory.buffer);
    return filled ? 0 : NOMEM;
}

int checkDestination(FetchCall& call) {
    if (!hasDestinationVariable(call.p)) return 0;
    int dataType = 0;
    if (int code = VarNameToDataType(VariableName(call.p.varName).text, &dataType)) return code;
    return dataType == STRING_VAR_TYPE ? 0 : EXPECTED_STRINGVARNAME;
}

int setErrorBuffer(FetchCall& call) {
    return setOption(call.curl, CURLOPT_ERRORBUFFER, call.errorBuffer);
}

// Calls may run on several threads at once: no signals for timeouts.
int setNoSignal(FetchCall& call) { return setOption(call.curl, CURLOPT_NOSIGNAL, 1L); }

int checkHostKeys(FetchCall& call) {
    return sshKnownHostsStep(call.curl, call.url, call.sshCheck, call.errorBuffer);
}

// TLS peers are checked against the system's trusted certificates: the
// store the calls share, or else those libcurl loads for each connection.
int setTrustedCertificates(FetchCall& call) {
    if (call.cache.sharesCaStore()) return 0;
    return optionCode(letLibcurlLoadTrustedCertificates(call.curl));
}

// 0 off the main thread, where no saved settings are used.
int queryPreferences(FetchCall& call) { return preferences::state(call.prefsState); }

// A proxy may ask for any method libcurl has (Digest, NTLM, ...), as a
// server may with /PASS.
int setProxy(FetchCall& call) {
    if (int code = proxyStep(call.p, call.curl, call.url, call.prefsState, call.proxy)) return code;
    if (int code =
            proxyCredentialsStep(call.p, call.curl, call.prefsState, call.proxy, call.proxyUserPwd))
        return code;
    return setOption(call.curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
}

int saveDefaults(FetchCall& call) {
    return saveProxyDefaultsStep(call.p, call.proxy, call.proxyUserPwd);
}

int setServerCredentials(FetchCall& call) {
    if (call.p.passFlagEncountered == 0) return 0;
    if (int code = copyParameter(call.p.passFlagStrH, call.userPwd)) return code;
    if (int code =
            setTextOption(call.curl, CURLOPT_USERPWD, call.userPwd, failsTransfer(call, "/PASS")))
        return code;
    return setOption(call.curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
}

// The bytes go with their length, so NUL bytes are sent too; libcurl sends
// from this copy, which lives until clean-up.
int setPostData(FetchCall& call) {
    if (call.p.postFlagEncountered == 0) return 0;
    if (int code = copyParameter(call.p.postFlagStrH, call.postData)) return code;
    auto length = static_cast<curl_off_t>(call.postData.size());
    if (int code = setOption(call.curl, CURLOPT_POSTFIELDSIZE_LARGE, length)) return code;
    return setOption(call.curl, CURLOPT_POSTFIELDS, call.postData.data());
}

int setRequestBody(FetchCall& call) {
    if (int code = setServerCredentials(call)) return code;
    if (int code = setPostData(call)) return code;
    if (call.p.formFlagEncountered != 0) {
        if (int code = formStep(call.p, call.curl, call.tokens, call.form)) return code;
    }
    return uploadStep(call.p, call.curl, call.upload);
}

bool sendsBody(const netFetchRuntimeParams& p) {
    return p.postFlagEncountered != 0 || p.formFlagEncountered != 0 || p.ftpFlagEncountered != 0;
}

// libcurl 7.88 can spin without end, or fail with an HTTP/2 stream error,
// when it must send a body larger than the server's HTTP/2 flow-control
// window (often 64 KiB) a second time: after the 401 through which /PASS
// learns the server's method, or after a 307 or 308 redirect.  A body
// therefore always goes over HTTP/1.1, where libcurl sends it again
// reliably, and credentials still go only in the form the server asks for.
// Calls without a body keep HTTP/2.
int setHttpVersion(FetchCall& call) {
    if (!sendsBody(call.p)) return 0;
    return setOption(call.curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
}

int setSink(FetchCall& call) {
    if (int code = sinkStep(call.p, call.curl, &call.downloadStream, call.memory)) return code;
    return setOption(call.curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
}

int collectHeaders(FetchCall& call) { return call.headers.install(call.curl); }

int setAgentAndRedirects(FetchCall& call) {
    if (int code = setOption(call.curl, CURLOPT_USERAGENT, kUserAgent)) return code;
    if (int code = setOption(call.curl, CURLOPT_FOLLOWLOCATION, 1L)) return code;
    return setOption(call.curl, CURLOPT_MAXREDIRS, kMaxRedirects);
}

// The /TIME limit in whole seconds, 0 for none: applied only above 0; a NaN
// fails the comparison and sets no limit.
long timeLimitSeconds(const netFetchRuntimeParams& p) {
    if (p.TIMEFlagEncountered == 0 || !(p.TIMEFlagNumber > 0)) return 0;
    return timeoutSeconds(p.TIMEFlagNumber);
}

int setTimeLimit(FetchCall& call) {
    const long seconds = timeLimitSeconds(call.p);
    if (seconds == 0) return 0;
    return setOption(call.curl, CURLOPT_TIMEOUT, seconds);
}

// libcurl's own limit is not checked by every protocol: the watch's
// deadline is, and so is the user's abort request.
int watchTransfer(FetchCall& call) {
    return watchStep(call.curl, call.watch, timeLimitSeconds(call.p));
}

// An abort ends the call with the host's code, so that the procedure stops.
void perform(FetchCall& call) {
    call.transferResult = performWatched(call.curl, call.watch, call.cache.maxConnections());
    call.performed = true;
    if (call.memory.outOfMemory || call.headers.outOfMemory())
        call.code = NOMEM;
    else if (call.headers.tooLarge())
        std::snprintf(call.errorBuffer, CURL_ERROR_SIZE,
                      "The response's headers are larger than %zu bytes", ResponseHeaders::kLimit);
    if (call.transferResult != CURLE_OK) {
        explainUploadFailure(call.upload, call.errorBuffer);
        explainWatchedFailure(call.watch, call.transferResult, call.errorBuffer);
    }
    if (call.code == 0) call.code = call.watch.abortCode;
}

// Configuration in its fixed order, then the transfer.  The first non-zero
// code stops the chain, and so does a refused text option (a failed
// transfer).  A reserved word fills the buffer and skips everything after
// the URL.
int configureAndPerform(FetchCall& call) {
    if (ensureCurlGlobalState() != 0) return NOMEM;
    call.curl = curl_easy_init();
    if (call.curl == nullptr) return NOMEM;
    if (int code = optionCode(call.cache.attach(call.curl))) return code;
    if (int code = setUrl(call)) return code;
    if (call.transferResult != CURLE_OK) return 0;
    if (isReservedWord(call.url)) return runReport(call);
    for (auto step :
         {checkDestination, setErrorBuffer, setNoSignal, setTrustedCertificates, checkHostKeys,
          queryPreferences, setProxy, setRequestBody, setHttpVersion, setSink, collectHeaders,
          setAgentAndRedirects, setTimeLimit, watchTransfer, saveDefaults}) {
        if (int code = step(call)) return code;
        if (call.transferResult != CURLE_OK) return 0;
    }
    perform(call);
    return call.code;
}

// A failed transfer always says why: where libcurl wrote no text of its
// own (an empty URL, a bad port, a header too large), its text for the
// result code stands in.
void explainFailedTransfer(FetchCall& call) {
    if (call.transferResult == CURLE_OK || call.errorBuffer[0] != '\0') return;
    std::snprintf(call.errorBuffer, CURL_ERROR_SIZE, "%s", curl_easy_strerror(call.transferResult));
}

// libcurl's texts may quote the URL or the proxy, logins and all.
void maskErrorText(FetchCall& call) {
    maskSecrets(call.errorBuffer, {call.userPwd, passwordOf(call.userPwd), call.proxyUserPwd,
                                   passwordOf(call.proxyUserPwd), loginPassword(call.url),
                                   loginPassword(call.proxy)});
}

void deliverFailure(FetchCall& call) {
    explainFailedTransfer(call);
    maskErrorText(call);
    SetOperationNumVar("V_Flag", 1);
    SetOperationStrVar("S_error", call.errorBuffer);
}

int storeResult(FetchCall& call) {
    const ResultBuffer& result = call.memory.buffer;
    if (call.p.varNameParamsSet != 0)
        return StoreStringDataUsingVarName(VariableName(call.p.varName).text, result.data(),
                                           result.size());
    return SetOperationStrVar2("S_getHttp", result.data(), result.size());
}

// A failure to set S_error keeps its code and stores nothing, so that a
// later successful store cannot turn the call back into a success.
void deliverSuccess(FetchCall& call) {
    SetOperationNumVar("V_Flag", 0);
    if ((call.code = SetOperationStrVar("S_error", ""))) return;
    if (call.p.fileFlagEncountered != 0 || call.memory.buffer.empty()) return;
    if ((call.code = storeResult(call))) deliverFailure(call);
}

// What came back is reported on every path; on the success path a failure
// to report it fails the call, as a failed store of the result does.
void deliver(FetchCall& call) {
    const int reportCode = deliverResponse(call.performed ? call.curl : nullptr, call.headers);
    const bool succeeded = call.code == 0 && call.transferResult == CURLE_OK;
    if (succeeded && reportCode == 0) return deliverSuccess(call);
    if (succeeded) call.code = reportCode;
    deliverFailure(call);
}

// A failed close counts only when nothing failed before it.
void closeStream(FetchCall& call, FILE*& stream) {
    if (stream == nullptr) return;
    int code = XOPCloseFile(stream);
    stream = nullptr;
    if (call.code == 0) call.code = code;
}

// The form points into the tokens and the handle uses the streams, so they
// go first; the strings, tokens and buffer go with the FetchCall itself.
void cleanUp(FetchCall& call) {
    if (call.form.first != nullptr) curl_formfree(call.form.first);
    call.form = {};
    if (call.curl != nullptr) cleanUpEasyHandle(call.curl);
    call.curl = nullptr;
    closeStream(call, call.downloadStream);
    closeStream(call, call.upload.stream);
}

void run(FetchCall& call) {
    try {
        call.code = configureAndPerform(call);
    } catch (...) {  // std::bad_alloc, or a length error from a copy
        call.code = NOMEM;
    }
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
    FetchCall call(*p);
    run(call);
    return call.code;
}
