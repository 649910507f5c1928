// Requests the caller shapes: header lines (/HDR) and the method (/METH),
// against httpbin, which reports what it received, and servers of the
// test's own where the exact bytes matter.  Secrets in header lines stay
// with the server they were given for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "operation/params.h"
#include "tests/support/case_names.h"
#include "tests/support/request_capture.h"
#include "tests/support/support.h"

namespace {

using namespace std::string_literals;
using testsupport::compact;
using testsupport::quote;
using testsupport::server;

// Make/T for a wave `name` holding the lines, every byte kept.
std::string makeLines(const std::vector<std::string>& lines, const std::string& name = "hdr") {
    // Puts a comma before each item but the first. The lines "A: 1" and "B: 2" give Make/O/T/N=2
    // hdr = {"A: 1","B: 2"} and a line end, so the next statement can be appended directly; /O
    // lets a test make the wave again.
    std::string list;
    for (const std::string& line : lines) list += (list.empty() ? "" : ",") + quote(line);
    return "Make/O/T/N=" + std::to_string(lines.size()) + " " + name + " = {" + list + "}\n";
}

// Packs three bytes into 24 bits and writes them as four digits of six bits. A short last group is
// filled with zero bits and its unused digits become '=': "ab" gives 0x616200, the indexes 24, 22
// and 8, and so "YWI=". An empty text gives an empty one.
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        // The cast to uint8_t keeps a byte of 0x80 or more from being widened as a negative
        // number, which would set all the higher bits of the group.
        for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? uint8_t(bytes[i + k]) : 0u);
        out += digits[group >> 18 & 63];
        out += digits[group >> 12 & 63];
        out += n > 1 ? digits[group >> 6 & 63] : '=';
        out += n > 2 ? digits[group & 63] : '=';
    }
    return out;
}

// False for a variable that is not set. Plain strings convert to the optional, so one helper
// serves both stored variables and reports.
bool holds(const std::optional<std::string>& text, const std::string& part) {
    return text && text->find(part) != std::string::npos;
}

// One fresh host per test. Variables and waves last from one run to the next within a test, which
// the presets in run() and the checks after it rely on.
class Request : public ::testing::Test {
protected:
    Request() : host(testsupport::netfetchOptions()) {}

    // V_Flag and the destination are set first, so that what the checks
    // see is the call's own.
    xophost::Outcome run(const std::string& statements) {
        EXPECT_EQ(host.run("Variable V_Flag = -1; String S_getHttp = \"stale\"").code, 0);
        return host.run(statements);
    }
    // Success means the transfer was carried through, whatever the server answered: a 401 passes
    // here, so tests that care about the status check responseCode() as well.
    void expectSuccess(const xophost::Outcome& outcome) {
        EXPECT_EQ(outcome.code, 0) << outcome.error;
        EXPECT_EQ(host.numVar("V_Flag"), 0.0);
        EXPECT_EQ(host.stringVar("S_error"), "");
    }
    // compact() takes out blanks, inside values too, so the expected parts are written without
    // them: "from the file" is looked for as "fromthefile".
    std::string body() { return compact(host.stringVar("S_getHttp").value_or("")); }
    double responseCode() { return host.numVar("V_responseCode").value_or(-1); }

    xophost::Host host;
};

// ---- Header lines -------------------------------------------------------

TEST_F(Request, BearerTokenOpensWhatAnswers401Without) {
    const std::string url = quote(server("HTTPBIN") + "/bearer");
    expectSuccess(run("netfetch " + url));
    EXPECT_EQ(responseCode(), 401);
    expectSuccess(run(makeLines({"Authorization: Bearer t0ken-42", "Accept: application/json"}) +
                      "netfetch/HDR=hdr " + url));
    EXPECT_EQ(responseCode(), 200);
    EXPECT_TRUE(holds(body(), "\"authenticated\":true")) << body();
    EXPECT_TRUE(holds(body(), "\"token\":\"t0ken-42\"")) << body();
    EXPECT_FALSE(holds(host.stringVar("S_headers"), "t0ken-42"));
}

// Four forms libcurl knows for a header line: a new name is added, a name it sends by itself is
// replaced, "Name:" with nothing after it removes the header, and "Name;" sends it with an empty
// value.
TEST_F(Request, LinesAddReplaceAndRemoveHeaders) {
    expectSuccess(
        run(makeLines({"X-Sample-Id: 17", "Accept: text/plain", "User-Agent:", "X-Empty;"}) +
            "netfetch/HDR=hdr " + quote(server("HTTPBIN") + "/headers")));
    const std::string report = body();
    EXPECT_TRUE(holds(report, "\"X-Sample-Id\":\"17\"")) << report;
    EXPECT_TRUE(holds(report, "\"Accept\":\"text/plain\"")) << report;
    EXPECT_TRUE(holds(report, "\"X-Empty\":\"\"")) << report;
    EXPECT_FALSE(holds(report, "User-Agent")) << report;
    EXPECT_FALSE(holds(report, "*/*")) << "libcurl's own Accept stays out: " << report;
}

TEST_F(Request, JsonPostGoesWithItsContentType) {
    expectSuccess(run(makeLines({"Content-Type: application/json"}) +
                      "netfetch/HDR=hdr/POST=\"{\\\"n\\\": [1, 2]}\" " +
                      quote(server("HTTPBIN") + "/anything")));
    EXPECT_TRUE(holds(body(), "\"method\":\"POST\"")) << body();
    EXPECT_TRUE(holds(body(), "\"json\":{\"n\":[1,2]}")) << body();
    EXPECT_TRUE(holds(body(), "\"Content-Type\":\"application/json\"")) << body();
}

// A wave without lines is accepted, unlike a wave with one empty line, which is refused below. The
// default agent name in the report shows that the usual headers still go out.
TEST_F(Request, AnEmptyWaveSendsTheRequestAsWithout) {
    expectSuccess(
        run("Make/O/T/N=0 hdr\nnetfetch/HDR=hdr " + quote(server("HTTPBIN") + "/headers")));
    EXPECT_TRUE(holds(body(), "\"User-Agent\":\"libcurl-agent/1.0\"")) << body();
}

// ---- Methods ------------------------------------------------------------

struct MethodCase {
    const char* name;
    std::string flags;  // besides /METH, after the upload file f is written
    const char* method;
    const char* path;
    const char* reported;  // a part of httpbin's compact report
};

class Method : public Request, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(Method, IsSentWithTheBodyItGoesWith) {
    const auto upload = testsupport::tempDir() / "upload.txt";
    testsupport::writeFile(upload, "from the file");
    const std::string statements = "String f = " + quote(upload.string()) + "\nnetfetch/METH=\"" +
                                   GetParam().method + "\"" + GetParam().flags + " " +
                                   quote(server("HTTPBIN") + GetParam().path);
    expectSuccess(run(statements));
    EXPECT_EQ(responseCode(), 200);
    EXPECT_TRUE(holds(body(), GetParam().reported)) << body();
    // Of the paths used here only /anything reports the method; the others each answer a single
    // method, so their 200 is proof enough. The s suffix compares text, where two bare literals
    // would compare addresses.
    if (GetParam().path == "/anything"s) {
        EXPECT_TRUE(holds(body(), "\"method\":\""s + GetParam().method + "\"")) << body();
    }
}

// The cases part the method from the flag that would otherwise choose it: post data goes by PATCH
// or PUT in place of POST, an upload by POST or PATCH in place of PUT.
INSTANTIATE_TEST_SUITE_P(
    Cases, Method,
    ::testing::Values(
        MethodCase{"delete", "", "DELETE", "/delete", "\"url\":\"http://127.0.0.1:"},
        MethodCase{"patch with post data", "/POST=\"a=1\"", "PATCH", "/patch",
                   "\"form\":{\"a\":\"1\"}"},
        MethodCase{"post data with put", "/POST=\"x=2\"", "PUT", "/put", "\"form\":{\"x\":\"2\"}"},
        MethodCase{"upload with post in place of put", "/FTP=f", "POST", "/anything",
                   "\"data\":\"fromthefile\""},
        MethodCase{"upload with patch", "/FTP=f", "PATCH", "/anything", "\"method\":\"PATCH\""}),
    testsupport::CaseName());

TEST_F(Request, MethodReachesTheServerAsGiven) {
    for (const char* method : {"DELETE", "OPTIONS", "PROPFIND"}) {
        SCOPED_TRACE(method);
        testsupport::RequestCapture capture;
        expectSuccess(run("netfetch/METH=\""s + method + "\" " + quote(capture.url("/item/3"))));
        EXPECT_EQ(capture.request().rfind(method + " /item/3 HTTP/1.1\r\n"s, 0), 0u)
            << capture.request();
    }
}

// An empty answer is still a result: it overwrites "stale" in S_getHttp, or in the named
// destination, in which case S_getHttp keeps its preset.
TEST_F(Request, HeadAsksForHeadersAloneAndStoresTheEmptyText) {
    expectSuccess(run("netfetch/METH=\"HEAD\" " + quote(server("HTTPBIN") + "/get")));
    EXPECT_EQ(responseCode(), 200);
    EXPECT_TRUE(holds(host.stringVar("S_headers"), "Content-Type: application/json"));
    EXPECT_EQ(host.stringVar("S_getHttp"), "");
    ASSERT_EQ(host.run("String dest = \"stale\"").code, 0);
    expectSuccess(run("netfetch/METH=\"HEAD\" " + quote(server("HTTPBIN") + "/get") + ", dest"));
    EXPECT_EQ(host.stringVar("dest"), "");
    EXPECT_EQ(host.stringVar("S_getHttp"), "stale");
}

TEST_F(Request, HeadSendsHeadOnTheWire) {
    // The reply promises 1000 bytes and closes without sending one. For a GET that would be a
    // cut-off transfer; the call succeeds only if it expects no body.
    testsupport::RequestCapture capture(
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
    expectSuccess(run("netfetch/METH=\"HEAD\" " + quote(capture.url("/x"))));
    EXPECT_EQ(capture.request().rfind("HEAD /x HTTP/1.1\r\n", 0), 0u) << capture.request();
    EXPECT_EQ(host.stringVar("S_getHttp"), "");
}

// ---- Refused before anything is sent ------------------------------------

struct RefusedCase {
    const char* what;
    std::string statements;  // make hdr, then the flags and the URL follow "netfetch"
    int code;
};

// gtest finds this by the type's namespace and shows the case by its text instead of its raw
// bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }

class Refused : public Request, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, FailsWithItsCodeAndSendsNothing) {
    testsupport::RequestCapture capture;
    std::string statements = GetParam().statements;
    // The first "URL" in the statements is the placeholder, so nothing before it in a case may
    // contain those letters. The capture exists only once the test runs, so its address is filled
    // in here.
    const size_t url = statements.find("URL");
    statements.replace(url, 3, quote(capture.url()));
    const xophost::Outcome outcome = run(statements);
    // A refusal ends the statement with a code of its own and leaves S_error empty, unlike a
    // failed transfer, which gives code 0 and tells its reason in S_error. The stale text and the
    // capture without a connection show that it came before anything was sent.
    EXPECT_EQ(outcome.code, GetParam().code) << outcome.error;
    EXPECT_EQ(host.numVar("V_Flag"), 1.0);
    EXPECT_EQ(host.stringVar("S_error"), "");
    EXPECT_EQ(host.stringVar("S_getHttp"), "stale");
    EXPECT_FALSE(capture.connected());
}

// One bad line refuses the whole wave, even after a good one. The NUL case needs the s suffix:
// without it the literal would end at "X-A: 1", a valid line. The line breaks in the method are
// written as escapes that the host turns into bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"numeric wave", "Make/O/N=2 hdr = {1, 2}\nnetfetch/HDR=hdr URL",
                    EXPECTED_TEXT_WAVE},
        RefusedCase{"line feed starts a second header",
                    makeLines({"X-A: 1", "X-B: 2\nX-Injected: 3"}) + "netfetch/HDR=hdr URL",
                    kHeaderLineRefusedError},
        RefusedCase{"carriage return", makeLines({"X-A: 1\r"}) + "netfetch/HDR=hdr URL",
                    kHeaderLineRefusedError},
        RefusedCase{"NUL byte", makeLines({"X-A: 1\0hidden"s}) + "netfetch/HDR=hdr URL",
                    kHeaderLineRefusedError},
        RefusedCase{"no name", makeLines({": value"}) + "netfetch/HDR=hdr URL",
                    kHeaderLineRefusedError},
        RefusedCase{"no colon", makeLines({"just text"}) + "netfetch/HDR=hdr URL",
                    kHeaderLineRefusedError},
        RefusedCase{"empty line", makeLines({""}) + "netfetch/HDR=hdr URL",
                    kHeaderLineRefusedError},
        RefusedCase{"method with a blank", "netfetch/METH=\"GET /x HTTP/1.0\" URL",
                    kMethodRefusedError},
        RefusedCase{"method with a line break", "netfetch/METH=\"GET\\r\\nX: y\" URL",
                    kMethodRefusedError},
        RefusedCase{"empty method", "netfetch/METH=\"\" URL", kMethodRefusedError},
        RefusedCase{"head with a body", "netfetch/METH=\"HEAD\"/POST=\"x\" URL",
                    kHeadWithBodyError}),
    testsupport::CaseName());

TEST_F(Request, MethodIsRefusedForOtherProtocols) {
    const std::string ftp = server("FTP") + "/";
    // The second URL names no protocol; libcurl guesses FTP from a host name that starts with
    // "ftp.", so the refusal has to cover the guess too. The name cannot resolve, so a call that
    // got as far as the lookup would end differently.
    for (const std::string& url : {ftp, "ftp.invalid/x"s, testsupport::fileUrl("/etc/hostname")}) {
        SCOPED_TRACE(url);
        const xophost::Outcome outcome = run("netfetch/METH=\"DELETE\" " + quote(url));
        EXPECT_EQ(outcome.code, kMethodNotHttpError) << outcome.error;
        EXPECT_EQ(host.numVar("V_Flag"), 1.0);
    }
}

// ---- Secrets in header lines --------------------------------------------

// What the second server received after a redirect from httpbin.
std::string receivedAfterRedirect(xophost::Host& host, const std::string& from,
                                  testsupport::RequestCapture& capture) {
    // The three secrets share the text "s3cret", so a single search covers them all; X-Plain shows
    // that the wave's other lines did go along.
    const std::string lines =
        makeLines({"Authorization: Bearer s3cret-a", "Cookie: session=s3cret-c",
                   "Proxy-Authorization: Basic s3cret-p", "X-Plain: visible"});
    const xophost::Outcome outcome =
        host.run(lines + "netfetch/HDR=hdr " +
                 quote(from + "/redirect-to?status_code=307&url=" + capture.url("/landed")));
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(host.numVar("V_Flag"), 0.0);
    // "ok" is the capture's answer, so the redirect was followed and the destination holds the
    // second server's body.
    EXPECT_EQ(host.stringVar("S_getHttp"), "ok");
    return capture.request();
}

TEST_F(Request, SecretsStayBehindWhenARedirectLeadsToAnotherPort) {
    testsupport::RequestCapture capture;
    const std::string received = receivedAfterRedirect(host, server("HTTPBIN"), capture);
    EXPECT_TRUE(holds(received, "GET /landed HTTP/1.1\r\n")) << received;
    EXPECT_TRUE(holds(received, "X-Plain: visible")) << received;
    EXPECT_FALSE(holds(received, "s3cret")) << received;
}

TEST_F(Request, SecretsStayBehindWhenARedirectLeadsToAnotherHost) {
    const std::string port = server("HTTPBIN").substr(server("HTTPBIN").rfind(':') + 1);
    const std::string url = "http://localhost:" + port +
                            "/redirect-to?url=http%3A%2F%2F127.0.0.1%3A" + port + "%2Fheaders";
    expectSuccess(run(makeLines({"Authorization: Bearer s3cret-a", "Cookie: session=s3cret-c",
                                 "X-Plain: visible"}) +
                      "netfetch/HDR=hdr " + quote(url)));
    EXPECT_TRUE(holds(host.stringVar("S_effectiveURL"), "127.0.0.1")) << "not redirected";
    EXPECT_TRUE(holds(body(), "\"X-Plain\":\"visible\"")) << body();
    EXPECT_FALSE(holds(body(), "s3cret")) << body();
}

// The target %2Fheaders is a path alone, so scheme, host and port stay the same and the secrets
// may go along. This tells a rule about other servers from one that drops secrets on every
// redirect.
TEST_F(Request, SecretsFollowARedirectOnTheSameServer) {
    expectSuccess(run(makeLines({"Authorization: Bearer s3cret-a", "Cookie: session=s3cret-c"}) +
                      "netfetch/HDR=hdr " +
                      quote(server("HTTPBIN") + "/redirect-to?url=%2Fheaders")));
    EXPECT_TRUE(holds(body(), "\"Authorization\":\"Bearers3cret-a\"")) << body();
    EXPECT_TRUE(holds(body(), "\"Cookie\":\"session=s3cret-c\"")) << body();
}

// Proxy-Authorization is for a proxy; a server reached directly never gets it.
TEST_F(Request, ProxyAuthorizationGoesToNoServer) {
    testsupport::RequestCapture capture;
    expectSuccess(run(makeLines({"Proxy-Authorization: Basic s3cret-p", "X-Plain: visible"}) +
                      "netfetch/HDR=hdr " + quote(capture.url())));
    EXPECT_TRUE(holds(capture.request(), "X-Plain: visible")) << capture.request();
    EXPECT_FALSE(holds(capture.request(), "s3cret")) << capture.request();
}

TEST_F(Request, ProxyAuthorizationReachesTheProxy) {
    const std::string login = server("PROXY_USER") + ":" + server("PROXY_PASS");
    const std::string basic = "Basic " + base64(login);
    // No /PPAS is given, so the login travels in the header line; a proxy that asks for one
    // answers 407 without it.
    expectSuccess(run(makeLines({"Proxy-Authorization: " + basic}) +
                      "netfetch/PROX=" + quote(server("PROXY")) + "/HDR=hdr " +
                      quote(server("HTTPBIN") + "/headers")));
    EXPECT_EQ(responseCode(), 200) << "the proxy took the line's credentials";
    EXPECT_FALSE(holds(body(), basic)) << body();
}

// A refused line is named by its number alone: the host's report of the
// failed statement masks the secret of a header literal it quotes.
TEST_F(Request, RefusalShowsNoSecret) {
    // Both statements share one line, so the text the host may quote contains the literal. The
    // line break inside the literal is what gets it refused.
    const xophost::Outcome outcome =
        run("Make/O/T/N=1 hdr = {\"Authorization: Bearer s3cret\\r\\nX: 1\"}; netfetch/HDR=hdr " +
            quote(server("HTTPBIN")));
    EXPECT_EQ(outcome.code, kHeaderLineRefusedError);
    EXPECT_FALSE(holds(outcome.error, "s3cret")) << outcome.error;
    EXPECT_FALSE(holds(host.stringVar("S_error"), "s3cret"));
}

// ---- Cookies within one call --------------------------------------------

// httpbin sets the cookie and redirects to /cookies, which reports those it got.
TEST_F(Request, CookieSetByTheServerGoesWithItsRedirect) {
    expectSuccess(run("netfetch " + quote(server("HTTPBIN") + "/cookies/set?lab=7&run=b2")));
    EXPECT_TRUE(holds(host.stringVar("S_effectiveURL"), "/cookies")) << "not redirected";
    EXPECT_EQ(body(), "{\"cookies\":{\"lab\":\"7\",\"run\":\"b2\"}}");
}

// The second round starts after a call that received a cookie; /cookies must report none each
// time, although the host is the same.
TEST_F(Request, NoCookieIsKeptForTheNextCall) {
    for (int call = 0; call < 2; ++call) {
        expectSuccess(run("netfetch " + quote(server("HTTPBIN") + "/cookies/set?lab=7")));
        EXPECT_EQ(body(), "{\"cookies\":{\"lab\":\"7\"}}");
        expectSuccess(run("netfetch " + quote(server("HTTPBIN") + "/cookies")));
        EXPECT_EQ(body(), "{\"cookies\":{}}");
    }
    // Nor on other threads, whose calls borrow the same handles and connections.
    for (const xophost::Outcome& outcome : host.runOnThreads(
             "netfetch " + quote(server("HTTPBIN") + "/cookies") + "; print S_getHttp", 2)) {
        EXPECT_EQ(outcome.code, 0) << outcome.error;
        EXPECT_EQ(compact(outcome.output), "{\"cookies\":{}}");
    }
}

}  // namespace
