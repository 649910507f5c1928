#include "operation/request.h"

#include <cstring>
#include <string_view>

#include "operation/form.h"

namespace {

// A string parameter's bytes, whole: a handle's size is its length, and an
// empty block may have no data pointer.
int copyText(Handle h, std::string& out) {
    if (h == nullptr) return USING_NULL_STRVAR;
    const size_t size = GetHandleSize(h);
    if (size == 0)
        out.clear();
    else
        out.assign(*h, size);
    return 0;
}

int copyText(Handle h, std::optional<std::string>& out) {
    out.emplace();
    return copyText(h, *out);
}

// What a C interface would make of a text: its bytes before the first NUL.
void cutAtNul(std::string& text) {
    if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
}

// The destination's name, cut so that it ends within its field.
std::string variableName(const char (&field)[32]) {
    return std::string(field, strnlen(field, sizeof field - 1));
}

// /TIME in whole seconds; a value of 0 or below, or a NaN, sets no limit.
long timeLimit(const netFetchRuntimeParams& p) {
    if (p.TIMEFlagEncountered == 0 || !(p.TIMEFlagNumber > 0)) return 0;
    return timeoutSeconds(p.TIMEFlagNumber);
}

// /PROX with a text uses it; /PROX alone, or with a null handle, discovers.
int decodeProxy(const netFetchRuntimeParams& p, Request& request) {
    if (p.proxFlagEncountered == 0) return 0;
    if (p.proxFlagParamsSet == 0 || p.proxFlagStrH == nullptr) {
        request.proxy = Request::Proxy::Discovered;
        return 0;
    }
    request.proxy = Request::Proxy::Given;
    if (int code = copyText(p.proxFlagStrH, request.proxyText)) return code;
    cutAtNul(request.proxyText);
    return 0;
}

// With /FTP the reply is no download: with /FILE as well, the file is
// never opened and the reply is stored nowhere.
int decodeSink(const netFetchRuntimeParams& p, Request& request) {
    if (p.fileFlagEncountered == 0) return 0;
    if (request.uploadPath) {
        request.sink = Request::Sink::Nowhere;
        return 0;
    }
    request.sink = Request::Sink::File;
    return copyText(p.fileFlagStrH, request.downloadPath);
}

int decodeTexts(const netFetchRuntimeParams& p, Request& request) {
    if (p.URLEncountered != 0) {
        request.urlGiven = true;
        if (int code = copyText(p.URLStrH, request.url)) return code;
    }
    if (p.passFlagEncountered != 0) {
        if (int code = copyText(p.passFlagStrH, request.userPwd)) return code;
    }
    if (p.postFlagEncountered != 0) {
        if (int code = copyText(p.postFlagStrH, request.postData)) return code;
    }
    if (p.ftpFlagEncountered != 0) {
        if (int code = copyText(p.ftpFlagStrH, request.uploadPath)) return code;
    }
    if (p.ppasFlagEncountered != 0) {
        if (int code = copyText(p.ppasFlagStrH, request.proxyUserPwd)) return code;
        cutAtNul(*request.proxyUserPwd);
    }
    return 0;
}

// A token of HTTP's grammar: what a header's name and a method are made of.
bool isTokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c == '\0' || !isTokenChar(c)) return false;
    return true;
}

// One header line as libcurl takes it: a name ended by ':' ("Name: value",
// or "Name:" to remove the header) or by ';' (a header with an empty
// value), and nothing that could end the line early or start another.
bool isHeaderLine(std::string_view line) {
    const size_t end = line.find_first_of(":;");
    if (end == std::string_view::npos || !isToken(line.substr(0, end))) return false;
    return line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// /HDR's lines, each element of its text wave one line.  A numeric wave is
// refused as /FORM refuses one.
int decodeHeaders(const netFetchRuntimeParams& p, Request& request) {
    if (p.HDRFlagEncountered == 0) return 0;
    if (int code = textWaveToTokens(p.HDRFlagWaveH, request.headerLines)) return code;
    for (const std::string& line : request.headerLines)
        if (!isHeaderLine(line)) return kHeaderLineRefusedError;
    return 0;
}

int decodeMethod(const netFetchRuntimeParams& p, Request& request) {
    if (p.METHFlagEncountered == 0) return 0;
    if (int code = copyText(p.METHFlagStrH, request.method)) return code;
    return isToken(*request.method) ? 0 : kMethodRefusedError;
}

}  // namespace

int decodeRequest(const netFetchRuntimeParams& p, Request& request) {
    request = Request();
    if (int code = decodeTexts(p, request)) return code;
    if (int code = decodeSink(p, request)) return code;
    if (int code = decodeProxy(p, request)) return code;
    if (int code = decodeHeaders(p, request)) return code;
    if (int code = decodeMethod(p, request)) return code;
    request.form = p.formFlagEncountered != 0;
    request.formWave = p.formFlagWaveH;
    if (p.varNameParamsSet != 0) request.variable = variableName(p.varName);
    request.checkVariable = request.variable && p.varNameEncountered != 0;
    request.save = p.SFlagEncountered != 0;
    request.timeLimitSeconds = timeLimit(p);
    return 0;
}
