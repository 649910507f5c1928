// Fetches into variables: procedures that call netfetch through xophost
// against the run's servers, checking what the servers received (httpbin
// reports it back) and what landed in V_Flag, S_error and the result.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/signal_watch.h"
#include "tests/support/support.h"
#include "tests/testplugin/limited_memory.h"

namespace {

using testsupport::compact;
using testsupport::quote;
using testsupport::server;

// A file of the test's own under nginx's root; returns its path on the server.
std::string publish(const std::string& name, std::string_view bytes) {
    std::string file = "executor_" + name;
    testsupport::writeFile(std::filesystem::path(server("NGINX_ROOT")) / file, bytes);
    return "/" + file;
}

using testsupport::closedPort;

// A name under .invalid whose first label is longer than DNS allows, so the
// resolver refuses it without sending a query anywhere.
const std::string kUnresolvableUrl = "http://" + std::string(70, 'n') + ".invalid/";

// Bytes that no text routine would carry whole.
const std::string kBinaryBody = std::string("head\0mid\0\0\xff tail", 17);

class FetchTest : public ::testing::Test {
protected:
    explicit FetchTest(xophost::HostOptions options = testsupport::netfetchOptions())
        : host(std::move(options)) {}

    // V_Flag is set to -1 first, so that what the checks see is the calls' own.
    xophost::Outcome run(const std::string& statements) {
        EXPECT_EQ(host.run("Variable V_Flag = -1").code, 0);
        return host.run(statements);
    }
    // Empties S_getHttp, for a check that the next call stored its body.
    void clearBody() { ASSERT_EQ(host.run("String S_getHttp = \"\"").code, 0); }
    std::optional<std::string> str(std::string_view name) { return host.stringVar(name); }
    std::optional<double> vFlag() { return host.numVar("V_Flag"); }

    // The call succeeded: code 0, V_Flag 0, S_error empty.
    void expectSuccess(const xophost::Outcome& outcome) {
        EXPECT_EQ(outcome.code, 0) << outcome.error;
        EXPECT_EQ(vFlag(), 0.0);
        EXPECT_EQ(str("S_error"), "");
    }
    // The transfer failed and the call did not: code 0, V_Flag 1, libcurl's text.
    void expectFailedTransfer(const xophost::Outcome& outcome, const std::string& text) {
        EXPECT_EQ(outcome.code, 0) << outcome.error;
        EXPECT_EQ(vFlag(), 1.0);
        EXPECT_NE(str("S_error").value_or("").find(text), std::string::npos)
            << "S_error: " << str("S_error").value_or("<unset>");
    }
    // The call failed with a host code before any transfer: S_error stays empty.
    void expectCodeBeforeTransfer(const xophost::Outcome& outcome, int code) {
        EXPECT_EQ(outcome.code, code) << outcome.error;
        EXPECT_EQ(vFlag(), 1.0);
        EXPECT_EQ(str("S_error"), "");
    }

    xophost::Host host;
};

// ---- Bodies that arrive ------------------------------------------------

struct BodyCase {
    const char* name;
    std::string body;
    bool intoNamedVariable;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BodyTest : public FetchTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyTest, ArrivesWholeInTheDestination) {
    const BodyCase& c = GetParam();
    std::string url = server("NGINX") + publish(c.name, c.body);
    if (c.intoNamedVariable) {
        auto outcome = run("String dest = \"before\"\nnetfetch " + quote(url) + ", dest");
        expectSuccess(outcome);
        EXPECT_EQ(str("dest"), c.body);
        EXPECT_EQ(str("S_getHttp").value_or(""), "");
    } else {
        expectSuccess(run("netfetch " + quote(url)));
        EXPECT_EQ(str("S_getHttp"), c.body);
    }
}

INSTANTIATE_TEST_SUITE_P(Executor, BodyTest,
                         ::testing::Values(BodyCase{"text_default", "plain text\n", false},
                                           BodyCase{"text_named", "plain text\n", true},
                                           BodyCase{"binary_default", kBinaryBody, false},
                                           BodyCase{"binary_named", kBinaryBody, true},
                                           BodyCase{"large_default",
                                                    std::string(3 * 1024 * 1024 + 7, 'L'), false}),
                         testsupport::CaseName());

TEST_F(FetchTest, FileUrlFetchesALocalFile) {
    auto path = testsupport::tempDir() / "local.bin";
    testsupport::writeFile(path, kBinaryBody);
    expectSuccess(run("netfetch " + quote("file://" + path.string())));
    EXPECT_EQ(str("S_getHttp"), kBinaryBody);
}

TEST_F(FetchTest, HttpsWithTheRunsTrustedCertificate) {
    std::string url = server("NGINX_TLS") + publish("tls.txt", "over TLS");
    expectSuccess(run("netfetch " + quote(url)));
    EXPECT_EQ(str("S_getHttp"), "over TLS");
}

// The certificate names 127.0.0.1 only: the same server under another name
// of the same address is refused, trusted CA or not.
TEST_F(FetchTest, HttpsToAHostTheCertificateDoesNotNameFails) {
    std::string url = server("NGINX_TLS") + publish("tls_name.txt", "must not arrive");
    const size_t address = url.find("127.0.0.1");
    ASSERT_NE(address, std::string::npos) << url;
    url.replace(address, 9, "localhost");
    auto outcome = run("String dest = \"untouched\"\nnetfetch " + quote(url) + ", dest");
    expectFailedTransfer(outcome,
                         "no alternative certificate subject name matches target host name "
                         "'localhost'");
    EXPECT_EQ(str("dest"), "untouched");
}

// An empty body on success is what the call received: the destination
// holds the empty text, never an earlier call's answer.
TEST_F(FetchTest, EmptyBodyStoresTheEmptyText) {
    std::string emptyFile = server("NGINX") + publish("empty", "");
    std::string noContent = server("HTTPBIN") + "/status/204";
    std::string notFoundWithoutBody = server("HTTPBIN") + "/status/404";
    for (const auto& url : {emptyFile, noContent, notFoundWithoutBody}) {
        SCOPED_TRACE(url);
        auto outcome = run("String dest = \"untouched\"\nnetfetch " + quote(url) + ", dest");
        expectSuccess(outcome);
        EXPECT_EQ(str("dest"), "");

        std::string first = server("NGINX") + publish("first", "first body");
        expectSuccess(run("netfetch " + quote(first) + "\nnetfetch " + quote(url)));
        EXPECT_EQ(str("S_getHttp"), "");
    }
}

// An HTTP error status is no transfer failure: the body is stored.
TEST_F(FetchTest, ErrorStatusesAreSuccessesWithTheirBody) {
    struct Case {
        std::string url;
        std::string inBody;
    };
    std::vector<Case> cases = {
        {server("NGINX") + "/executor_no_such_file", "404 Not Found"},
        {server("HTTPBIN") + "/status/418", "teapot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        expectSuccess(run("netfetch " + quote(c.url)));
        EXPECT_NE(str("S_getHttp").value_or("").find(c.inBody), std::string::npos);
    }
    // httpbin's 500 has no body: the destination holds the empty text.
    expectSuccess(run("String dest = \"untouched\"\nnetfetch " +
                      quote(server("HTTPBIN") + "/status/500") + ", dest"));
    EXPECT_EQ(str("dest"), "");
}

// ---- What the server received -------------------------------------------

TEST_F(FetchTest, PlainFetchIsAGetWithTheAgentName) {
    expectSuccess(run("netfetch " + quote(server("HTTPBIN") + "/anything")));
    std::string echo = compact(str("S_getHttp").value_or(""));
    EXPECT_NE(echo.find("\"method\":\"GET\""), std::string::npos) << echo;
    EXPECT_NE(echo.find("\"User-Agent\":\"libcurl-agent/1.0\""), std::string::npos) << echo;
}

TEST_F(FetchTest, PostSendsTheExactBytes) {
    struct Case {
        const char* name;
        std::string data;
        std::string contentLength;
        std::string form;
    };
    std::vector<Case> cases = {
        {"with NUL bytes", std::string("x=a\0b\0c", 7), "7",
         "\"form\":{\"x\":\"a\\u0000b\\u0000c\"}"},
        {"empty", "", "0", "\"form\":{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSuccess(
            run("netfetch/POST=" + quote(c.data) + " " + quote(server("HTTPBIN") + "/anything")));
        std::string echo = compact(str("S_getHttp").value_or(""));
        EXPECT_NE(echo.find("\"method\":\"POST\""), std::string::npos) << echo;
        EXPECT_NE(echo.find("\"Content-Length\":\"" + c.contentLength + "\""), std::string::npos)
            << echo;
        EXPECT_NE(echo.find(c.form), std::string::npos) << echo;
    }
}

// /PASS lets libcurl pick the method the server asks for.
TEST_F(FetchTest, CredentialsServeBasicAndDigestAuth) {
    for (const char* path : {"/basic-auth/user/passwd", "/digest-auth/auth/user/passwd"}) {
        SCOPED_TRACE(path);
        clearBody();  // a refused digest answer (401) has no body to store
        expectSuccess(run("netfetch/PASS=\"user:passwd\" " + quote(server("HTTPBIN") + path)));
        std::string echo = compact(str("S_getHttp").value_or(""));
        EXPECT_NE(echo.find("\"authenticated\":true"), std::string::npos) << echo;
    }
}

TEST_F(FetchTest, RedirectsAreFollowedUpToFifty) {
    std::string base = server("HTTPBIN");
    expectSuccess(run("netfetch " + quote(base + "/redirect/50")));
    EXPECT_NE(compact(str("S_getHttp").value_or("")).find("/get\""), std::string::npos);

    expectFailedTransfer(run("netfetch " + quote(base + "/redirect/51")),
                         "Maximum (50) redirects followed");
}

// ---- Transfers that fail -------------------------------------------------

TEST_F(FetchTest, FailedTransfersReportLibcurlsText) {
    struct Case {
        std::string url;
        std::string text;
    };
    std::vector<Case> cases = {
        {kUnresolvableUrl, "Could not resolve host"},
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", "Failed to connect"},
        {server("NGINX_TLS_UNTRUSTED") + "/", "SSL certificate problem"},
        // Part of the body arrived first: it is dropped, not stored.
        {server("FAULTS") + "/length-too-large", "transfer closed with"},
        // libcurl writes no text of its own for these: its text for the code stands in.
        {"", "URL using bad/illegal format or missing URL"},
        {"http://127.0.0.1:99999/", "URL using bad/illegal format or missing URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto outcome = run("String dest = \"untouched\"\nnetfetch " + quote(c.url) + ", dest");
        expectFailedTransfer(outcome, c.text);
        EXPECT_EQ(str("dest"), "untouched");
    }
}

// The next call starts with an empty error text.
TEST_F(FetchTest, SuccessAfterAFailureClearsTheErrorText) {
    std::string good = server("NGINX") + publish("after_failure", "fine");
    expectSuccess(run("netfetch " + quote(kUnresolvableUrl) + "\nnetfetch " + quote(good)));
    EXPECT_EQ(str("S_getHttp"), "fine");
}

// A NUL byte would cut the text that libcurl sees short and send something
// else; such a call fails without a transfer.
TEST_F(FetchTest, NulByteInUrlOrCredentialsFailsTheTransfer) {
    std::string url = quote(server("HTTPBIN") + "/basic-auth/user/passwd");
    expectFailedTransfer(run("netfetch " + url + " + num2char(0) + \"x\""), "URL holds a NUL byte");
    EXPECT_EQ(str("S_getHttp").value_or(""), "");
    expectFailedTransfer(run("netfetch/PASS=\"user:passwd\" + num2char(0) + \"x\" " + url),
                         "/PASS holds a NUL byte");
    EXPECT_EQ(str("S_getHttp").value_or(""), "");
}

// libcurl refuses texts of more than 8 MB; a refused /PASS must not send
// the request without credentials and report success.
TEST_F(FetchTest, OverlongUrlOrCredentialsFailsTheTransfer) {
    std::string doubling = "String big = \"user:pass\"\n";
    for (int i = 0; i < 20; ++i) doubling += "big = big + big\n";  // 9 MiB
    std::string url = quote(server("HTTPBIN") + "/basic-auth/user/passwd");
    ASSERT_EQ(run(doubling).code, 0);
    expectFailedTransfer(run("netfetch/PASS=big " + url), "/PASS is longer than libcurl accepts");
    expectFailedTransfer(run("netfetch \"http://127.0.0.1/\" + big"),
                         "URL is longer than libcurl accepts");
    EXPECT_EQ(str("S_getHttp").value_or(""), "");
}

// ---- Time limit ----------------------------------------------------------

TEST_F(FetchTest, TimeLimitEndsASlowTransfer) {
    expectFailedTransfer(run("netfetch/TIME=1 " + quote(server("HTTPBIN") + "/delay/5")),
                         "timed out");
    EXPECT_EQ(str("S_getHttp").value_or(""), "");
}

// Zero, negative, NaN and fractions below one set no limit.  (The clamp of
// values past what libcurl accepts is time_limit_test's table.)
TEST_F(FetchTest, TimeValuesThatSetNoLimit) {
    // A one-second response outlives any limit these could set by mistake;
    // 0.5 rounded up would be 1 s, so it gets a two-second one.
    struct Case {
        const char* time;
        const char* path;
    };
    for (const auto& c : {Case{"0", "/delay/1"}, Case{"-1", "/delay/1"}, Case{"nan", "/delay/1"},
                          Case{"0.5", "/delay/2"}}) {
        SCOPED_TRACE(c.time);
        expectSuccess(
            run(std::string("netfetch/TIME=") + c.time + " " + quote(server("HTTPBIN") + c.path)));
    }
}

// ---- Codes before any transfer -------------------------------------------

// An unresolvable URL would leave libcurl's text in S_error had a transfer run.
TEST_F(FetchTest, NumericDestinationGives906BeforeAnyTransfer) {
    auto outcome = run("Variable num = 3\nnetfetch " + quote(kUnresolvableUrl) + ", num");
    expectCodeBeforeTransfer(outcome, 906);
    EXPECT_EQ(host.numVar("num"), 3.0);
}

// The host's error names the variable, its caret under the name.
TEST_F(FetchTest, MissingDestinationGivesTheHostsCodeNamingIt) {
    const std::string call = "netfetch " + quote(kUnresolvableUrl) + ", noSuchVariable";
    auto outcome = run(call);
    EXPECT_EQ(outcome.code, 3016) << outcome.error;
    EXPECT_EQ(outcome.error.substr(0, outcome.error.find('\n')),
              "error 3016: no such variable: noSuchVariable");
    EXPECT_EQ(outcome.column, int(call.find("noSuchVariable")) + 1);
    EXPECT_EQ(vFlag(), 1.0);
    EXPECT_EQ(str("S_error"), "");
}

TEST_F(FetchTest, NullStringsGive904) {
    std::string url = quote(kUnresolvableUrl);
    for (const std::string& call :
         {std::string("netfetch nullString"), "netfetch/PASS=nullString " + url,
          "netfetch/POST=nullString " + url}) {
        SCOPED_TRACE(call);
        expectCodeBeforeTransfer(run("String nullString\n" + call), 904);
    }
}

// The host refuses to store into an output string variable whose name a
// numeric variable already holds: the good transfer then reports failure.
TEST_F(FetchTest, FailedStoreAfterAGoodTransferFollowsTheFailureBranch) {
    std::string url = server("NGINX") + publish("store_fails", "body");
    auto outcome = run("Variable S_getHttp = 1\nnetfetch " + quote(url));
    EXPECT_EQ(outcome.code, 3005) << outcome.error;
    EXPECT_EQ(outcome.line, 2);
    EXPECT_EQ(vFlag(), 1.0);
    EXPECT_EQ(str("S_error"), "");
}

// An output variable that a variable of the other kind holds cannot be
// set: the host fails the call rather than leave its outcome unreported,
// whether the transfer succeeded (V_Flag held by a string) or failed
// (S_error held by a number).
TEST_F(FetchTest, OutputNameHeldByAVariableOfTheOtherKindFailsTheCall) {
    auto outcome = host.run("String V_Flag = \"held\"\nnetfetch \"file:///dev/null\"");
    EXPECT_EQ(outcome.code, 3005) << outcome.error;
    EXPECT_EQ(outcome.line, 2);
}

TEST_F(FetchTest, OutputNameHeldByAVariableOfTheOtherKindFailsAFailedCall) {
    auto outcome = host.run("Variable S_error = 7\nnetfetch " + quote(kUnresolvableUrl));
    EXPECT_EQ(outcome.code, 3005) << outcome.error;
    EXPECT_EQ(outcome.line, 2);
}

// A failed setting of S_error keeps its code; the body is not stored
// afterwards as if nothing had happened.
TEST_F(FetchTest, FailedErrorTextKeepsItsCodeAndStoresNothing) {
    std::string url = server("NGINX") + publish("error_text_fails", "body");
    auto outcome = run("Variable S_error = 1\nnetfetch " + quote(url));
    EXPECT_EQ(outcome.code, 3005) << outcome.error;
    EXPECT_EQ(outcome.line, 2);
    EXPECT_EQ(str("S_getHttp").value_or(""), "");
}

class OldHostTest : public ::testing::Test {
protected:
    static xophost::HostOptions withVersion(int version) {
        auto options = testsupport::netfetchOptions();
        options.hostVersion = version;
        return options;
    }
};

TEST_F(OldHostTest, Version699Gives10001AndSetsNothing) {
    xophost::Host old(withVersion(699));
    auto outcome = old.run("Variable V_Flag = 7\nString S_error = \"kept\"\nnetfetch " +
                           quote(server("NGINX") + publish("old_host", "body")));
    EXPECT_EQ(outcome.code, 10001);
    EXPECT_EQ(old.numVar("V_Flag"), 7.0);
    EXPECT_EQ(old.stringVar("S_error"), "kept");
    EXPECT_EQ(old.stringVar("S_getHttp").value_or(""), "");
}

TEST_F(OldHostTest, Version700Proceeds) {
    xophost::Host oldest(withVersion(700));
    auto outcome =
        oldest.run("netfetch " + quote(server("NGINX") + publish("oldest_host", "body")));
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(oldest.stringVar("S_getHttp"), "body");
}

// ---- Threads -------------------------------------------------------------

// Eight calls at once, each with its own buffer: every thread gets the whole
// file, and a distinct per-request answer proves no result was shared.
TEST_F(FetchTest, WorkerThreadsEachGetTheirOwnBodies) {
    std::string content;
    for (int i = 0; i < 512 * 1024; ++i) content.push_back(static_cast<char>((i * 131) % 251));
    std::string file = server("NGINX") + publish("threads.bin", content);
    std::string uuid = server("HTTPBIN") + "/uuid";
    auto outcomes = host.runOnThreads("netfetch " + quote(file) + "\nprint S_getHttp\nnetfetch " +
                                          quote(uuid) + "\nprint S_getHttp",
                                      8);
    ASSERT_EQ(outcomes.size(), 8u);
    std::set<std::string> uuids;
    for (const auto& outcome : outcomes) {
        ASSERT_EQ(outcome.code, 0) << outcome.error;
        ASSERT_GT(outcome.output.size(), content.size() + 1);
        EXPECT_TRUE(outcome.output.compare(0, content.size() + 1, content + "\n") == 0);
        uuids.insert(outcome.output.substr(content.size() + 1));
    }
    EXPECT_EQ(uuids.size(), 8u);
}

// Failing calls on many threads at once, each failure naming what only its
// own call asked for (a host name, a port): an error text shared between
// calls shows as another call's name.  Each worker's last call succeeds
// and must leave S_error empty.
TEST_F(FetchTest, WorkerThreadsEachGetTheirOwnErrorText) {
    constexpr int kWorkers = 16, kCalls = 24;
    struct Expected {
        std::string statement, error;
    };
    auto expectedFor = [](int worker) {
        std::vector<Expected> calls;
        const int port = closedPort();
        for (int call = 0; call < kCalls; ++call) {
            const std::string name = std::string(64, 'n') + "-" + std::to_string(worker) + "-" +
                                     std::to_string(call) + ".invalid";
            if (call % 2 == 0)
                calls.push_back({"netfetch " + quote("http://" + name + "/"),
                                 "Could not resolve host: " + name});
            else
                calls.push_back(
                    {"netfetch " + quote("http://127.0.0.1:" + std::to_string(port) + "/"),
                     "127.0.0.1 port " + std::to_string(port)});
        }
        return calls;
    };
    std::vector<std::vector<Expected>> expected;
    for (int worker = 0; worker < kWorkers; ++worker) expected.push_back(expectedFor(worker));
    const std::string good = "netfetch " + quote(server("NGINX") + publish("after_errors", "ok"));

    std::vector<xophost::Outcome> outcomes(kWorkers);
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker) {
        std::string source;
        for (const Expected& call : expected[worker])
            source += call.statement + "\nprint \"@@\", V_Flag, S_error\n";
        source += good + "\nprint \"@@\", V_Flag, S_error, S_getHttp\n";
        workers.emplace_back(
            [&, worker, source] { outcomes[worker] = host.runOnThreads(source, 1).at(0); });
    }
    for (std::thread& t : workers) t.join();

    for (int worker = 0; worker < kWorkers; ++worker) {
        SCOPED_TRACE("worker " + std::to_string(worker));
        ASSERT_EQ(outcomes[worker].code, 0) << outcomes[worker].error;
        std::vector<std::string> printed;
        std::istringstream lines(outcomes[worker].output);
        for (std::string line; std::getline(lines, line);) printed.push_back(line);
        ASSERT_EQ(printed.size(), size_t(kCalls + 1));
        for (int call = 0; call < kCalls; ++call) {
            EXPECT_EQ(printed[call].rfind("@@ 1 ", 0), 0u) << printed[call];
            EXPECT_NE(printed[call].find(expected[worker][call].error), std::string::npos)
                << "call " << call << " printed: " << printed[call];
        }
        EXPECT_EQ(printed[kCalls], "@@ 0  ok");
    }
}

// ---- Signals -------------------------------------------------------------

// Told to use signals, libcurl would set SIGPIPE to be ignored for the
// length of the transfer, under the feet of the host and its other threads.
TEST_F(FetchTest, TransferLeavesTheSignalHandlersAlone) {
    testsupport::SigpipeWatch watch;
    clearBody();
    expectSuccess(run("netfetch " + quote(server("HTTPBIN") + "/delay/1")));
    EXPECT_NE(compact(str("S_getHttp").value_or("")).find("\"url\":"), std::string::npos);
    EXPECT_GT(watch.looksDuringTransfers(), 0);
    EXPECT_EQ(watch.changesDuringTransfers(), 0) << "SIGPIPE's handler changed during the transfer";
}

// Calls on many threads at once leave the process's SIGPIPE handler as the
// host set it.
TEST_F(FetchTest, WorkerThreadsLeaveTheSigpipeHandlerInPlace) {
    testsupport::SigpipeWatch watch;
    const std::string url = server("NGINX") + publish("sigpipe_threads", "x");
    std::string source;
    for (int call = 0; call < 30; ++call) source += "netfetch " + quote(url) + "\n";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const xophost::Outcome& out : host.runOnThreads(source, 8))
            ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_TRUE(testsupport::SigpipeWatch::handlerInPlace());
    }
}

// ---- Memory running out ------------------------------------------------------

// The same plug-in built with a result-buffer allocator that refuses blocks
// over 1 MiB (tests/testplugin/limited_memory.cpp).
class LimitedMemoryTest : public FetchTest {
protected:
    static xophost::HostOptions limitedPlugin() {
        auto options = testsupport::netfetchOptions();
        options.plugins = {LIMITED_PLUGIN_BUNDLE};
        return options;
    }
    LimitedMemoryTest() : FetchTest(limitedPlugin()) {}
};

TEST_F(LimitedMemoryTest, ExhaustedSinkGivesCode1AndStoresNothing) {
    ASSERT_TRUE(host.loadErrors().empty());
    std::string small = server("NGINX") + publish("fits", "fits");
    expectSuccess(run("netfetch " + quote(small)));
    EXPECT_EQ(str("S_getHttp"), "fits");

    std::string large = server("NGINX") + publish("too_large", std::string(4 * 1024 * 1024, 'M'));
    auto outcome = run("String dest = \"untouched\"\nnetfetch " + quote(large) + ", dest");
    EXPECT_EQ(outcome.code, 1) << outcome.error;
    EXPECT_EQ(vFlag(), 1.0);
    EXPECT_EQ(str("dest"), "untouched");
}

// An upload whose reply no variable is to hold (/FTP with /FILE) keeps none
// of it: a reply beyond what the result buffer may take still succeeds.
TEST_F(LimitedMemoryTest, UploadReplyStoredNowhereIsNotCollected) {
    const std::string body(2 * limitedmemory::kDefaultLimit, 'U');
    const std::string local = server("NGINX_ROOT") + publish("upload_reply", body);
    auto outcome = run("String S_getHttp = \"untouched\"\nnetfetch/FILE=\"/nonexistent/x\"/FTP=" +
                       quote(local) + " " + quote(server("HTTPBIN") + "/put"));
    expectSuccess(outcome);
    EXPECT_EQ(str("S_getHttp"), "");
}

// The plug-in built with curl_easy_init giving no handle
// (tests/testplugin/no_handle.cpp): a failure, never a quiet success.
TEST(NoHandleTest, MissingTransferHandleGivesCode1AndStoresNothing) {
    auto options = testsupport::netfetchOptions();
    options.plugins = {NO_HANDLE_PLUGIN_BUNDLE};
    xophost::Host host(options);
    ASSERT_TRUE(host.loadErrors().empty());
    std::string url = server("NGINX") + publish("no_handle", "body");
    auto outcome = host.run("String dest = \"untouched\"\nnetfetch " + quote(url) + ", dest");
    EXPECT_EQ(outcome.code, 1) << outcome.error;
    EXPECT_EQ(host.numVar("V_Flag"), 1.0);
    EXPECT_EQ(host.stringVar("S_error"), "");
    EXPECT_EQ(host.stringVar("dest"), "untouched");
}

// The plug-in built with libcurl refusing some options
// (tests/testplugin/refused_option.cpp).  An option this libcurl lacks is
// left unset, as curl's own tool does; any other refusal fails the transfer
// with libcurl's code, and running out of memory fails the call.
struct RefusedOptionCase {
    const char* name;
    const char* flags;
    int code;
    double vFlag;
    std::string error;
    const char* dest;
};

class RefusedOptionTest : public ::testing::TestWithParam<RefusedOptionCase> {};

TEST_P(RefusedOptionTest, OnlyAnOptionLibcurlLacksIsLeftUnset) {
    const RefusedOptionCase& c = GetParam();
    auto options = testsupport::netfetchOptions();
    options.plugins = {REFUSED_OPTION_PLUGIN_BUNDLE};
    xophost::Host host(options);
    ASSERT_TRUE(host.loadErrors().empty());
    const std::string url = server("NGINX") + publish("refused_option", "body");
    auto outcome = host.run("String dest = \"untouched\"\nnetfetch" + std::string(c.flags) + " " +
                            quote(url) + ", dest");
    EXPECT_EQ(outcome.code, c.code) << outcome.error;
    EXPECT_EQ(host.numVar("V_Flag"), c.vFlag);
    EXPECT_EQ(host.stringVar("S_error"), c.error);
    EXPECT_EQ(host.stringVar("dest"), c.dest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOptionTest,
    ::testing::Values(RefusedOptionCase{"not built in or unknown", "", 0, 0.0, "", "body"},
                      RefusedOptionCase{"bad argument", "/PASS=\"user:pw\"", 0, 1.0,
                                        curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT),
                                        "untouched"},
                      RefusedOptionCase{"out of memory", "/METH=\"PUT\"", 1, 1.0, "", "untouched"}),
    testsupport::CaseName());

}  // namespace
