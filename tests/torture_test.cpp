// Allocation torture: each representative call is run once to count the
// allocations it makes (host handles, the plug-in's own and libcurl's, all
// asking the gate below), then again and again with the 1st, 2nd, ... Nth
// of them failing.  Every run must come back with code 0 or 1, V_Flag set
// wherever the plug-in got to run, no variable holding part of a result, no
// file descriptor left open and every libcurl block returned.
//
// Long schedules are sampled: every k-th allocation, so that no case makes
// more than about kSampledRuns runs.  NETFETCH_TORTURE_FULL=1 runs them all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/memory.h"
#include "tests/support/proxy_support.h"
#include "tests/support/support.h"

namespace {

std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<long> failAt{0};  // 0: fail none
std::atomic<long> curlBlocks{0};

}  // namespace

// Asked by the torture plug-in and the host's Memory Manager before every
// allocation; exported from the test binary (see tests/CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) int netfetchTortureAllow() {
    if (!armed.load()) return 1;
    return ++allocations == failAt.load() ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) void netfetchTortureBlocks(int delta) {
    curlBlocks += delta;
}

namespace {

using testsupport::quote;
using testsupport::server;

constexpr long kSampledRuns = 150;

// Gated from construction to destruction.
class Armed {
public:
    explicit Armed(long failing) {
        allocations = 0;
        failAt = failing;
        armed = true;
    }
    ~Armed() { armed = false; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// The process's open files and sockets, by what they refer to.  GLib's
// wake-up eventfds (anon_inode) come and go with its own worker threads,
// which libproxy and libsecret start when they please, and are left out.
std::multiset<std::string> openDescriptors() {
    std::multiset<std::string> targets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;  // the iterator's own descriptor is gone by now
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && !target.string().starts_with("anon_inode:")) targets.insert(target.string());
    }
    return targets;
}

struct TortureCase {
    std::string name;
    std::string setup;      // statements run before the call, not gated
    std::string call;       // the one gated statement
    int stringParameters;   // handles the host makes for the call before the plug-in runs
    std::string resultVar;  // where the body lands; empty for none
    std::string file;       // a /FILE download's path, checked for completeness
};

struct CallRun {
    xophost::Outcome outcome;
    std::optional<double> vFlag;
    std::optional<std::string> result;
    std::string fileBytes;
    std::string error;  // S_error
};

// Cases name the run's servers and folders by placeholders, filled in by
// expand() when the test runs: {HTTPBIN}, {BODY} (a file under nginx),
// {DIR} (the test's own folder) and {PROXY_CALL} (proxy, cred and url
// declared in variables, so that no statement shows the credentials).
std::vector<TortureCase> cases() {
    return {
        {"GetIntoMemory", "", "netfetch {BODY}", 1, "S_getHttp", ""},
        {"GetIntoNamedVariable", "String dest = \"\"", "netfetch {BODY}, dest", 1, "dest", ""},
        {"Post", "", "netfetch/POST=\"a=1&b=\\x00\" {HTTPBIN} + \"/post\"", 2, "S_getHttp", ""},
        {"Form", "Make/T/N=4 fields = {\"name\", \"value\", \"other\", \"x\\x00y\"}",
         "netfetch/FORM=fields {HTTPBIN} + \"/post\"", 1, "S_getHttp", ""},
        {"DownloadToFile", "", "netfetch/FILE=\"{DIR}/download.bin\" {BODY}", 2, "",
         "{DIR}/download.bin"},
        {"Upload", "", "netfetch/FTP=\"{DIR}/upload.txt\" {HTTPBIN} + \"/put\"", 2, "S_getHttp",
         ""},
        {"ProxySaved", "{PROXY_CALL}", "netfetch/S/PROX=proxy url", 2, "S_getHttp", ""},
        {"ProxyWithCredentials", "{PROXY_CALL}", "netfetch/PROX=proxy/PPAS=cred url", 3,
         "S_getHttp", ""},
        {"VersionReport", "", "netfetch \"curl_version_info\"", 1, "S_getHttp", ""},
        {"Licence", "", "netfetch \"licence\"", 1, "S_getHttp", ""},
    };
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The declarations of proxytest::call without its final netfetch line.
std::string proxyDeclarations() {
    const std::string statements = proxytest::call("");
    return statements.substr(0, statements.rfind('\n'));
}

TortureCase expand(TortureCase c) {
    const std::filesystem::path dir = testsupport::tempDir();
    // One file per process: other tests write theirs at the same time.
    const std::string body = "torture_body_" + std::to_string(getpid()) + ".bin";
    testsupport::writeFile(std::filesystem::path(server("NGINX_ROOT")) / body,
                           std::string(100000, 'b') + std::string("\0end", 4));
    testsupport::writeFile(dir / "upload.txt", std::string("upload\0body", 11));
    for (std::string* text : {&c.setup, &c.call, &c.file}) {
        replaceAll(*text, "{PROXY_CALL}", proxyDeclarations());
        replaceAll(*text, "{HTTPBIN}", quote(server("HTTPBIN")));
        replaceAll(*text, "{BODY}", quote(server("NGINX") + "/" + body));
        replaceAll(*text, "{DIR}", dir.string());
    }
    return c;
}

void PrintTo(const TortureCase& c, std::ostream* out) { *out << c.name; }

// A multipart body's boundary is random; everything else must match.
std::optional<std::string> withoutBoundary(std::optional<std::string> text) {
    const std::string marker = "boundary=";
    if (!text) return text;
    for (size_t at = text->find(marker); at != std::string::npos; at = text->find(marker, at + 1)) {
        size_t end = text->find_first_of("\"\\;\r\n", at);
        text->replace(at, end - at, marker);
    }
    return text;
}

class AllocationTorture : public ::testing::TestWithParam<TortureCase> {
protected:
    static void SetUpTestSuite() { xophost::setAllocationGate(netfetchTortureAllow); }
    static void TearDownTestSuite() { xophost::setAllocationGate(nullptr); }

    void SetUp() override {
        proxytest::clearProxyEnvironment(env);
        proxytest::useUnreachableStore(env);  // the run's store belongs to proxy_store_test.cpp
        options.prefsDir = testsupport::tempDir() / "prefs";
        options.plugins = {TORTURE_PLUGIN_BUNDLE};
        c = expand(GetParam());
    }

    // One whole life of a host around the call, so that every run starts
    // from the same state and ends with libcurl's global clean-up.
    CallRun runOnce(long failing) {
        if (!c.file.empty()) std::filesystem::remove(c.file);
        CallRun run;
        {
            xophost::Host host(options);
            EXPECT_TRUE(host.loadErrors().empty());
            auto setup = host.run(c.setup);
            EXPECT_EQ(setup.code, 0) << setup.error;
            {
                Armed gate(failing);
                run.outcome = host.run(c.call);
            }
            run.vFlag = host.numVar("V_Flag");
            run.error = host.stringVar("S_error").value_or("");
            if (!c.resultVar.empty()) run.result = withoutBoundary(host.stringVar(c.resultVar));
        }
        if (!c.file.empty() && std::filesystem::exists(c.file))
            run.fileBytes = testsupport::readFile(c.file);
        return run;
    }

    testsupport::ScopedEnvironment env;
    xophost::HostOptions options;
    TortureCase c;
};

TEST_P(AllocationTorture, EveryFailingAllocationEndsTheCallCleanly) {
    runOnce(0);  // settles what a first load opens once per process (D-Bus, libraries)
    const auto descriptors = openDescriptors();
    const long blocks = curlBlocks.load();

    const CallRun reference = runOnce(0);
    const long total = allocations.load();
    ASSERT_EQ(reference.outcome.code, 0) << reference.outcome.error;
    ASSERT_EQ(reference.vFlag, 0.0) << "S_error: " << reference.error;
    ASSERT_GT(total, 0);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(curlBlocks.load(), blocks);

    const bool full = std::getenv("NETFETCH_TORTURE_FULL") != nullptr;
    const long step = full ? 1 : std::max(1L, total / kSampledRuns);
    int failedRuns = 0;
    for (long failing = 1; failing <= total; failing += step) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(total));
        const CallRun run = runOnce(failing);
        const int code = run.outcome.code;
        if (code != 0 || run.vFlag != 0.0) ++failedRuns;
        EXPECT_TRUE(code == 0 || code == 1) << run.outcome.error;
        // Before the plug-in runs, only the host's own handles are at stake.
        if (failing > c.stringParameters || code == 0) {
            EXPECT_TRUE(run.vFlag.has_value());
        }
        if (code != 0 && run.vFlag) {
            EXPECT_EQ(*run.vFlag, 1.0);
        }
        if (run.vFlag == 0.0) {
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(run.result == reference.result) << "the result differs";
            EXPECT_TRUE(run.fileBytes == reference.fileBytes) << "the file differs";
        } else {
            // No part of a result: the variable is absent or empty.
            EXPECT_EQ(run.result.value_or("").size(), 0u);
            EXPECT_LE(run.fileBytes.size(), reference.fileBytes.size());
        }
        EXPECT_EQ(openDescriptors(), descriptors) << "descriptors left open";
        EXPECT_EQ(curlBlocks.load(), blocks) << "libcurl blocks left behind";
        if (HasFailure()) break;  // one failing allocation tells enough
    }
    EXPECT_GT(failedRuns, 0) << "no failed allocation reached the call";
}

INSTANTIATE_TEST_SUITE_P(Calls, AllocationTorture, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<TortureCase>& param) {
                             return param.param.name;
                         });

}  // namespace
