// Plug-ins in the host: loading and its failures, messages 1 and 12, saved
// preferences across runs of the host, and calls on worker threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#endif

#include "host/host.h"
#include "host/module.h"
#include "tests/support/case_names.h"
#include "tests/support/environment.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::tempDir;
using xophost::Host;
using xophost::HostOptions;

HostOptions withPlugins(std::vector<fs::path> plugins, fs::path prefs = {}) {
    HostOptions o;
    o.prefsDir = prefs.empty() ? tempDir() / "prefs" : prefs;
    o.plugins = std::move(plugins);
    return o;
}

fs::path testBundle(const char* name) {
    return fs::path(TEST_PLUGINS_DIR) / (std::string(name) + ".xop");
}

// A bundle NAME.xop in the test's folder whose module holds these bytes.
fs::path fakeBundle(const std::string& name, std::string_view moduleBytes) {
    fs::path bundle = tempDir() / (name + ".xop");
    const fs::path module = xophost::bundleModule(bundle, name);
    fs::create_directories(module.parent_path());
    testsupport::writeFile(module, moduleBytes);
    return bundle;
}

// What the system's loader says about a module it refuses.
#ifdef _WIN32
// The texts of the loader's error codes, as the system words them.
std::string systemText(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message(text ? text : "", length);
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}
const std::string kTooShort = systemText(ERROR_BAD_EXE_FORMAT);
const std::string kNotAModule = systemText(ERROR_BAD_EXE_FORMAT);
const std::string kNoMain = systemText(ERROR_PROC_NOT_FOUND);
#else
const std::string kTooShort = "file too short";
const std::string kNotAModule = "invalid ELF header";
const std::string kNoMain = "undefined symbol: XOPMain";
#endif

struct LoadCase {
    const char* name;
    std::function<fs::path()> bundle;
    std::string message;
    std::string loaderText = "";  // what the dynamic loader said, when it said something
};

class LoadFailures : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadFailures, AreReportedAndLeaveThePluginOut) {
    fs::path bundle = GetParam().bundle();
    Host host(withPlugins({bundle}));
    ASSERT_EQ(host.loadErrors().size(), 1u);
    EXPECT_NE(host.loadErrors()[0].find(GetParam().message), std::string::npos)
        << host.loadErrors()[0];
    EXPECT_NE(host.loadErrors()[0].find(GetParam().loaderText), std::string::npos)
        << host.loadErrors()[0];
    // Nothing of it was registered.
    EXPECT_EQ(host.run("broken \"x\"").code, 3004);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailures,
    ::testing::Values(
        LoadCase{"NoSuchPath", [] { return tempDir() / "absent.xop"; },
                 "absent.xop: no such plug-in"},
        LoadCase{"NoModule",
                 [] {
                     fs::create_directories(tempDir() / "hollow.xop" / "Contents");
                     return tempDir() / "hollow.xop";
                 },
                 "hollow: no module at "},
        LoadCase{"EmptyFile", [] { return fakeBundle("empty", ""); },
                 "empty: not a loadable module", kTooShort},
        // Longer than an ELF header, so that the loader reads it as one.
        LoadCase{"TextFile",
                 [] { return fakeBundle("text", "not a module\n" + std::string(64, '.')); },
                 "text: not a loadable module", kNotAModule},
        LoadCase{"NoXOPMain", [] { return testBundle("broken_no_main"); }, "has no XOPMain",
                 kNoMain},
        LoadCase{"RecordSizeRefused", [] { return testBundle("broken_bad_size"); },
                 "broken_bad_size: XOPMain returned 1 (result 3020: record size does not match the "
                 "operation template)"},
        LoadCase{"XOPMainThrows", [] { return testBundle("broken_throws"); },
                 "broken_throws: XOPMain: the plug-in let an exception escape"},
        LoadCase{"TemplateRefused", [] { return testBundle("broken_bad_template"); },
                 "broken_bad_template: XOPMain returned 1 (result 3019: bad operation template)"}),
    testsupport::CaseName());

TEST(Loading, AFolderLoadsItsGoodBundlesAndReportsTheRest) {
    fs::path folder = tempDir() / "plugins";
    fs::create_directories(folder);
    for (const char* name : {"broken_no_main", "broken_bad_size", "recordplugin"})
        fs::copy(testBundle(name), folder / (std::string(name) + ".xop"),
                 fs::copy_options::recursive);
    fs::create_directories(folder / "notabundle");
    Host host(withPlugins({folder}));
    ASSERT_EQ(host.loadErrors().size(), 2u);
    EXPECT_NE(host.loadErrors()[0].find("broken_bad_size: "), std::string::npos);
    EXPECT_NE(host.loadErrors()[1].find("broken_no_main: "), std::string::npos);
    auto out = host.run("netfetch \"u\"");
    EXPECT_EQ(out.code, 0) << out.error;
}

// A plug-in named relative to the current folder loads as a full path does.
TEST(Loading, ARelativePathIsTakenFromTheCurrentFolder) {
    testsupport::ScopedCurrentFolder here{fs::path(TEST_PLUGINS_DIR)};
    Host host(withPlugins({"recordplugin.xop"}));
    EXPECT_EQ(host.loadErrors(), std::vector<std::string>{});
    EXPECT_EQ(host.run("netfetch \"u\"").code, 0);
}

TEST(Loading, ASecondPluginOfTheSameOperationIsRefused) {
    Host host(withPlugins({testsupport::testPluginBundle(), testsupport::netfetchBundle()}));
    ASSERT_EQ(host.loadErrors().size(), 1u);
    EXPECT_NE(host.loadErrors()[0].find("netfetch64: XOPMain returned 1 (result 3021"),
              std::string::npos)
        << host.loadErrors()[0];
    // The first one still serves the operation.
    ASSERT_EQ(host.run("netfetch \"u\"").code, 0);
    EXPECT_NE(host.stringVar("S_getHttp")->find("URLStrH \"u\""), std::string::npos);
}

TEST(Loading, PluginsSeeTheHostVersion) {
    HostOptions o = withPlugins({testsupport::testPluginBundle()});
    o.hostVersion = 699;
    Host host(o);
    ASSERT_EQ(host.run("netfetch \"u\"").code, 0);
    EXPECT_NE(host.stringVar("S_error")->find("igorVersion=699 "), std::string::npos);
}

std::string pluginState(Host& host) {
    auto out = host.run("netfetch \"state\"");
    EXPECT_EQ(out.code, 0) << out.error;
    return host.stringVar("S_error").value_or("");
}

TEST(Messages, NewExperimentAndQuitReachThePluginOnce) {
    Host host(withPlugins({testsupport::testPluginBundle()}));
    EXPECT_NE(pluginState(host).find("messages= "), std::string::npos);
    host.newExperiment();
    EXPECT_NE(pluginState(host).find("messages=1 "), std::string::npos);
    host.quit();
    host.quit();  // sent once only
    EXPECT_NE(pluginState(host).find("messages=1,12 "), std::string::npos);
}

fs::path prefsFile(const fs::path& folder) { return folder / "recordplugin.prefs"; }

TEST(Preferences, SavedBytesSurviveQuitAndANewHost) {
    fs::path prefs = tempDir() / "saved";
    {
        Host host(withPlugins({testsupport::testPluginBundle()}, prefs));
        EXPECT_NE(pluginState(host).find("prefs=null "), std::string::npos);
        ASSERT_EQ(host.run("netfetch/S \"a\\x00b\\xff\"").code, 0);
        EXPECT_FALSE(fs::exists(prefsFile(prefs)));  // saved on message 12
        host.quit();
        EXPECT_EQ(testsupport::readFile(prefsFile(prefs)), std::string("a\0b\xff", 4));
    }
    // Only the file itself is left: no temporary files beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(prefs), fs::directory_iterator()), 1);
    Host again(withPlugins({testsupport::testPluginBundle()}, prefs));
    EXPECT_NE(pluginState(again).find("prefs=\"a\\x00b\\xff\" "), std::string::npos);
}

TEST(Preferences, TheHostsEndSendsQuitWhenNobodyDid) {
    fs::path prefs = tempDir() / "saved";
    {
        Host host(withPlugins({testsupport::testPluginBundle()}, prefs));
        ASSERT_EQ(host.run("netfetch/S \"kept\"").code, 0);
    }
    EXPECT_EQ(testsupport::readFile(prefsFile(prefs)), "kept");
}

TEST(Preferences, NothingIsWrittenWhenNothingWasSaved) {
    fs::path prefs = tempDir() / "unsaved";
    {
        Host host(withPlugins({testsupport::testPluginBundle()}, prefs));
        ASSERT_EQ(host.run("netfetch \"u\"").code, 0);
        host.newExperiment();
        host.quit();
    }
    EXPECT_FALSE(fs::exists(prefs));
}

// A file far beyond what a plug-in saves is not read into memory: the
// plug-in starts without settings and the file stays as it was.
TEST(Preferences, AFileOverOneMebibyteIsNotLoaded) {
    fs::path prefs = tempDir() / "large";
    fs::create_directories(prefs);
    for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
        SCOPED_TRACE(size);
        testsupport::writeFile(prefsFile(prefs), std::string(size, 'p'));
        testing::internal::CaptureStderr();
        {
            Host host(withPlugins({testsupport::testPluginBundle()}, prefs));
            const bool loaded = pluginState(host).find("prefs=null ") == std::string::npos;
            EXPECT_EQ(loaded, size == size_t{1} << 20);
        }
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(warning.find("larger than 1 MiB") != std::string::npos, size > size_t{1} << 20)
            << warning;
        EXPECT_EQ(fs::file_size(prefsFile(prefs)), size);
    }
}

TEST(Threads, EachWorkerHasAScopeOfItsOwn) {
    Host host(withPlugins({testsupport::testPluginBundle()}));
    ASSERT_EQ(host.run("Variable mainOnly = 1").code, 0);
    auto outcomes = host.runOnThreads(
        "Variable n\nn = n + 1\nprint n\nnetfetch \"u\"\nprint V_Flag\nprint S_error\nprint "
        "mainOnly",
        8);
    ASSERT_EQ(outcomes.size(), 8u);
    for (const auto& out : outcomes) {
        // Each saw only its own n and its own output variables; main's are not there.
        EXPECT_EQ(out.code, 3004) << out.error;
        EXPECT_NE(out.error.find("unknown name: mainOnly"), std::string::npos) << out.error;
        EXPECT_EQ(out.output.substr(0, 4), "1\n0\n") << out.output;
        EXPECT_NE(out.output.find("mainThread=0"), std::string::npos) << out.output;
    }
    EXPECT_EQ(host.numVar("n"), std::nullopt);
    EXPECT_EQ(host.numVar("V_Flag"), std::nullopt);
    EXPECT_EQ(host.numVar("mainOnly"), 1.0);
}

TEST(Threads, CallsOnWorkersCarryTheirThreadInTheRecord) {
    Host host(withPlugins({testsupport::testPluginBundle()}));
    auto outcomes = host.runOnThreads("netfetch \"u\"\nprint S_getHttp", 2);
    for (const auto& out : outcomes) {
        EXPECT_EQ(out.code, 0) << out.error;
        EXPECT_NE(out.output.find("hostTrailer 0 0 thread\n"), std::string::npos);
    }
    ASSERT_EQ(host.run("netfetch \"u\"").code, 0);
    EXPECT_NE(host.stringVar("S_getHttp")->find("hostTrailer 0 0 null\n"), std::string::npos);
    EXPECT_NE(host.stringVar("S_error")->find("calls=3 "), std::string::npos);
    EXPECT_NE(host.stringVar("S_error")->find("mainThread=1"), std::string::npos);
}

}  // namespace
