// What came back from the server, for V_responseCode, S_headers and
// S_effectiveURL: the final response's header block, collected while the
// transfer runs, and its code and URL, read from the handle afterwards.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

// The header block of the last response of a transfer, as received.  Each
// status line that follows a finished block starts the block afresh, so
// interim responses (1xx) and followed redirects leave nothing behind; lines
// after the blank line that ends a block (HTTP trailers) are not part of it.
// Protocols without a blank line (FTP's reply lines) keep every line.
class ResponseHeaders {
public:
    // Beyond this the transfer stops with an error instead of growing.
    static constexpr size_t kLimit = 1024 * 1024;

    // Installs the header callback; also keeps a proxy's CONNECT reply out.
    int install(CURL* curl);
    // Takes one header line, as libcurl's header callback delivers it;
    // false when the line cannot be kept (memory, or beyond kLimit).
    bool take(std::string_view line) noexcept;

    const std::string& block() const { return block_; }
    bool outOfMemory() const { return outOfMemory_; }
    bool tooLarge() const { return tooLarge_; }

private:
    std::string block_;
    bool ended_ = false;  // the blank line that ends the block has arrived
    bool outOfMemory_ = false;
    bool tooLarge_ = false;
};

// `url` with any "user:password@" of its authority cut out, the rest as written.
std::string withoutLogin(std::string_view url);

// Sets V_responseCode, S_headers and S_effectiveURL: from the handle and the
// collected headers after a transfer ran (`curl` not null), else to 0 and
// empty texts.  Returns the first non-zero code of setting them.
int deliverResponse(CURL* curl, const ResponseHeaders& headers);
