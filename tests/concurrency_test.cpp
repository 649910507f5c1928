// Many calls at once: worker threads mix fetches into variables (over HTTP
// and HTTPS), POSTs, forms and file downloads, sharing connections, while
// the main thread keeps making calls with /S that save a proxy.  The
// credential store is out of reach (the run's store is left to
// proxy_store_test.cpp), so the proxy refuses the main thread's calls: its
// reply shows that they, and only they, went through it.  Every body must be
// the right one and every file whole; under the thread sanitizer (the tsan
// preset) the run must be clean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/support/proxy_support.h"
#include "tests/support/support.h"

namespace {

using testsupport::compact;
using testsupport::quote;
using testsupport::server;

constexpr int kWorkers = 32;
constexpr int kCallsPerWorker = 50;
constexpr int kBodies = 4;

enum class Kind { Get, Post, Form, File };

Kind kindOf(int worker, int call) { return Kind((worker + call) % 4); }

std::string marker(int call) { return "@@" + std::to_string(call) + "@@"; }

// Distinct bodies of different sizes, one per file under nginx's root.
std::string makeBody(int index) {
    std::string body;
    for (int i = 0; i < 20000 * (index + 1); ++i) body += char('a' + (i * 7 + index) % 26);
    return body + std::string("\0tail", 5);
}

const std::string& bodyBytes(int index) {
    static const std::vector<std::string> bodies = [] {
        std::vector<std::string> made;
        for (int i = 0; i < kBodies; ++i) made.push_back(makeBody(i));
        return made;
    }();
    return bodies.at(index);
}

std::string bodyName(int index) {
    return "concurrency_" + std::to_string(getpid()) + "_" + std::to_string(index) + ".bin";
}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env);
        proxytest::useUnreachableStore(env);
        options = testsupport::netfetchOptions();
        files = testsupport::tempDir() / "downloads";
        std::filesystem::create_directories(files);
        for (int i = 0; i < kBodies; ++i)
            testsupport::writeFile(std::filesystem::path(server("NGINX_ROOT")) / bodyName(i),
                                   bodyBytes(i));
    }

    std::filesystem::path fileOf(int worker, int call) const {
        return files / (std::to_string(worker) + "_" + std::to_string(call) + ".bin");
    }

    // One worker's statements: each call, then its marker, V_Flag and S_error,
    // then the body where it went to a variable.
    std::string workerSource(int worker) const {
        const std::string httpbinPost = quote(server("HTTPBIN") + "/post");
        std::string source;
        for (int call = 0; call < kCallsPerWorker; ++call) {
            const std::string t = std::to_string(worker), i = std::to_string(call);
            // Half the workers fetch over TLS, sharing the CA store and sessions.
            const std::string base = server(worker % 2 == 0 ? "NGINX" : "NGINX_TLS");
            const std::string body = quote(base + "/" + bodyName(call % kBodies));
            switch (kindOf(worker, call)) {
            case Kind::Get: source += "netfetch/TIME=120 " + body; break;
            case Kind::Post:
                source += "netfetch/TIME=120/POST=\"t=" + t + "&i=" + i + "\" " + httpbinPost;
                break;
            case Kind::Form:
                source +=
                    "Make/O/T/N=(2,2) fields = {\"t\", \"i\", \"" + t + "\", \"" + i + "\"}\n";
                source += "netfetch/TIME=120/FORM=fields " + httpbinPost;
                break;
            case Kind::File:
                source +=
                    "netfetch/TIME=120/FILE=" + quote(fileOf(worker, call).string()) + " " + body;
                break;
            }
            source += "\nprint \"" + marker(call) + "\", V_Flag, S_error\n";
            if (kindOf(worker, call) != Kind::File) source += "print S_getHttp\n";
        }
        return source;
    }

    // What one call printed: from its marker to the next one.
    static std::string section(const std::string& output, int call) {
        const size_t start = output.find(marker(call) + " ");
        if (start == std::string::npos) return {};
        const size_t end = output.find(marker(call + 1) + " ", start);
        return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }

    void checkWorker(int worker, const xophost::Outcome& outcome) {
        ASSERT_EQ(outcome.code, 0) << "worker " << worker << ": " << outcome.error;
        for (int call = 0; call < kCallsPerWorker; ++call) {
            SCOPED_TRACE("worker " + std::to_string(worker) + " call " + std::to_string(call));
            const std::string printed = section(outcome.output, call);
            const std::string head = marker(call) + " 0 \n";
            ASSERT_EQ(printed.substr(0, head.size()), head) << printed.substr(0, 200);
            const std::string body = printed.substr(head.size());
            const std::string fields =
                "\"i\":\"" + std::to_string(call) + "\",\"t\":\"" + std::to_string(worker) + "\"";
            switch (kindOf(worker, call)) {
            case Kind::Get:
                EXPECT_TRUE(body == bodyBytes(call % kBodies) + "\n") << "wrong body";
                break;
            case Kind::Post:
            case Kind::Form:
                EXPECT_NE(compact(body).find("\"form\":{" + fields + "}"), std::string::npos)
                    << body;
                break;
            case Kind::File:
                EXPECT_TRUE(testsupport::readFile(fileOf(worker, call)) ==
                            bodyBytes(call % kBodies))
                    << "wrong file";
                break;
            }
        }
    }

    testsupport::ScopedEnvironment env;
    xophost::HostOptions options;
    std::filesystem::path files;
};

TEST_F(Concurrency, WorkersFetchWhileTheMainThreadSavesSettings) {
    auto host = proxytest::startHost(options);
    std::vector<xophost::Outcome> outcomes(kWorkers);
    std::atomic<int> running{kWorkers};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < kWorkers; ++worker)
        workers.emplace_back([&, worker, source = workerSource(worker)] {
            outcomes[worker] = host->runOnThreads(source, 1).at(0);
            --running;
        });

    // The main thread saves the proxy again and again until every worker is
    // done, and at least a few times.
    int mainCalls = 0;
    while (running > 0 || mainCalls < 3) {
        EXPECT_EQ(proxytest::fetch(*host, "/S/PROX=proxy"), proxytest::Route::Refused);
        ++mainCalls;
    }
    for (std::thread& t : workers) t.join();

    for (int worker = 0; worker < kWorkers; ++worker) checkWorker(worker, outcomes[worker]);
    // What the main thread saved is what its next plain call uses.
    EXPECT_EQ(proxytest::fetch(*host, ""), proxytest::Route::Refused);
}

// Each call's error text is its own: threads whose calls fail at the same
// time, each with a text that names its own URL, never show another's.
TEST_F(Concurrency, EachCallKeepsItsOwnErrorText) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 100;
    auto host = proxytest::startHost(options);
    const std::string missing = "/nonexistent-" + std::to_string(getpid());
    std::vector<std::string> expected(kThreads);
    std::vector<xophost::Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        std::string source;
        for (int call = 0; call < kCalls; ++call) {
            const std::string path =
                missing + "/" + std::to_string(thread) + "/" + std::to_string(call);
            source += "netfetch " + quote("file://" + path) + "\nprint V_Flag, S_error\n";
            expected[thread] += "1 Couldn't open file " + path + "\n";
        }
        threads.emplace_back(
            [&, thread, source] { outcomes[thread] = host->runOnThreads(source, 1).at(0); });
    }
    for (std::thread& t : threads) t.join();
    for (int thread = 0; thread < kThreads; ++thread) {
        ASSERT_EQ(outcomes[thread].code, 0) << outcomes[thread].error;
        EXPECT_TRUE(outcomes[thread].output == expected[thread])
            << "thread " << thread << " showed another call's text:\n"
            << outcomes[thread].output.substr(0, 2000);
    }
}

}  // namespace
