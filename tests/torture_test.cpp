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

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/host.h"
#include "host/memory.h"
#include "tests/support/allocation_gate.h"
#include "tests/support/case_names.h"
#include "tests/support/proxy_support.h"
#include "tests/support/support.h"

namespace {

using testsupport::AllocationGate;
using testsupport::quote;
using testsupport::server;

constexpr long kSampledRuns = 150;

#ifdef _WIN32
// The C runtime's open files (every module shares its table), by number.
// Sockets are not among them, and the system's handle count cannot stand
// in: Wine's GetProcessHandleCount gives 0.
std::multiset<std::string> openDescriptors() {
    std::multiset<std::string> files;
    for (int fd = 0; fd < _getmaxstdio(); ++fd)
        if (_get_osfhandle(fd) != -1) files.insert("file " + std::to_string(fd));
    return files;
}
#else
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
#endif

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
// expand() when the test runs: {HTTPBIN}, {BODY} and {TLS_BODY} (a file
// under nginx, over HTTP and HTTPS),
// {DIR} (the test's own folder) and {PROXY_CALL} (proxy, cred and url
// declared in variables, so that no statement shows the credentials).
std::vector<TortureCase> cases() {
    return {
        {"GetIntoMemory", "", "netfetch {BODY}", 1, "S_getHttp", ""},
        {"GetOverTls", "", "netfetch {TLS_BODY}", 1, "S_getHttp", ""},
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
        {"HeadersAndMethod", "Make/T/N=2 hdr = {\"Accept: application/json\", \"User-Agent:\"}",
         "netfetch/HDR=hdr/METH=\"PATCH\"/POST=\"{}\" {HTTPBIN} + \"/patch\"", 3, "S_getHttp", ""},
        // libcurl's cookie engine drops a cookie it has no memory for and
        // goes on without it, so the answer may differ in a call that
        // succeeds: only what the call leaves behind is compared.
        {"CookieOverARedirect", "", "netfetch {HTTPBIN} + \"/cookies/set?lab=7\"", 1, "", ""},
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
    // One file per process (its folder's name is): other tests write theirs
    // at the same time.
    const std::string body = "torture_body_" + dir.parent_path().filename().string() + ".bin";
    testsupport::writeFile(std::filesystem::path(server("NGINX_ROOT")) / body,
                           std::string(100000, 'b') + std::string("\0end", 4));
    testsupport::writeFile(dir / "upload.txt", std::string("upload\0body", 11));
    for (std::string* text : {&c.setup, &c.call, &c.file}) {
        replaceAll(*text, "{PROXY_CALL}", proxyDeclarations());
        replaceAll(*text, "{HTTPBIN}", quote(server("HTTPBIN")));
        replaceAll(*text, "{BODY}", quote(server("NGINX") + "/" + body));
        replaceAll(*text, "{TLS_BODY}", quote(server("NGINX_TLS") + "/" + body));
        replaceAll(*text, "{DIR}", dir.generic_string());
    }
    return c;
}

void PrintTo(const TortureCase& c, std::ostream* out) { *out << c.name; }

// What the call is responsible for, of what the server echoes.  A
// multipart body's boundary is random; the HTTP version in the proxy's Via
// header is the one the proxy was spoken to in, which libcurl picks by
// whether it reuses a connection (a proxy that answered in HTTP/1.0 is
// spoken to in 1.0 on that connection from then on).  Everything else must
// match.
std::optional<std::string> responsibleEcho(std::optional<std::string> text) {
    if (!text) return text;
    const std::string marker = "boundary=";
    for (size_t at = text->find(marker); at != std::string::npos; at = text->find(marker, at + 1)) {
        size_t end = text->find_first_of("\"\\;\r\n", at);
        text->replace(at, end - at, marker);
    }
    for (const char* version : {"\"Via\": \"1.0 ", "\"Via\": \"1.1 "}) {
        for (size_t at = text->find(version); at != std::string::npos; at = text->find(version, at))
            text->replace(at, std::strlen(version), "\"Via\": \"");
    }
    return text;
}

// The port a failure to connect names ("... port N ..."), 0 for none.
long portNamed(const std::string& error) {
    const size_t at = error.find(" port ");
    return at == std::string::npos ? 0 : std::strtol(error.c_str() + at + 6, nullptr, 10);
}

long portOf(const std::string& url) {
    return std::strtol(url.c_str() + url.rfind(':') + 1, nullptr, 10);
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
                AllocationGate gate(failing);
                run.outcome = host.run(c.call);
            }
            run.vFlag = host.numVar("V_Flag");
            run.error = host.stringVar("S_error").value_or("");
            if (!c.resultVar.empty()) run.result = responsibleEcho(host.stringVar(c.resultVar));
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
    const long blocks = testsupport::curlBlocksAlive();

    const CallRun reference = runOnce(0);
    const long total = testsupport::gatedAllocations();
    ASSERT_EQ(reference.outcome.code, 0) << reference.outcome.error;
    ASSERT_EQ(reference.vFlag, 0.0) << "S_error: " << reference.error;
    ASSERT_GT(total, 0);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(testsupport::curlBlocksAlive(), blocks);

    // Where the cases may connect: the servers they name and the proxy.
    const std::set<long> ports = {portOf(server("HTTPBIN")), portOf(server("NGINX")),
                                  portOf(server("NGINX_TLS")), portOf(proxytest::proxyUrl())};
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
        // Memory running out never sends the request anywhere else.
        if (const long port = portNamed(run.error)) {
            EXPECT_TRUE(ports.contains(port)) << run.error;
        }
        EXPECT_EQ(openDescriptors(), descriptors) << "descriptors left open";
        EXPECT_EQ(testsupport::curlBlocksAlive(), blocks) << "libcurl blocks left behind";
        if (HasFailure()) break;  // one failing allocation tells enough
    }
    EXPECT_GT(failedRuns, 0) << "no failed allocation reached the call";
}

// Loading the plug-in with each allocation failing in turn: the host's own
// (its operator new), the plug-in's and the handle of the saved settings.
// The host then either has the plug-in, whose calls work, or says why it
// has not and keeps nothing of it.
class LoadTorture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xophost::setAllocationGate(netfetchTortureAllow); }
    static void TearDownTestSuite() { xophost::setAllocationGate(nullptr); }

    void SetUp() override {
        proxytest::clearProxyEnvironment(env);
        proxytest::useUnreachableStore(env);
        options.prefsDir = dir / "prefs";
        // On Windows the plug-in's operator new is its own (its C++ runtime
        // is linked in), out of this binary's reach: the torture build, the
        // same plug-in with its allocations asking the gate, stands in.
#ifdef _WIN32
        options.plugins = {TORTURE_PLUGIN_BUNDLE};
#else
        options.plugins = {testsupport::netfetchBundle()};
#endif
        std::filesystem::create_directories(options.prefsDir);
        testsupport::writeFile(options.prefsDir / "netfetch64.prefs", std::string(2250, '\0'));
        testsupport::writeFile(dir / "page.txt", "page");
    }

    struct Load {
        bool made = false;  // false: the host itself could not be made
        std::vector<std::string> errors;
        xophost::Outcome call;
        std::optional<std::string> body;
    };

    // Only the construction of the host, which loads the plug-in, is gated.
    Load loadOnce(long failing, const xophost::HostOptions& o) {
        Load load;
        std::optional<xophost::Host> host;
        xophost::HostOptions moved = o;
        try {
            AllocationGate gate(failing, true);
            host.emplace(std::move(moved));
        } catch (const std::bad_alloc&) {
            return load;
        }
        load.made = true;
        load.errors = host->loadErrors();
        host->run("String S_getHttp = \"\"");
        load.call = host->run("netfetch " + quote(testsupport::fileUrl(dir / "page.txt")));
        load.body = host->stringVar("S_getHttp");
        return load;
    }

    testsupport::ScopedEnvironment env;
    std::filesystem::path dir = testsupport::tempDir();
    xophost::HostOptions options;
};

TEST_F(LoadTorture, EveryFailingAllocationLeavesThePluginLoadedOrReported) {
    loadOnce(0, options);  // settles what a first load opens once per process
    const auto descriptors = openDescriptors();
    xophost::HostOptions noPlugins = options;
    noPlugins.plugins.clear();
    loadOnce(0, noPlugins);
    const long hostsOwn = testsupport::gatedAllocations();  // before any plug-in loads
    const Load reference = loadOnce(0, options);
    const long total = testsupport::gatedAllocations();
    ASSERT_TRUE(reference.errors.empty());
    ASSERT_EQ(reference.call.code, 0) << reference.call.error;
    ASSERT_EQ(reference.body, "page");
    ASSERT_GT(total, 0);

    int reported = 0;
    for (long failing = 1; failing <= total; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(total));
        const Load load = loadOnce(failing, options);
        // Only a host that cannot set itself up may fail as a whole.
        if (failing > hostsOwn) {
            EXPECT_TRUE(load.made);
        }
        if (load.made && load.errors.empty()) {
            EXPECT_EQ(load.call.code, 0) << load.call.error;
            EXPECT_EQ(load.body, "page");
        } else if (load.made) {
            ++reported;
            ASSERT_EQ(load.errors.size(), 1u);
            const std::string name = options.plugins[0].stem().string() + ": ";
            EXPECT_EQ(load.errors[0].rfind(name, 0), 0u) << load.errors[0];
            EXPECT_NE(load.errors[0].find("out of memory"), std::string::npos) << load.errors[0];
            EXPECT_EQ(load.call.code, xophost::kUnknownName) << load.call.error;
        }
        EXPECT_EQ(openDescriptors(), descriptors) << "descriptors left open";
        if (HasFailure()) break;  // one failing allocation tells enough
    }
    EXPECT_GT(reported, 0) << "no failed allocation reached the loader";
}

INSTANTIATE_TEST_SUITE_P(Calls, AllocationTorture, ::testing::ValuesIn(cases()),
                         testsupport::CaseName());

}  // namespace
