// The plug-in's shell as a host sees it: the built module is loaded here and
// handed a fake service table, so that start-up, registration and messages
// can be checked call by call.  libcurl's global set-up and clean-up are
// counted on their way from the module to libcurl, which is how the pairing
// of messages 1 and 12 is seen: on Linux through this binary's own
// curl_global_init and curl_global_cleanup (below), which the module's calls
// reach first; on Windows, where libcurl is linked into the module, through
// the torture build of the plug-in, which sends them through this binary
// (support/allocation_gate.h).
#include <curl/curl.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "host/module.h"
#include "operation/params.h"
#include "tests/support/allocation_gate.h"
#include "tests/support/bundle_module.h"
#include "tests/support/fake_host.h"
#include "tests/support/support.h"

namespace {

struct CurlGlobalCounts {
    std::atomic<int> live{0};  // successful set-ups not yet cleaned up
    std::atomic<int> initCalls{0};
    std::atomic<bool> failInit{false};
} curlCounts;

// A set-up on its way to libcurl's `init`, and a clean-up to its `cleanup`.
int countedInit(long flags, TortureGlobalInit init) {
    ++curlCounts.initCalls;
    if (curlCounts.failInit) return CURLE_FAILED_INIT;
    const int code = init(flags);
    if (code == CURLE_OK) ++curlCounts.live;
    return code;
}

void countedCleanup(TortureGlobalCleanup cleanup) {
    --curlCounts.live;
    cleanup();
}

#ifdef _WIN32
const std::filesystem::path kShellBundle = TORTURE_PLUGIN_BUNDLE;
#else
const std::filesystem::path kShellBundle = NETFETCH_BUNDLE;

// libcurl's own definition of a function, whatever the binary defines.
void* realCurl(const char* name) {
    static void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_GLOBAL);
    return library != nullptr ? dlsym(library, name) : nullptr;
}
#endif

}  // namespace

#ifndef _WIN32
// The test binary exports these two (see tests/CMakeLists.txt), so the
// module's calls reach them first.
extern "C" CURLcode curl_global_init(long flags) {
    using Init = CURLcode (*)(long);
    static const auto real = reinterpret_cast<Init>(realCurl("curl_global_init"));
    return CURLcode(countedInit(flags, [](long f) { return int(real(f)); }));
}

extern "C" void curl_global_cleanup() {
    using Cleanup = void (*)();
    static const auto real = reinterpret_cast<Cleanup>(realCurl("curl_global_cleanup"));
    countedCleanup([] { real(); });
}
#endif

namespace {

using testsupport::FakeHost;

// libcurl's own record of set-ups, which a set-up inside libcurl (the one
// curl_easy_init makes when nothing set it up) changes unseen by the counts
// above: only while nothing is set up does curl_global_init_mem install the
// allocator it is given, so a new handle's allocations show whether it did.
std::atomic<int> probeAllocations{0};
void* probeMalloc(size_t size) {
    ++probeAllocations;
    return std::malloc(size);
}
void* probeCalloc(size_t count, size_t size) {
    ++probeAllocations;
    return std::calloc(count, size);
}
void probeFree(void* block) { std::free(block); }
void* probeRealloc(void* block, size_t size) { return std::realloc(block, size); }
char* probeStrdup(const char* text) { return strdup(text); }

// The probe asks the libcurl the plug-in uses: on Linux the one of the
// process, on Windows the torture build's own copy, which it handed over.
const TortureLibcurl& pluginsLibcurl() {
#ifdef _WIN32
    static const TortureLibcurl none{};
    const TortureLibcurl* handed = testsupport::tortureLibcurl();
    if (handed == nullptr) ADD_FAILURE() << "the plug-in handed over no libcurl";
    return handed ? *handed : none;
#else
    using Cleanup = void (*)();
    static const TortureLibcurl process{
        curl_global_init_mem, curl_easy_init, curl_easy_cleanup,
        reinterpret_cast<Cleanup>(realCurl("curl_global_cleanup"))};  // past the counting
    return process;
#endif
}

bool libcurlReleased() {
    const TortureLibcurl& curl = pluginsLibcurl();
    if (curl.globalInitMem == nullptr) return false;
    probeAllocations = 0;
    if (curl.globalInitMem(CURL_GLOBAL_ALL, probeMalloc, probeFree, probeRealloc, probeStrdup,
                           probeCalloc) != CURLE_OK) {
        ADD_FAILURE() << "curl_global_init_mem failed";
        return false;
    }
    curl.easyCleanup(curl.easyInit());
    const bool released = probeAllocations > 0;
    curl.globalCleanup();  // the probe's own set-up
    return released;
}

// The module stays loaded for the whole process; each test starts it anew
// with XOPMain and ends it with message 12.
XopMainFunc xopMain() { return testsupport::bundleMain(kShellBundle); }

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::watchGlobalSetUp({countedInit, countedCleanup});
        ASSERT_NE(xopMain(), nullptr);
        curlCounts.failInit = false;
        liveBefore = curlCounts.live;
    }

    void TearDown() override {
        if (host.record.entry != nullptr) host.send(XOP_MSG_CLEANUP);
        curlCounts.failInit = false;
        EXPECT_EQ(curlCounts.live, liveBefore) << "libcurl's global state left set up";
        EXPECT_EQ(host.liveHandles(), 0) << "a handle was left behind";
        EXPECT_EQ(host.badDisposals, 0);
    }

    int start() { return xopMain()(&host.record); }

    // A call with /S/PROX=`proxy` to `url`; 0 or its code.  A local file as
    // the URL saves the proxy with nothing going out.
    int callSaving(const std::string& proxy, const std::string& url = "file:///dev/null") {
        netFetchRuntimeParams params{};
        params.URLEncountered = params.URLParamsSet = 1;
        params.URLStrH = host.makeHandle(url);
        params.SFlagEncountered = 1;
        params.proxFlagEncountered = params.proxFlagParamsSet = 1;
        params.proxFlagStrH = host.makeHandle(proxy);
        const int code = host.registrations.back().execute(&params);
        host.services.disposeHandle(params.URLStrH);
        host.services.disposeHandle(params.proxFlagStrH);
        return code;
    }
    int saveProxy(const std::string& proxy) { return callSaving(proxy); }

    FakeHost host;
    int liveBefore = 0;
};

TEST_F(Shell, StartUpRegistersTheOperation) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(host.record.result, 0);
    EXPECT_NE(host.record.entry, nullptr);
    ASSERT_EQ(host.registrations.size(), 1u);
    const auto& r = host.registrations[0];
    EXPECT_EQ(r.cmdTemplate,
              "netfetch/S/VERB/TIME=number/pass=string/file=string/prox[=string]/ppas=string/"
              "post=string/ftp=string/form=wave/HDR=wave/METH=string string[,varname]");
    EXPECT_EQ(r.numVars, "V_Flag;V_responseCode");
    EXPECT_EQ(r.strVars, "S_getHttp;S_error;S_headers;S_effectiveURL");
    EXPECT_EQ(r.paramSize, 240);
    EXPECT_NE(r.execute, nullptr);
    EXPECT_EQ(r.options, 2);
    EXPECT_EQ(curlCounts.live, liveBefore + 1) << "set up once at start-up";
}

TEST_F(Shell, RefusedRegistrationReportsItsCodeAndLeavesNothing) {
    host.registerResult = 978;
    host.storedPrefs = "saved";
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(host.record.result, 978);
    EXPECT_EQ(curlCounts.live, liveBefore);
    EXPECT_EQ(host.liveHandles(), 0);
    host.record.entry = nullptr;  // a plug-in that failed to load gets no messages
}

TEST_F(Shell, TooOldServiceTableIsRefused) {
    host.services.version = 0;
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(host.record.result, kOldServicesError);
    EXPECT_TRUE(host.registrations.empty());
    EXPECT_EQ(host.prefsLoads, 0);
    EXPECT_EQ(curlCounts.live, liveBefore);
    EXPECT_EQ(host.record.entry, nullptr);
}

TEST_F(Shell, TooSmallServiceTableIsRefused) {
    host.services.size = sizeof(XopServices) / 2;
    EXPECT_EQ(start(), 1);
    EXPECT_TRUE(host.registrations.empty());
    EXPECT_EQ(host.record.entry, nullptr);
}

// The settings go back to the host only when a call of this session saved
// into them: a copy it merely loaded would overwrite what another session
// saved meanwhile.  The held handle is disposed of either way.
TEST_F(Shell, SettingsGoBackOnCleanUpOnlyWhenACallChangedThem) {
    host.storedPrefs = std::string("pro\0xy", 6);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(host.prefsLoads, 1);
    EXPECT_EQ(host.liveHandles(), 1);
    host.storedPrefs = "saved by another session";
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(host.prefsSaves, 0);
    EXPECT_EQ(host.storedPrefs, "saved by another session");
    EXPECT_EQ(host.liveHandles(), 0);
    EXPECT_EQ(curlCounts.live, liveBefore);

    ASSERT_EQ(start(), 0);
    ASSERT_EQ(saveProxy("http://127.0.0.1:9"), 0);
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(host.prefsSaves, 1);
    ASSERT_TRUE(host.storedPrefs.has_value());
    EXPECT_EQ(host.storedPrefs->size(), 2250u);
    EXPECT_EQ(host.storedPrefs->rfind("http://127.0.0.1:9", 0), 0u);
    EXPECT_EQ(host.liveHandles(), 0);
}

TEST_F(Shell, NothingSavedWhenNothingWasLoaded) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(host.liveHandles(), 0);
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(host.prefsSaves, 0);
    EXPECT_FALSE(host.storedPrefs.has_value());
}

// The host failing to hand over or to keep the settings changes no result:
// the plug-in goes on without settings, and disposes of what it held.
TEST_F(Shell, SettingsTheHostCannotLoadOrSaveChangeNoResult) {
    host.storedPrefs = "held";
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(saveProxy("http://127.0.0.1:9"), 0);
    host.prefsSaveResult = NOT_IN_THREADSAFE;
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(host.prefsSaves, 1);
    EXPECT_EQ(host.liveHandles(), 0) << "disposed of although not saved";

    host.prefsLoadResult = NOT_IN_THREADSAFE;
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(host.send(XOP_MSG_NEW_EXPERIMENT), 0);
    EXPECT_EQ(host.prefsLoads, 3);
    EXPECT_EQ(host.liveHandles(), 0);
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(host.prefsSaves, 1) << "nothing held, nothing saved";
}

TEST_F(Shell, OtherMessagesChangeNothing) {
    host.storedPrefs = "kept";
    ASSERT_EQ(start(), 0);
    const int live = curlCounts.live;
    const int initCalls = curlCounts.initCalls;
    for (int32_t message : {0, 2, 3, 7, 11, 13, 100, -1}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(host.send(message), 0);
    }
    EXPECT_EQ(host.prefsLoads, 1);
    EXPECT_EQ(host.prefsSaves, 0);
    EXPECT_EQ(host.liveHandles(), 1);
    EXPECT_EQ(curlCounts.live, live);
    EXPECT_EQ(curlCounts.initCalls, initCalls);
}

// A new experiment reads the settings afresh, after handing back what this
// session saved: a /S save made before it must not be lost.
TEST_F(Shell, NewExperimentKeepsWhatTheSessionSavedAndReadsAfresh) {
    host.storedPrefs = "first";
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(saveProxy("http://127.0.0.1:9"), 0);
    host.storedPrefs = "second";
    EXPECT_EQ(host.send(XOP_MSG_NEW_EXPERIMENT), 0);
    EXPECT_EQ(host.prefsSaves, 1) << "the session's save goes back first";
    ASSERT_TRUE(host.storedPrefs.has_value());
    EXPECT_EQ(host.storedPrefs->rfind("http://127.0.0.1:9", 0), 0u);
    EXPECT_EQ(host.prefsLoads, 2);
    EXPECT_EQ(host.liveHandles(), 1) << "the first handle must be disposed of";
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(host.prefsSaves, 1) << "what the new experiment loaded is unchanged";
}

TEST_F(Shell, NewExperimentReplacesSettingsTheSessionLeftAlone) {
    host.storedPrefs = "first";
    ASSERT_EQ(start(), 0);
    host.storedPrefs = "second";
    EXPECT_EQ(host.send(XOP_MSG_NEW_EXPERIMENT), 0);
    EXPECT_EQ(host.prefsSaves, 0);
    EXPECT_EQ(host.prefsLoads, 2);
    EXPECT_EQ(host.liveHandles(), 1) << "the first handle must be disposed of";
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(host.storedPrefs, "second");
}

TEST_F(Shell, NewExperimentWithNothingSavedLeavesNoSettings) {
    host.storedPrefs = "first";
    ASSERT_EQ(start(), 0);
    host.storedPrefs.reset();
    EXPECT_EQ(host.send(XOP_MSG_NEW_EXPERIMENT), 0);
    EXPECT_EQ(host.liveHandles(), 0);
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(host.prefsSaves, 0);
}

TEST_F(Shell, SetUpAndCleanUpStayPaired) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(curlCounts.live, liveBefore + 1);
    EXPECT_EQ(host.send(XOP_MSG_NEW_EXPERIMENT), 0);
    EXPECT_EQ(curlCounts.live, liveBefore + 1) << "no second set-up while set up";
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(curlCounts.live, liveBefore);
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(curlCounts.live, liveBefore) << "no clean-up without a set-up";
    EXPECT_EQ(host.send(XOP_MSG_NEW_EXPERIMENT), 0);
    EXPECT_EQ(curlCounts.live, liveBefore + 1) << "set up again after a clean-up";
}

// A call after message 12 sets libcurl up itself, rather than leave it to
// curl_easy_init, whose set-up nothing would release; the next message 12
// releases it.
TEST_F(Shell, CallAfterCleanUpIsSetUpAndReleasedByTheNextCleanUp) {
    ASSERT_EQ(start(), 0);
    EXPECT_FALSE(libcurlReleased()) << "the probe must see a set-up";
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    ASSERT_TRUE(libcurlReleased());

    netFetchRuntimeParams params{};
    params.URLEncountered = params.URLParamsSet = 1;
    params.URLStrH = host.makeHandle("file:///dev/null");
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(host.registrations.at(0).execute(&params), 0);
        EXPECT_EQ(host.numVars["V_Flag"], 0);
        EXPECT_EQ(curlCounts.live, liveBefore + 1) << "set up once, by the first call";
    }
    host.services.disposeHandle(params.URLStrH);
    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(curlCounts.live, liveBefore);
    EXPECT_TRUE(libcurlReleased()) << "libcurl's global state left set up";
}

TEST_F(Shell, FailedSetUpIsReportedAndRetried) {
    curlCounts.failInit = true;
    ASSERT_EQ(start(), 0) << "loading goes on without libcurl's global state";
    EXPECT_EQ(curlCounts.live, liveBefore);
    host.storedPrefs = "loaded anyway";
    EXPECT_EQ(host.send(XOP_MSG_NEW_EXPERIMENT), CURLE_FAILED_INIT);
    EXPECT_EQ(host.liveHandles(), 1);
    curlCounts.failInit = false;
    EXPECT_EQ(host.send(XOP_MSG_NEW_EXPERIMENT), 0);
    EXPECT_EQ(curlCounts.live, liveBefore + 1);
}

// The registered function is the operation: a call for the version report
// fills S_getHttp, and an old host is refused with the plug-in's code.
TEST_F(Shell, RegisteredFunctionRunsTheOperation) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(host.registrations.size(), 1u);
    netFetchRuntimeParams params{};
    params.URLEncountered = params.URLParamsSet = 1;
    params.URLStrH = host.makeHandle("curl_version_info");
    EXPECT_EQ(host.registrations[0].execute(&params), 0);
    EXPECT_EQ(host.numVars["V_Flag"], 0);
    EXPECT_EQ(host.strVars["S_error"], "");
    EXPECT_EQ(host.strVars["S_getHttp"].rfind("version:", 0), 0u);

    host.record.igorVersion = 699;
    host.strVars.clear();
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(host.registrations[1].execute(&params), kOldIgorError);
    EXPECT_TRUE(host.strVars.empty());
    host.services.disposeHandle(params.URLStrH);
}

// Settings that a call creates while none were loaded are the plug-in's to
// save and dispose of on message 12.
TEST_F(Shell, SettingsCreatedByACallAreSavedOnCleanUp) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(host.liveHandles(), 0);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
    // The report skips every option, /S included; the same flags with a
    // local file as the URL save the proxy.
    EXPECT_EQ(callSaving(proxy, "curl_version_info"), 0);
    EXPECT_EQ(host.liveHandles(), 0) << "a report saves nothing";
    EXPECT_EQ(callSaving(proxy), 0);
    EXPECT_EQ(host.liveHandles(), 1) << "the settings the call created";

    EXPECT_EQ(host.send(XOP_MSG_CLEANUP), 0);
    EXPECT_EQ(host.prefsSaves, 1);
    ASSERT_TRUE(host.storedPrefs.has_value());
    EXPECT_EQ(host.storedPrefs->size(), 2250u);
    EXPECT_NE(host.storedPrefs->find(proxy), std::string::npos);
    EXPECT_EQ(host.liveHandles(), 0);
}

#ifdef _WIN32
// Reads the names in a module's export table.
std::set<std::string> definedDynamicSymbols(const std::filesystem::path& path) {
    std::string error;
    const auto* base = static_cast<const unsigned char*>(xophost::openModule(path, error));
    if (base == nullptr) {
        ADD_FAILURE() << error;
        return {};
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (table.Size == 0) return names;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + table.VirtualAddress);
    EXPECT_EQ(exports->NumberOfFunctions, exports->NumberOfNames) << "exports by number alone";
    const auto* nameAt = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameAt[i]));
    return names;
}
#else
// Reads the names of the symbols a module defines in its dynamic table.
std::set<std::string> definedDynamicSymbols(const std::filesystem::path& path) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name) names.insert(name);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}
#endif

TEST(Module, ExportsOnlyXOPMain) {
    EXPECT_EQ(definedDynamicSymbols(testsupport::bundleModuleFile(testsupport::netfetchBundle())),
              std::set<std::string>{"XOPMain"});
}

}  // namespace
