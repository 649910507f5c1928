/*
 * Sets a libcurl text option and turns a refusal into a host code or a failed transfer.
 */
#include "operation/curl_options.h"

#include <cstdio>

int setTextOption(CURL* curl, CURLoption option, const std::string& text,
                  const TextRefusal& refused) {
    const char* problem = "holds a NUL byte";
    CURLcode result = CURLE_BAD_FUNCTION_ARGUMENT;
    // c_str() would end at the first NUL, so such a text never reaches libcurl.
    if (text.find('\0') == std::string::npos) {
        result = curl_easy_setopt(curl, option, text.c_str());
        if (result == CURLE_OK) return 0;
        if (result == CURLE_OUT_OF_MEMORY) return NOMEM;
        problem = "is longer than libcurl accepts";
    }
    if (refused.code != 0) return refused.code;
    *refused.transferResult = result;
    // Returns 0 even so: the caller must check transferResult.
    std::snprintf(refused.errorBuffer, CURL_ERROR_SIZE, "%s %s", refused.name, problem);
    return 0;
}
