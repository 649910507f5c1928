// What came back: V_responseCode, S_headers and S_effectiveURL after calls
// against httpbin, nginx, the FTP server, tinyproxy and listeners of the
// test's own that answer with exact bytes (interim responses, trailers).
#include "operation/response.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/environment.h"
#include "tests/support/proxy_support.h"
#include "tests/support/request_capture.h"
#include "tests/support/support.h"

namespace {

using testsupport::quote;
using testsupport::server;

// Each test gets its own host, and every call under test goes through run(), which first makes a
// successful request. The outputs therefore hold known old values when the checked call starts, so
// one it fails to set shows up as a wrong value instead of passing by chance.
class ResponseTest : public ::testing::Test {
protected:
    ResponseTest() : host(testsupport::netfetchOptions()) {}

    // libcurl takes proxies from variables such as http_proxy, so a setting on the machine running
    // the tests could reroute the requests and change who answers them.
    void SetUp() override { proxytest::clearProxyEnvironment(env_); }

    // Runs the statements after a call whose outputs are not those checked.
    xophost::Outcome run(const std::string& statements) {
        // Leaves 200, a header block with X-Stale and a URL in the output variables. Tests that
        // expect 0, an empty string or another URL rely on this being overwritten.
        const xophost::Outcome stale =
            host.run("netfetch " + quote(server("HTTPBIN") + "/response-headers?X-Stale=1"));
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns an Outcome.
        EXPECT_EQ(host.numVar("V_responseCode"), 200.0) << stale.error;
        return host.run(statements);
    }
    // The fallback keeps a variable that was never set apart from one set to the empty string, so
    // a check against "" fails if the output is missing.
    std::string str(std::string_view name) { return host.stringVar(name).value_or("<unset>"); }
    // -1 plays the same part for numbers: a missing V_responseCode cannot pass for the 0 that
    // means nothing answered.
    double num(std::string_view name) { return host.numVar(name).value_or(-1); }
    std::string headers() { return str("S_headers"); }

    // Members are destroyed in reverse order of declaration, so this one has to stay above the
    // host.
    testsupport::ScopedEnvironment env_;  // outlives the host
    xophost::Host host;
};

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// ---- HTTP responses --------------------------------------------------------

struct StatusCase {
    const char* what;
    std::string path;   // on httpbin
    // Joined directly to "netfetch" without a space, so it is either empty or starts with a slash.
    std::string flags;  // before the URL
    int code;
    // Compared only as a prefix, so a case may stop after the code, as "HTTP/1.1 500 " does, and
    // leave the reason phrase open.
    std::string status;  // the status line's start
};

class StatusTest : public ResponseTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, CodeHeadersAndUrlOfTheAnswer) {
    const StatusCase& c = GetParam();
    const std::string url = server("HTTPBIN") + c.path;
    const auto outcome = run("netfetch" + c.flags + " " + quote(url));
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    // An error status is still a completed transfer: 404 and 500 leave V_Flag at 0 and show only
    // in V_responseCode.
    EXPECT_EQ(num("V_Flag"), 0.0) << str("S_error");
    EXPECT_EQ(num("V_responseCode"), c.code);
    // rfind with position 0 can match only at the start, so it returns 0 for a prefix and npos
    // otherwise. The other tests use the same idiom.
    EXPECT_EQ(headers().rfind(c.status, 0), 0u) << headers();
    // The closing blank line belongs to the block even for the 204 case, where no body follows it.
    EXPECT_TRUE(headers().ends_with("\r\n\r\n")) << headers();
    EXPECT_FALSE(contains(headers(), "X-Stale")) << headers();
    EXPECT_EQ(str("S_effectiveURL"), url);
}

INSTANTIATE_TEST_SUITE_P(
    Response, StatusTest,
    ::testing::Values(StatusCase{"not found", "/status/404", "", 404, "HTTP/1.1 404 NOT FOUND\r\n"},
                      StatusCase{"server error", "/status/500", "", 500, "HTTP/1.1 500 "},
                      StatusCase{"no content", "/status/204", "", 204, "HTTP/1.1 204 "},
                      StatusCase{"not found to a file", "/status/404",
                                 "/FILE=" + quote("/dev/null"), 404, "HTTP/1.1 404 "},
                      StatusCase{"teapot after a post", "/status/418", "/POST=\"a=1\"", 418,
                                 "HTTP/1.1 418 "}),
    testsupport::CaseName());

TEST_F(ResponseTest, HeadersAreTheBlockAsReceivedWithoutTheBody) {
    // httpbin turns each query pair into a response header, so the repeated key yields the same
    // header twice.
    const std::string url = server("HTTPBIN") + "/response-headers?X-Probe=one&X-Probe=two";
    const auto outcome = run("netfetch " + quote(url));
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    ASSERT_EQ(num("V_Flag"), 0.0) << str("S_error");
    const std::string block = headers();
    EXPECT_EQ(block.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << block;
    // The leading line break ties the match to the start of a line. Matching both lines as one
    // piece shows that repeated headers keep their order and are not merged.
    EXPECT_TRUE(contains(block, "\r\nX-Probe: one\r\nX-Probe: two\r\n")) << block;
    EXPECT_TRUE(contains(block, "\r\nContent-Type: application/json\r\n")) << block;
    // The block ends with its blank line; the JSON body is not part of it.
    EXPECT_EQ(block.find("\r\n\r\n"), block.size() - 4) << block;
    // The JSON body opens with a brace, so a brace in the block would mean that body bytes had
    // leaked into it.
    EXPECT_FALSE(contains(block, "{")) << block;
    // The body is still delivered, to S_getHttp, since the call names no destination.
    EXPECT_TRUE(contains(str("S_getHttp"), "\"X-Probe\"")) << str("S_getHttp");
}

TEST_F(ResponseTest, RedirectsLeaveOnlyTheFinalResponse) {
    for (const char* status : {"301", "302", "307"}) {
        SCOPED_TRACE(status);
        const std::string final = server("HTTPBIN") + "/response-headers?X-Final=yes";
        // The target is percent-encoded so that its own ? and = stay inside the url parameter: it
        // decodes to /response-headers?X-Final=yes. Being relative, it resolves against the same
        // server, which gives the URL in final.
        const std::string url = server("HTTPBIN") + "/redirect-to?status_code=" + status +
                                "&url=%2Fresponse-headers%3FX-Final%3Dyes";
        const auto outcome = run("netfetch " + quote(url));
        ASSERT_EQ(outcome.code, 0) << outcome.error;
        ASSERT_EQ(num("V_Flag"), 0.0) << str("S_error");
        EXPECT_EQ(num("V_responseCode"), 200.0);
        EXPECT_EQ(headers().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headers();
        EXPECT_TRUE(contains(headers(), "X-Final: yes")) << headers();
        // Location comes with the redirect itself, so finding it would mean the first block had
        // been kept along with the last.
        EXPECT_FALSE(contains(headers(), "Location:")) << headers();
        EXPECT_EQ(str("S_effectiveURL"), final);
    }
}

// A redirect whose target refuses the connection: the redirect is the last
// answer, and the URL the one that could not be reached.
TEST_F(ResponseTest, AFailedFollowReportsTheLastAnswerAndTheUrlTried) {
    // Can go into the query unencoded, as it holds no & or # that would cut the parameter short.
    const std::string target =
        "http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/";
    const std::string url = server("HTTPBIN") + "/redirect-to?status_code=302&url=" + target;
    const auto outcome = run("netfetch " + quote(url));
    // A failed transfer is no error of the statement: the outcome code stays 0 and the failure
    // shows in V_Flag.
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(num("V_Flag"), 1.0);
    EXPECT_EQ(num("V_responseCode"), 302.0);
    EXPECT_EQ(headers().rfind("HTTP/1.1 302 FOUND\r\n", 0), 0u) << headers();
    EXPECT_TRUE(contains(headers(), "Location: " + target)) << headers();
    EXPECT_EQ(str("S_effectiveURL"), target);
}

// The listener answers a large POST's "Expect: 100-continue" with an interim
// 100 before its answer; the trailer after a chunked body is no header.
TEST_F(ResponseTest, InterimResponsesAndTrailersAreLeftOut) {
    struct Case {
        const char* what;
        std::string answer;
        std::string flags;
        // The exact header block expected, compared whole and not by prefix.
        std::string block;
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n";
    const std::string chunkedHead =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n"
        "Connection: close\r\n\r\n";
    // In the chunked answer, "2" announces the two bytes "ok", "0" ends the body, and X-Sum with
    // its blank line follows as the trailer. Both cases expect just the head that precedes the
    // body.
    const Case cases[] = {
        {"100 Continue", head + "ok", "/POST=post", head},
        {"trailer", chunkedHead + "2\r\nok\r\n0\r\nX-Sum: 42\r\n\r\n", "", chunkedHead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to exist before the statements are built, since they contain its URL.
        testsupport::RequestCapture listener(c.answer);
        // Above 1 MiB libcurl asks for the interim answer.
        const auto outcome = run("String post = " + quote(std::string(1200000, 'a')) +
                                 "\nnetfetch" + c.flags + " " + quote(listener.url("/x")));
        ASSERT_EQ(outcome.code, 0) << outcome.error;
        ASSERT_EQ(num("V_Flag"), 0.0) << str("S_error");
        EXPECT_EQ(headers(), c.block);
        EXPECT_EQ(str("S_getHttp"), "ok");
        // Only the POST case has flags. Without this check it would also pass if libcurl had never
        // asked for a 100, as there would then be no interim block to drop.
        if (!c.flags.empty()) {
            EXPECT_TRUE(contains(listener.request(), "Expect: 100-continue")) << "no interim asked";
        }
    }
}

// ---- Logins never show in the URL ------------------------------------------

TEST_F(ResponseTest, TheEffectiveUrlCarriesNoLogin) {
    const std::string base = server("HTTPBIN");
    const std::string hostPort = base.substr(base.find("://") + 3);
    struct Case {
        const char* what;
        std::string url;
        std::string expected;
    };
    // The path repeats the user and password on purpose: the expected URL keeps them there and
    // loses only the part before the host. The redirect is relative, so it stays on the same host
    // and libcurl sends the login again.
    const Case cases[] = {
        {"login in the URL", "http://user:s3cret@" + hostPort + "/basic-auth/user/s3cret",
         base + "/basic-auth/user/s3cret"},
        {"login kept through a redirect",
         "http://user:s3cret@" + hostPort + "/redirect-to?url=%2Fbasic-auth%2Fuser%2Fs3cret",
         base + "/basic-auth/user/s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = run("netfetch " + quote(c.url));
        ASSERT_EQ(outcome.code, 0) << outcome.error;
        ASSERT_EQ(num("V_Flag"), 0.0) << str("S_error");
        EXPECT_EQ(num("V_responseCode"), 200.0);  // the login did reach the server
        EXPECT_EQ(str("S_effectiveURL"), c.expected);
    }
}

TEST(ResponseLogin, IsCutFromTheAuthorityOnly) {
    struct Case {
        std::string url, expected;
    };
    const Case cases[] = {
        {"http://u:p@h:1/a?b=c@d#e@f", "http://h:1/a?b=c@d#e@f"},
        {"ftp://u@h/", "ftp://h/"},
        {"http://u:p@x@h/", "http://h/"},  // everything up to the last '@' of the authority
        {"http://u:p;auth=*@h", "http://h"},
        {"http://h/path@x", "http://h/path@x"},
        {"u:p@h/a", "h/a"},
        {"h/a?next=http://u:p@x/", "h/a?next=http://u:p@x/"},
        {"file:///tmp/a@b", "file:///tmp/a@b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(withoutLogin(c.url), c.expected) << c.url;
}

// ---- Other protocols, proxies, failures -------------------------------------

TEST_F(ResponseTest, FtpReportsItsReplyCodeAndLines) {
    // Placed in the server's root directory first, so that the transfer below finds it.
    testsupport::writeFile(std::filesystem::path(server("FTP_ROOT")) / "response.txt", "ftp body");
    const auto outcome =
        run("String cred = " + quote(server("FTP_USER") + ":" + server("FTP_PASS")) +
            "\nnetfetch/PASS=cred " + quote(server("FTP") + "/response.txt"));
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    ASSERT_EQ(num("V_Flag"), 0.0) << str("S_error");
    EXPECT_EQ(num("V_responseCode"), 226.0);
    // The block holds the replies of the whole session, from the 220 greeting to the closing 226,
    // whereas V_responseCode is the last reply alone.
    EXPECT_EQ(headers().rfind("220 ", 0), 0u) << headers();
    EXPECT_TRUE(headers().ends_with("226 Transfer complete.\r\n")) << headers();
    EXPECT_EQ(str("S_effectiveURL"), server("FTP") + "/response.txt");
}

// Through tinyproxy to nginx over TLS: the proxy's CONNECT reply is not
// the answer, also when it refuses.  A proxy's answer to a plain request is.
TEST_F(ResponseTest, AProxyShowsOnlyWhereItAnswersItself) {
    const std::string url = server("NGINX_TLS") + "/";
    auto outcome = run("String proxy = " + quote(proxytest::proxyUrl()) +
                       "\nString cred = " + quote(proxytest::credentials()) +
                       "\nnetfetch/PROX=proxy/PPAS=cred " + quote(url));
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    ASSERT_EQ(num("V_Flag"), 0.0) << str("S_error");
    EXPECT_EQ(headers().rfind("HTTP/1.1 ", 0), 0u) << headers();
    EXPECT_TRUE(contains(headers(), "Server: nginx")) << headers();
    // The first letter is left out so that the phrase matches with either a capital or a small c.
    EXPECT_FALSE(contains(headers(), "onnection established")) << headers();
    EXPECT_EQ(str("S_effectiveURL"), url);
    proxytest::expectNoSecret(headers());

    outcome = run("String proxy = " + quote(proxytest::proxyUrl()) + "\nnetfetch/PROX=proxy " +
                  quote(server("HTTPBIN") + "/get"));
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    // Without credentials the proxy answers the plain HTTP request itself. That reply is what the
    // client received, so its code and headers are reported like a server's.
    EXPECT_EQ(num("V_responseCode"), 407.0);
    EXPECT_TRUE(contains(headers(), "Proxy-Authenticate: Basic")) << headers();

    // Refused at CONNECT, the request never reached the server.
    outcome = run("String proxy = " + quote(proxytest::proxyUrl()) + "\nnetfetch/PROX=proxy " +
                  quote(url));
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(num("V_Flag"), 1.0);
    EXPECT_TRUE(contains(str("S_error"), "407")) << str("S_error");
    // The 407 appears in the error text only. The code is 0 and the block empty because no answer
    // came through the tunnel.
    EXPECT_EQ(num("V_responseCode"), 0.0);
    EXPECT_EQ(headers(), "");
}

TEST_F(ResponseTest, NothingAnsweredSetsZeroAndTheUrlTried) {
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::closedPort()) + "/";
    const auto outcome = run("netfetch " + quote(url));
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(num("V_Flag"), 1.0);
    EXPECT_EQ(num("V_responseCode"), 0.0);
    EXPECT_EQ(headers(), "");
    // The URL is reported even though no connection was made, unlike in calls that never start a
    // transfer, which leave it empty.
    EXPECT_EQ(str("S_effectiveURL"), url);
}

// Calls that perform no transfer report nothing answered, whatever came before.
TEST_F(ResponseTest, CallsWithoutATransferSetZeroAndEmpty) {
    struct Case {
        const char* what;
        std::string statements;
        // Expected outcome code of the statements. Only the numeric destination stops with an
        // error, 906; the outputs must be reset in that case as well.
        int code;
    };
    const Case cases[] = {
        {"version report", "netfetch \"curl_version_info\"", 0},
        {"licence", "netfetch \"licence\"", 0},
        {"numeric destination",
         "Variable n = 1\nnetfetch " + quote(server("HTTPBIN") + "/get") + ", n", 906},
        {"URL libcurl refuses", "netfetch \"http://h/\" + num2char(0)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = run(c.statements);
        EXPECT_EQ(outcome.code, c.code) << outcome.error;
        // The request made by run() had set 200, so a zero here was written by the call itself,
        // even where it ended in an error.
        EXPECT_EQ(num("V_responseCode"), 0.0);
        EXPECT_EQ(headers(), "");
        EXPECT_EQ(str("S_effectiveURL"), "");
    }
}

// ---- The collector's own bound ---------------------------------------------

TEST(ResponseHeaderBlock, StopsAtItsLimitInsteadOfGrowing) {
    ResponseHeaders headers;
    const std::string line = "X-Long: " + std::string(1000, 'v') + "\r\n";
    ASSERT_TRUE(headers.take("HTTP/1.1 200 OK\r\n"));
    // Each line is 8 + 1000 + 2 = 1010 bytes, so at most kLimit / 1010 of them fit. Counting them
    // makes the test fail, not loop forever, if take() never refuses.
    size_t taken = 0;
    while (headers.take(line)) ASSERT_LT(++taken, ResponseHeaders::kLimit / line.size() + 1);
    EXPECT_TRUE(headers.tooLarge());
    EXPECT_LE(headers.block().size(), ResponseHeaders::kLimit);
    // One more line would not have fitted, so the block was filled as far as whole lines allow and
    // was not emptied by the refusal.
    EXPECT_GT(headers.block().size() + line.size(), ResponseHeaders::kLimit);
}

// A block of exactly the limit is kept; one byte more is refused.
TEST(ResponseHeaderBlock, ExactlyTheLimitIsKeptAndOneByteMoreRefused) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string line = "X-Long: " + std::string(1000, 'v') + "\r\n";
    for (size_t beyond : {0, 1}) {
        SCOPED_TRACE(beyond ? "one byte beyond" : "exactly the limit");
        ResponseHeaders headers;
        ASSERT_TRUE(headers.take(status));
        // Tracks the size the block should have, starting with the 17 bytes of the status line.
        size_t filled = status.size();
        // Stops with more than 1010 and at most 2020 bytes free, so the unsigned subtraction for
        // the last line cannot wrap.
        while (ResponseHeaders::kLimit - filled > 2 * line.size()) {
            ASSERT_TRUE(headers.take(line));
            filled += line.size();
        }
        // The 10 covers "X-Last: " and the line end. With 1500 bytes free, 1490 letters make a
        // line of exactly 1500, and beyond = 1 makes it 1501.
        const std::string last =
            "X-Last: " + std::string(ResponseHeaders::kLimit - filled - 10 + beyond, 'w') + "\r\n";
        EXPECT_EQ(headers.take(last), beyond == 0);
        EXPECT_EQ(headers.tooLarge(), beyond == 1);
        // A refused line is dropped whole: the block stays at its earlier size and is not topped
        // up with part of the line.
        EXPECT_EQ(headers.block().size(), beyond ? filled : ResponseHeaders::kLimit);
    }
}

TEST(ResponseHeaderBlock, AStatusLineAfterABlockStartsAfresh) {
    ResponseHeaders headers;
    // The first blank line closes the 100 block, and the status line after it discards that block.
    // Once the second block is closed, X-Trailer and its blank line are accepted, so take() still
    // returns true, but they are not stored.
    for (std::string_view line : {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
                                  "A: 1\r\n", "\r\n", "X-Trailer: 2\r\n", "\r\n"})
        ASSERT_TRUE(headers.take(line));
    EXPECT_EQ(headers.block(), "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n");
}

}  // namespace
