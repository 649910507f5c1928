// The response report: V_responseCode, S_headers and S_effectiveURL.
#include "operation/response.h"

#include <new>

#include "operation/curl_options.h"
#include "operation/secret_mask.h"
#include "xopsupport/xop_support.h"

namespace {

// Room for a usual header block at once, instead of growing line by line.
constexpr size_t kTypicalBlock = 1024;

size_t headerCallback(char* data, size_t size, size_t count, void* headers) noexcept {
    size_t total = 0;
    if (__builtin_mul_overflow(size, count, &total)) return 0;
    return static_cast<ResponseHeaders*>(headers)->take({data, total}) ? total : 0;
}

bool isStatusLine(std::string_view line) { return line.starts_with("HTTP/"); }

bool isBlankLine(std::string_view line) { return line == "\r\n" || line == "\n"; }

// What the report may show: a block that could not be kept whole shows nothing.
std::string_view keptBlock(const ResponseHeaders& headers) {
    if (headers.outOfMemory() || headers.tooLarge()) return {};
    return headers.block();
}

int setOutputs(long code, std::string_view block, std::string_view url) {
    int first = SetOperationNumVar("V_responseCode", static_cast<double>(code));
    int result = SetOperationStrVar2("S_headers", block.data(), block.size());
    if (first == 0) first = result;
    result = SetOperationStrVar2("S_effectiveURL", url.data(), url.size());
    return first != 0 ? first : result;
}

}  // namespace

int ResponseHeaders::install(CURL* curl) {
    if (int code = setOption(curl, CURLOPT_HEADERFUNCTION, headerCallback)) return code;
    if (int code = setOption(curl, CURLOPT_HEADERDATA, this)) return code;
    return setOption(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

bool ResponseHeaders::take(std::string_view line) noexcept {
    if (ended_) {
        if (!isStatusLine(line)) return true;  // a trailer, after the block
        block_.clear();
        ended_ = false;
    }
    if (line.size() > kLimit - block_.size()) {
        tooLarge_ = true;
        return false;
    }
    try {
        if (block_.empty()) block_.reserve(kTypicalBlock);
        block_.append(line);
    } catch (...) {
        outOfMemory_ = true;
        return false;
    }
    ended_ = isBlankLine(line);
    return true;
}

std::string withoutLogin(std::string_view url) {
    const TextSpan login = loginSpan(url);
    std::string cleaned(url);
    if (login.found()) cleaned.erase(login.begin, login.end + 1 - login.begin);
    return cleaned;
}

int deliverResponse(CURL* curl, const ResponseHeaders& headers) {
    if (curl == nullptr) return setOutputs(0, {}, {});
    long code = 0;
    const char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    const std::string_view effective = url ? url : "";
    try {
        // A URL without an '@' has no login to take out: it goes as libcurl keeps it.
        if (effective.find('@') == std::string_view::npos)
            return setOutputs(code, keptBlock(headers), effective);
        return setOutputs(code, keptBlock(headers), withoutLogin(effective));
    } catch (const std::bad_alloc&) {
        setOutputs(0, {}, {});
        return NOMEM;
    }
}
