// A proxy auto-config file is outside input: one whose FindProxyForURL
// never returns, a server that accepts and never answers or trickles, or an
// answer of hundreds of megabytes must end the discovering call within its
// /TIME, or within half a second of the user's abort, with the host intact
// and the next call working.  And an answer must be followed as it says:
// HTTPS means a proxy spoken to over TLS, never a direct connection.  The
// files are served by the run's nginx, the silent server is the test's own.
// Linux and macOS: Windows asks WinHTTP, in the host's process.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/environment.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/proxy_support.h"
#include "tests/support/run_bound.h"
#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testsupport::quote;
using testsupport::server;

const char* const kTimeLimitText =
    "Operation timed out: the time limit of 1 second given with /TIME ran out";
const std::string kLooping = "function FindProxyForURL(url, host) { for (;;) {} }\n";

std::string answering(const std::string& answer) {
    return "function FindProxyForURL(url, host) { return " + answer + "; }\n";
}

// Serves a PAC file through nginx under a name of this test's own; its URL.
std::string servedPac(const std::string& what, const std::string& script) {
    static int count = 0;
    const std::string name =
        "hostile-" + std::to_string(getpid()) + "-" + std::to_string(count++) + "-" + what + ".pac";
    testsupport::writeFile(fs::path(server("NGINX_ROOT")) / name, script);
    return server("NGINX") + "/" + name;
}

// Whether nginx has served this file yet.
bool served(const std::string& url) {
    const std::string name = url.substr(url.rfind('/'));
    return testsupport::readFile(fs::path(server("SERVERS_DIR")) / "logs" / "nginx-access.log")
               .find("GET " + name) != std::string::npos;
}

// A server that accepts and never answers; it tells when a request came.
class SilentServer {
public:
    SilentServer()
        : peer_([this](int client) {
              {
                  std::lock_guard lock(mutex_);
                  asked_ = true;
              }
              changed_.notify_all();
              testsupport::readUntilClosed(client, 60);
          }) {}
    std::string url() const { return peer_.url("/proxy.pac"); }
    bool asked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [this] { return asked_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    testsupport::LoopbackPeer peer_;  // last: its thread ends before the members it uses go
};

class HostilePac : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env_);
        host_ = std::make_unique<xophost::Host>(testsupport::netfetchOptions());
    }
    void usePac(const std::string& url) { env_.set("HTTP_PROXY", "pac+" + url); }

    // The host survives, and the next discovering call works.
    void expectNextCallWorks() {
        usePac(servedPac("direct", answering("\"DIRECT\"")));
        const auto out =
            host_->run("netfetch/PROX " + quote(server("HTTPBIN") + "/get") + "\nprint V_Flag");
        EXPECT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(out.output, "0\n") << host_->stringVar("S_error").value_or("");
    }

    testsupport::ScopedEnvironment env_;  // outlives the host
    std::unique_ptr<xophost::Host> host_;
};

struct HostileCase {
    const char* name;
    std::string (*pacUrl)(SilentServer& silent);
};

class HostilePacEnds : public HostilePac, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePacEnds, WithinTheTimeLimit) {
    SilentServer silent;
    usePac(GetParam().pacUrl(silent));
    const auto started = Clock::now();
    const auto out = testsupport::runWithin(
        *host_, "netfetch/PROX/TIME=1 " + quote(server("HTTPBIN") + "/get"), 5s);
    const auto took = Clock::now() - started;
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(host_->numVar("V_Flag"), 1.0);
    EXPECT_EQ(host_->stringVar("S_error"), kTimeLimitText);
    EXPECT_LT(took, 1500ms);
    expectNextCallWorks();
}

INSTANTIATE_TEST_SUITE_P(
    Pac, HostilePacEnds,
    ::testing::Values(HostileCase{"ScriptThatNeverReturns",
                                  [](SilentServer&) { return servedPac("looping", kLooping); }},
                      HostileCase{"ServerThatNeverAnswers",
                                  [](SilentServer& silent) { return silent.url(); }},
                      HostileCase{"ServerThatTrickles",
                                  [](SilentServer&) { return server("FAULTS") + "/slow"; }}),
    testsupport::CaseName());

// The user's abort comes once the call is discovering: the file has been
// served and its script runs, or the silent server has been asked.
TEST_F(HostilePac, EndsWithinHalfASecondOfAnAbort) {
    for (const bool looping : {true, false}) {
        SCOPED_TRACE(looping ? "script that never returns" : "server that never answers");
        SilentServer silent;
        const std::string url = looping ? servedPac("looping", kLooping) : silent.url();
        usePac(url);
        Clock::time_point requested;
        std::thread user([&] {
            if (looping) {
                for (int i = 0; i < 2000 && !served(url); ++i) std::this_thread::sleep_for(10ms);
            } else {
                EXPECT_TRUE(silent.asked());
            }
            requested = Clock::now();
            EXPECT_TRUE(host_->requestAbort());
        });
        const auto out = testsupport::runWithin(
            *host_, "netfetch/PROX " + quote(server("HTTPBIN") + "/get") + "\nprint \"after\"",
            30s);
        const auto ended = Clock::now();
        user.join();
        EXPECT_EQ(out.code, 3033) << out.error;
        EXPECT_EQ(out.output, "");
        EXPECT_LT(ended - requested, 500ms);
        EXPECT_EQ(host_->numVar("V_Flag"), 1.0);
        EXPECT_EQ(host_->stringVar("S_error"), "The transfer was aborted by the user");
        expectNextCallWorks();
    }
}

// The answer is refused as soon as it is seen to be too long: the host's
// memory does not grow by it, and the call says why.
TEST_F(HostilePac, AnAnswerOfHundredsOfMegabytesIsRefused) {
    usePac(servedPac("huge", answering("\"PROXY \" + \"x\".repeat(200 * 1000 * 1000)")));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto out = testsupport::runWithin(
        *host_, "netfetch/PROX/TIME=30 " + quote(server("HTTPBIN") + "/get"), 40s);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(host_->numVar("V_Flag"), 1.0);
    EXPECT_EQ(host_->stringVar("S_error"),
              "Proxy discovery failed: the proxy auto-config file's answer is too long");
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 50 * 1024) << "kilobytes more at the peak";
    expectNextCallWorks();
}

// HTTPS host:port is a proxy spoken to over TLS: the first bytes that reach
// it are a TLS handshake (a record of type 22).  It never means direct.
TEST_F(HostilePac, AnHttpsEntryGoesThroughThatProxyOverTls) {
    for (const char* rest : {"", "; DIRECT"}) {
        SCOPED_TRACE(std::string("HTTPS first") + rest);
        int port = 0;
        const int listener = testsupport::listenOnLoopback(&port);
        ASSERT_GE(listener, 0);
        usePac(servedPac("https",
                         answering("\"HTTPS 127.0.0.1:" + std::to_string(port) + rest + "\"")));
        const auto out = testsupport::runWithin(
            *host_, "netfetch/PROX/TIME=1 " + quote(server("HTTPBIN") + "/get"), 5s);
        ASSERT_EQ(out.code, 0) << out.error;
        ASSERT_EQ(host_->numVar("V_Flag"), 1.0) << "went past the proxy";
        const int connection = testsupport::acceptClient(listener);
        ASSERT_GE(connection, 0);
        char first = 0;
        EXPECT_EQ(testsupport::receiveSome(connection, &first, 1), 1);
        EXPECT_EQ(first, 0x16);
        testsupport::closeSocket(connection);
        testsupport::closeSocket(listener);
    }
}

// An answer that names no proxy libcurl can use fails the call, saying so;
// it never falls back to a direct connection.
TEST_F(HostilePac, AnAnswerOfNoKnownKindFailsTheCall) {
    for (const char* answer : {"FTP 127.0.0.1:21", "PROXY 127.0.0.1:1/path", "PROXY"}) {
        SCOPED_TRACE(answer);
        usePac(servedPac("unknown", answering(quote(answer))));
        const auto out = host_->run("netfetch/PROX " + quote(server("HTTPBIN") + "/get"));
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(host_->numVar("V_Flag"), 1.0) << "went direct";
        EXPECT_EQ(host_->stringVar("S_error").value_or(""),
                  std::string("Proxy discovery failed: the proxy auto-config file's answer \"") +
                      answer + "\" names no proxy that can be used");
    }
}

// The URL reaches the program on its input: a command line is there for
// every user of the machine to read, login and query token included.
// The folders of /proc, read without throwing: a process that ends while
// the list is read makes the reading fail ("No such process"), which ends
// the list instead of the test.
std::vector<fs::path> processFolders() {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error))
        found.push_back(it->path());
    return found;
}

TEST_F(HostilePac, TheUrlIsOnNoCommandLine) {
    SilentServer silent;
    usePac(silent.url());
    const std::string token = "token-" + std::to_string(getpid()) + "-secret";
    bool seen = false;
    std::thread user([&] {
        EXPECT_TRUE(silent.asked());  // the program runs, waiting for the file
        for (const fs::path& process : processFolders()) {
            std::ifstream cmdline(process / "cmdline", std::ios::binary);
            const std::string line((std::istreambuf_iterator<char>(cmdline)), {});
            seen = seen || line.find(token) != std::string::npos;
        }
        EXPECT_TRUE(host_->requestAbort());
    });
    host_->run("netfetch/PROX " + quote(server("HTTPBIN") + "/get?key=" + token));
    user.join();
    EXPECT_FALSE(seen);
}

// The programs this process started for discovery, by their ids.
std::vector<pid_t> discoveryPrograms() {
    std::vector<pid_t> found;
    for (const fs::path& process : processFolders()) {
        std::ifstream stat(process / "stat");
        std::string pid, name;
        char state = 0;
        pid_t parent = 0;
        if (stat >> pid >> name >> state >> parent && name == "(proxy-discovery)" &&
            parent == getpid())
            found.push_back(pid_t(std::stoi(pid)));
    }
    return found;
}

// A program kept for later calls may be gone by the next one (ended from
// outside): that call starts another and works, and writing to the one that
// went raises no SIGPIPE, which a host need not ignore.
TEST_F(HostilePac, AKeptProgramThatEndedIsReplaced) {
    struct sigaction previous {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, &previous);
    usePac(servedPac("direct", answering("\"DIRECT\"")));
    const std::string call =
        "netfetch/PROX " + quote(server("HTTPBIN") + "/get") + "\nprint V_Flag";
    ASSERT_EQ(host_->run(call).output, "0\n");
    const std::vector<pid_t> kept = discoveryPrograms();
    ASSERT_EQ(kept.size(), 1u);
    kill(kept[0], SIGKILL);
    waitpid(kept[0], nullptr, 0);
    EXPECT_EQ(host_->run(call).output, "0\n") << host_->stringVar("S_error").value_or("");
    EXPECT_EQ(discoveryPrograms().size(), 1u);
    host_.reset();  // message 12 ends the kept programs
    EXPECT_TRUE(discoveryPrograms().empty());
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(HostilePac, AUrlTooLongToHandOverFailsTheCall) {
    usePac(servedPac("direct", answering("\"DIRECT\"")));
    const auto out =
        host_->run("netfetch/PROX " + quote(server("HTTPBIN") + "/get?" + std::string(40000, 'q')));
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(host_->numVar("V_Flag"), 1.0);
    EXPECT_EQ(host_->stringVar("S_error").value_or(""),
              "Proxy discovery failed: the URL is longer than 32 KiB");
}

// A bundle that lost its program fails the call, naming it, and sends
// nothing: neither through a proxy nor direct.
TEST_F(HostilePac, AMissingProgramFailsTheCallNamingIt) {
    const fs::path bundle = testsupport::tempDir() / "netfetch64.xop";
    fs::copy(testsupport::netfetchBundle(), bundle, fs::copy_options::recursive);
    const fs::path program = bundle / "Contents" / "Linux" / "proxy-discovery";
    ASSERT_TRUE(fs::remove(program));
    xophost::HostOptions options = testsupport::netfetchOptions();
    options.plugins = {bundle};
    xophost::Host host(options);
    const auto out = host.run("netfetch/PROX " + quote(server("HTTPBIN") + "/get"));
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(host.numVar("V_Flag"), 1.0);
    EXPECT_EQ(host.stringVar("S_error").value_or(""),
              "Proxy discovery failed: " + program.string() +
                  " could not be started: No such file or directory");
    EXPECT_EQ(host.numVar("V_responseCode"), 0.0);
}

}  // namespace

#endif  // _WIN32
