// Every transfer ends when it should: the /TIME limit on every protocol,
// the user's abort request (as Ctrl-C gives it) from another thread while a
// call runs, and the progress the call reports on its way.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/progress_display.h"
#include "tests/support/case_names.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/run_bound.h"
#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace {

using testsupport::quote;
using testsupport::server;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
using namespace std::chrono_literals;

// How long after its time limit, or after the user's request, a call may
// take to return before its test fails: well before ctest's own timeout.
constexpr seconds kReturnMargin{4};

// A TCP peer on loopback that accepts one connection, reads it until the
// client goes away and never answers: a telnet server that stays silent.
class SilentListener {
public:
    SilentListener() : peer_([](int client) { testsupport::readUntilClosed(client, 60); }, 1) {}
    std::string url(const std::string& scheme) const { return peer_.url("/", scheme); }

private:
    testsupport::LoopbackPeer peer_;
};

// A listener whose accept queue (of one, with a backlog of 0) is full: a
// further connection attempt gets no answer, so the call waits in libcurl's
// connect phase.
class FullListener {
public:
    FullListener()
        : fd_(testsupport::listenOnLoopback(&port_, 0)),
          queued_(testsupport::connectToLoopback(port_)) {}
    ~FullListener() {
        if (queued_ >= 0) testsupport::closeSocket(queued_);
        if (fd_ >= 0) testsupport::closeSocket(fd_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int port_ = 0;
    int fd_;
    int queued_;
};

const char* const kTimeLimitText =
    "Operation timed out: the time limit of 1 second given with /TIME ran out";

struct LimitCase {
    const char* name;
    std::string (*call)(const SilentListener& peer);
};

class TimeLimit : public ::testing::TestWithParam<LimitCase> {};

// The same words whichever protocol ran, in whichever phase, and whichever
// clock noticed first: libcurl's own limit or the plug-in's deadline
// (file://, which libcurl never times out).
TEST_P(TimeLimit, EndsTheTransferWithTheSameText) {
    SilentListener peer;
    xophost::Host host(testsupport::netfetchOptions());
    const auto out =
        testsupport::runWithin(host, "netfetch/TIME=1" + GetParam().call(peer), 1s + kReturnMargin);
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(host.numVar("V_Flag"), 1.0);
    EXPECT_EQ(host.stringVar("S_error"), kTimeLimitText);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TimeLimit,
    ::testing::Values(
        LimitCase{"FileWithoutEnd",
                  [](const SilentListener&) {
                      return std::string("/FILE=\"/dev/null\" \"file:///dev/zero\"");
                  }},
        LimitCase{"HttpTrickle",
                  [](const SilentListener&) { return " " + quote(server("FAULTS") + "/slow"); }},
        LimitCase{"HttpSilence",
                  [](const SilentListener&) {
                      return " " + quote(server("FAULTS") + "/headers-then-silence");
                  }},
        LimitCase{"TelnetSilence",
                  [](const SilentListener& peer) { return " " + quote(peer.url("telnet")); }},
        LimitCase{"FtpWithoutGreeting",
                  [](const SilentListener& peer) { return " " + quote(peer.url("ftp")); }},
        LimitCase{"SftpWithoutBanner",
                  [](const SilentListener& peer) { return " " + quote(peer.url("sftp")); }},
        LimitCase{"ConnectWithoutAnswer",
                  [](const SilentListener&) {
                      static const FullListener full;
                      return " " + quote(full.url());
                  }}),
    testsupport::CaseName());

// What a host's progress observer saw, and an event for the first report.
class ProgressLog {
public:
    void record(const xophost::Progress& p) {
        std::lock_guard lock(mutex_);
        reports_.push_back(p);
        changed_.notify_all();
    }
    void waitForFirst() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !reports_.empty(); });
    }
    std::vector<xophost::Progress> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<xophost::Progress> reports_;
};

xophost::HostOptions observedBy(ProgressLog& log) {
    xophost::HostOptions options = testsupport::netfetchOptions();
    options.progress = [&log](const xophost::Progress& p) { log.record(p); };
    return options;
}

struct AbortCase {
    const char* name;
    std::string source;  // the flags and URL of a call that would not end soon
};

class UserAbort : public ::testing::TestWithParam<AbortCase> {};

// The request comes from another thread once the call reports progress; the
// call ends soon after, stores nothing, and the run stops with the host's
// abort code before its next statement.  The session goes on.
TEST_P(UserAbort, EndsTheCallAndStopsTheRun) {
    ProgressLog log;
    xophost::Host host(observedBy(log));
    Clock::time_point requested;
    std::thread user([&] {
        log.waitForFirst();
        requested = Clock::now();
        EXPECT_TRUE(host.requestAbort());
    });
    const auto out = testsupport::runWithin(
        host,
        "String dest = \"untouched\"\nnetfetch" + GetParam().source + ", dest\nprint \"after\"",
        kReturnMargin);
    const auto ended = Clock::now();
    user.join();

    EXPECT_EQ(out.code, 3033) << out.error;
    EXPECT_EQ(out.error.substr(0, out.error.find('\n')), "error 3033: the user aborted");
    EXPECT_EQ(out.output, "") << "the statement after the aborted one ran";
    EXPECT_LT(ended - requested, std::chrono::milliseconds(500));
    EXPECT_EQ(host.numVar("V_Flag"), 1.0);
    EXPECT_EQ(host.stringVar("S_error"), "The transfer was aborted by the user");
    EXPECT_EQ(host.stringVar("dest"), "untouched");

    const auto next = host.run("netfetch \"file:///dev/null\"\nprint \"next\"");
    EXPECT_EQ(next.code, 0) << "the request outlived its run: " << next.error;
    EXPECT_EQ(next.output, "next\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, UserAbort,
    ::testing::Values(AbortCase{"HttpTrickle", " " + quote(server("FAULTS") + "/slow")},
                      AbortCase{"HttpSilence",
                                " " + quote(server("FAULTS") + "/headers-then-silence")},
                      AbortCase{"FileWithoutEnd", "/FILE=\"/dev/null\" \"file:///dev/zero\""}),
    testsupport::CaseName());

// A request made while nothing runs stops the next run before its first
// statement; asking about it keeps it standing until that run is over.
// An aborted download leaves its destination as it was, and nothing beside it.
TEST(UserAbortedDownload, LeavesTheDestinationAsItWas) {
    const std::filesystem::path folder = testsupport::tempDir() / "aborted";
    std::filesystem::create_directories(folder);
    testsupport::writeFile(folder / "kept.txt", "content from before");
    ProgressLog log;
    xophost::Host host(observedBy(log));
    std::thread user([&] {
        log.waitForFirst();
        EXPECT_TRUE(host.requestAbort());
    });
    const auto out =
        testsupport::runWithin(host,
                               "netfetch/FILE=" + quote((folder / "kept.txt").string()) + " " +
                                   quote(server("FAULTS") + "/slow"),
                               kReturnMargin);
    user.join();

    EXPECT_EQ(out.code, 3033) << out.error;
    EXPECT_EQ(host.stringVar("S_error"), "The transfer was aborted by the user");
    EXPECT_EQ(testsupport::readFile(folder / "kept.txt"), "content from before");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(UserAbortBetweenStatements, StopsTheRunBeforeItsFirstStatement) {
    xophost::Host host(testsupport::netfetchOptions());
    EXPECT_TRUE(host.requestAbort());
    EXPECT_FALSE(host.requestAbort()) << "nothing asked about the first request";
    const auto out = host.run("print 1\nprint 2");
    EXPECT_EQ(out.code, 3033);
    EXPECT_EQ(out.output, "");
    EXPECT_EQ(host.run("print 3").output, "3\n");

    EXPECT_TRUE(host.requestAbort());
    host.clearAbortRequest();
    EXPECT_EQ(host.run("print 4").output, "4\n");
}

// One request stops the runs of every thread: a thread that asks after
// another took the request up still finds it standing, during its call or
// before its next statement.  Should a thread run on, more requests end the
// test instead of the call's ten minutes.
TEST(UserAbortOnThreads, OneRequestStopsEveryThread) {
    ProgressLog log;
    xophost::Host host(observedBy(log));
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool askedAgain = false;
    std::thread user([&] {
        log.waitForFirst();
        EXPECT_TRUE(host.requestAbort());
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, kReturnMargin, [&] { return returned; })) return;
        askedAgain = true;
        do host.requestAbort();
        while (!changed.wait_for(lock, 200ms, [&] { return returned; }));
    });
    const auto outcomes =
        host.runOnThreads("netfetch " + quote(server("FAULTS") + "/slow") + "\nprint \"after\"", 4);
    {
        std::lock_guard lock(mutex);
        returned = true;
    }
    changed.notify_all();
    user.join();

    EXPECT_FALSE(askedAgain) << "a thread ran on after the request";
    for (const xophost::Outcome& out : outcomes) {
        EXPECT_EQ(out.code, 3033) << out.error;
        EXPECT_EQ(out.output, "") << "a statement after the request ran";
    }
    EXPECT_EQ(host.run("print \"next\"").output, "next\n") << "the request outlived its run";
}

// Reports come at most ten times a second, with the totals once known, and
// a call that reported ends with a last report that says it is done.
TEST(Progress, IsReportedAtMostTenTimesASecondAndEnds) {
    ProgressLog log;
    xophost::Host host(observedBy(log));
    const auto out = host.run("netfetch/TIME=2 " + quote(server("FAULTS") + "/slow"));
    ASSERT_EQ(out.code, 0) << out.error;
    const std::vector<xophost::Progress> reports = log.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_TRUE(reports.back().done);
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_GE(reports[i].seconds - reports[i - 1].seconds, 0.099) << "report " << i;
        EXPECT_GE(reports[i].received, reports[i - 1].received);
    }
    EXPECT_EQ(reports[reports.size() - 2].receiveTotal, 3000);
    EXPECT_GT(reports[reports.size() - 2].received, 0);
}

TEST(Progress, LinesSayHowFarAndHowFast) {
    struct Case {
        xophost::Progress progress;
        std::string line;
    };
    const Case cases[] = {
        {{1536 * 1024, 10 * 1024 * 1024, 0, 0, 2.0, false},
         "received 1.5 MiB of 10.0 MiB (15%) at 768.0 KiB/s"},
        {{512, 0, 0, 0, 0.0, false}, "received 512 B"},
        {{100, 100, 3 * 1024, 4 * 1024, 1.5, false}, "sent 3.0 KiB of 4.0 KiB (75%) at 2.0 KiB/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(xophost::progressLine(c.progress), c.line);
}

}  // namespace
