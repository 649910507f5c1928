// The /TIME value as it reaches CURLOPT_TIMEOUT: truncated toward zero, and
// never a value that libcurl refuses (which would drop the limit silently).
#include "operation/request.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

TEST(TimeLimit, SecondsAreTruncatedAndClampedToWhatLibcurlAccepts) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double time;
        long seconds;
    };
    const Case cases[] = {
        {0.5, 0},
        {1, 1},
        {2.9, 2},
        {2147483.9, kMaxTimeoutSeconds},
        {2147484, kMaxTimeoutSeconds},
        {9.3e15, kMaxTimeoutSeconds},
        {1e300, kMaxTimeoutSeconds},
        {inf, kMaxTimeoutSeconds},
    };
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    ASSERT_TRUE(curl);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(timeoutSeconds(c.time), c.seconds);
        EXPECT_EQ(curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, timeoutSeconds(c.time)), CURLE_OK);
    }
    EXPECT_NE(curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kMaxTimeoutSeconds + 1), CURLE_OK)
        << "libcurl accepts more now: the largest limit can grow";
}

}  // namespace
