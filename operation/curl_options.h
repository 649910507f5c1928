// Setting libcurl options, in the spirit of curl's own tool_setopt: every
// setter returns a host code (0 to go on) or throws RefusedOption, and a
// text option says at its call site what a text that libcurl refuses means
// for the call.
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "xopsupport/xop_support.h"

// An option libcurl refused for a reason other than lacking it: the
// transfer fails with libcurl's code, which the executor takes from here.
struct RefusedOption {
    CURLcode result;
};

// As in curl's tool, an option this libcurl was built without (or does not
// know) is left unset and the transfer reports what follows; running out
// of memory is NOMEM; any other refusal fails the transfer (RefusedOption).
inline int optionCode(CURLcode result) {
    switch (result) {
    case CURLE_OK:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION: return 0;
    case CURLE_OUT_OF_MEMORY: return NOMEM;
    default: throw RefusedOption{result};
    }
}

template <class Value>
int setOption(CURL* curl, CURLoption option, Value value) {
    return optionCode(curl_easy_setopt(curl, option, value));
}

// What a refused text does: a NUL byte inside it would cut it short and
// send something else, and a text longer than libcurl takes would leave the
// option unset, so either ends the call one of two ways.
struct TextRefusal {
    int code = 0;  // non-zero: the call fails with this host code
    // Otherwise the transfer fails, "NAME holds a NUL byte" or "NAME is
    // longer than libcurl accepts" in the error buffer (CURL_ERROR_SIZE bytes).
    const char* name = nullptr;
    char* errorBuffer = nullptr;
    CURLcode* transferResult = nullptr;
};

inline TextRefusal refusedFailsCall(int code) { return TextRefusal{code}; }
inline TextRefusal refusedFailsTransfer(const char* name, char* errorBuffer,
                                        CURLcode& transferResult) {
    return TextRefusal{0, name, errorBuffer, &transferResult};
}

// libcurl copies the text; failing to make that copy is NOMEM.
inline int setTextOption(CURL* curl, CURLoption option, const std::string& text,
                         const TextRefusal& refused) {
    const char* problem = "holds a NUL byte";
    CURLcode result = CURLE_BAD_FUNCTION_ARGUMENT;
    if (text.find('\0') == std::string::npos) {
        result = curl_easy_setopt(curl, option, text.c_str());
        if (result == CURLE_OK) return 0;
        if (result == CURLE_OUT_OF_MEMORY) return NOMEM;
        problem = "is longer than libcurl accepts";
    }
    if (refused.code != 0) return refused.code;
    *refused.transferResult = result;
    std::snprintf(refused.errorBuffer, CURL_ERROR_SIZE, "%s %s", refused.name, problem);
    return 0;
}
