// The reserved words "curl_version_info" and "licence": the report line's
// format on crafted library records, and both texts through the host.
#include "operation/reports.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/module.h"
#include "operation/params.h"
#include "tests/support/bundle_module.h"
#include "tests/support/fake_host.h"
#include "tests/support/hang_up_listener.h"
#include "tests/support/support.h"

namespace {

// Ends in a null pointer, as libcurl's own protocol list does; a reader walks the names until it
// meets that end.
const char* const kSomeProtocols[] = {"dict", "file", "ftp", "http", "https", nullptr};
const char* const kNoProtocols[] = {nullptr};

// A record with each text the report names filled in. The braces zero the rest, and the age tells
// a reader that the fields up to libssh_version are there to be read. Each call returns a fresh
// copy, so a test may blank a field without touching another's record.
curl_version_info_data craftedRecord() {
    curl_version_info_data info{};
    info.age = CURLVERSION_FOURTH;
    info.version = "7.50.3";
    info.host = "x86_64-apple-darwin13.4.0";
    info.features = 557597;
    info.ssl_version = "SecureTransport";
    info.libz_version = "1.2.5";
    info.protocols = kSomeProtocols;
    info.libssh_version = "libssh2/1.8.0";
    return info;
}

// The protocols carry a comma after each name, the last one too, so that item ends in ",;" where
// the others end in a value and ";".
TEST(VersionReportLine, SevenItemsInOrder) {
    EXPECT_EQ(versionReportLine(craftedRecord()),
              "version:7.50.3;host:x86_64-apple-darwin13.4.0;features:557597;"
              "ssl_version:SecureTransport;libz_version:1.2.5;"
              "PROTOCOLS:dict,file,ftp,http,https,;libssh2_version:libssh2/1.8.0;");
}

// Blanks one text at a time and expects the rest of the line unchanged. The expected line is cut
// from the full one instead of being spelled out: with libz_version null, "libz_version:1.2.5;"
// becomes "libz_version:;" and the other six items stay as they were.
TEST(VersionReportLine, UnsetTextsGiveEmptyValuesAndTheLineGoesOn) {
    const std::string full = versionReportLine(craftedRecord());
    const struct {
        const char* label;
        const char* curl_version_info_data::*field;
        const char* value;
    } cases[] = {
        {"version:", &curl_version_info_data::version, "7.50.3"},
        {"host:", &curl_version_info_data::host, "x86_64-apple-darwin13.4.0"},
        {"ssl_version:", &curl_version_info_data::ssl_version, "SecureTransport"},
        {"libz_version:", &curl_version_info_data::libz_version, "1.2.5"},
        {"libssh2_version:", &curl_version_info_data::libssh_version, "libssh2/1.8.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        curl_version_info_data info = craftedRecord();
        info.*c.field = nullptr;
        std::string expected = full;
        // The item is looked up with its value and closing semicolon, since a bare "version:" also
        // occurs inside "ssl_version:" and "libz_version:". The value must match craftedRecord():
        // were the item not found, replace() would throw.
        const std::string item = std::string(c.label) + c.value + ";";
        expected.replace(expected.find(item), item.size(), std::string(c.label) + ";");
        EXPECT_EQ(versionReportLine(info), expected);
    }
}

// A list that holds only its end and a null list pointer must read alike: the label stays, with
// nothing between its colon and the semicolon.
TEST(VersionReportLine, NoProtocolsGiveAnEmptyItem) {
    for (const char* const* protocols : {kNoProtocols, static_cast<const char* const*>(nullptr)}) {
        curl_version_info_data info = craftedRecord();
        info.protocols = protocols;
        EXPECT_NE(versionReportLine(info).find(";PROTOCOLS:;libssh2_version:"), std::string::npos);
    }
}

namespace fs = std::filesystem;
using testsupport::quote;

// What the call gives when COPYING.txt is missing; it has to match the plug-in's own text byte for
// byte.
const std::string kDefaultLicence = "netFetch uses: libcurl, libssh2, libproxy, libz, openssl.";

// Cuts at each separator. getline yields no empty part after a final separator, so "a:1;b:2;"
// gives two parts, not three; an empty part in the middle is kept.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Asks libcurl for its record directly and rebuilds the items from it, so no version is written
// down here. The comparison holds only while the plug-in and the test meet the same libcurl in one
// process.
TEST(VersionReport, LineDescribesTheLibraryOfThisProcess) {
    xophost::Host host(testsupport::netfetchOptions());
    const auto outcome = host.run("netfetch \"curl_version_info\"");
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(host.numVar("V_Flag"), 0);
    EXPECT_EQ(host.stringVar("S_error").value_or("unset"), "");
    const std::string line = host.stringVar("S_getHttp").value_or("");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), ';');
    EXPECT_EQ(line.find_first_of(" \r\n"), std::string::npos);

    const curl_version_info_data* info = curl_version_info(CURLVERSION_FOURTH);
    // A null text counts as empty, the same rule the report line follows.
    auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
    std::string protocols;
    for (auto name = info->protocols; *name != nullptr; ++name)
        protocols += std::string(*name) + ",";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"version", text(info->version)},
        {"host", text(info->host)},
        {"features", std::to_string(info->features)},
        {"ssl_version", text(info->ssl_version)},
        {"libz_version", text(info->libz_version)},
        {"PROTOCOLS", protocols},
        {"libssh2_version", text(info->libssh_version)},
    };
    const auto items = split(line, ';');
    ASSERT_EQ(items.size(), expected.size()) << line;
    for (size_t i = 0; i < items.size(); ++i) {
        // Only the first colon parts label from value; a later one would belong to the value.
        const size_t colon = items[i].find(':');
        ASSERT_NE(colon, std::string::npos) << items[i];
        EXPECT_EQ(items[i].substr(0, colon), expected[i].first);
        EXPECT_EQ(items[i].substr(colon + 1), expected[i].second) << expected[i].first;
    }
    // Keeps the comparison from passing on two protocol lists that are both empty.
    EXPECT_NE(protocols.find("http,"), std::string::npos);
}

// A copy of the built bundle whose COPYING.txt the test may replace; the
// host loads the copy, so the plug-in finds the copy's resources.
class Licence : public ::testing::Test {
protected:
    // The copy must be complete before the host is made, because the host loads its plug-ins on
    // construction. The copy replaces the whole plug-in list, so the built bundle is not loaded
    // beside it.
    void SetUp() override {
        bundle = testsupport::tempDir() / "netfetch64.xop";
        fs::copy(testsupport::netfetchBundle(), bundle, fs::copy_options::recursive);
        licenceFile = bundle / "Contents" / "Resources" / "COPYING.txt";
        auto options = testsupport::netfetchOptions();
        options.plugins = {bundle};
        host = std::make_unique<xophost::Host>(options);
        ASSERT_TRUE(host->loadErrors().empty());
    }

    // Runs the reserved word; S_getHttp is preset so that "not stored" shows.
    std::string fetchLicence() {
        const auto outcome = host->run("String S_getHttp = \"unset\"\nnetfetch \"licence\"");
        EXPECT_EQ(outcome.code, 0) << outcome.error;
        EXPECT_EQ(host->numVar("V_Flag"), 0);
        return host->stringVar("S_getHttp").value_or("");
    }

    fs::path bundle;
    fs::path licenceFile;
    std::unique_ptr<xophost::Host> host;
};

TEST_F(Licence, IsTheBundlesFileAsBuilt) {
    EXPECT_EQ(fetchLicence(), testsupport::readFile(LICENCE_FILE));
}

// One host serves all three rounds, so a text kept from an earlier call would show in the next.
// The contents hold what text handling tends to spoil: mixed line ends, NUL bytes in the middle
// and at the end, a single byte, and 256,000 bytes that run through every value.
TEST_F(Licence, IsTheFilesExactBytesReadAfreshEachCall) {
    std::string everyByte;
    for (int round = 0; round < 1000; ++round)
        for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    // The length 36 is given because a plain literal would end at its first NUL, after "line
    // three".
    const std::string contents[] = {
        std::string("line one\r\nline two\rline three\0four\0\0", 36),
        "x",
        everyByte,
    };
    for (const auto& bytes : contents) {
        testsupport::writeFile(licenceFile, bytes);
        EXPECT_EQ(fetchLicence(), bytes);
    }
}

TEST_F(Licence, DefaultWhenTheFileCannotBeHad) {
    fs::remove(licenceFile);
    EXPECT_EQ(fetchLicence(), kDefaultLicence);
#ifndef _WIN32  // Wine makes no symbolic links (and says it did)
    // A link whose target does not exist counts as a missing file, not as something that is no
    // regular file.
    fs::create_symlink(bundle / "nowhere", licenceFile);
    EXPECT_EQ(fetchLicence(), kDefaultLicence);
#endif
}

// What is there but is no regular file is refused at once, naming it:
// a FIFO would wait for a writer for ever, a device never end.
TEST_F(Licence, NoRegularFileFailsTheCallNamingIt) {
    for (const testsupport::NotAFile& c : testsupport::notAFileCases()) {
        SCOPED_TRACE(c.what);
        // Clears the path for make(): the first round removes the copied file, later rounds what
        // the round before put there.
        fs::remove(licenceFile);
        c.make(licenceFile);
        const auto outcome = host->run("String S_getHttp = \"unset\"\nnetfetch \"licence\"");
        // The statement itself succeeds; the failure shows in V_Flag and S_error, and the
        // destination keeps its preset text.
        EXPECT_EQ(outcome.code, 0) << outcome.error;
        EXPECT_EQ(host->numVar("V_Flag"), 1);
        EXPECT_EQ(host->stringVar("S_getHttp").value_or(""), "unset");
        const std::string error = host->stringVar("S_error").value_or("");
        EXPECT_EQ(error.rfind("The licence text ", 0), 0u) << error;
        EXPECT_NE(error.find("COPYING.txt is not a regular file"), std::string::npos) << error;
    }
}

// An empty text is what the call gives: the destination holds it.
TEST_F(Licence, EmptyFileStoresTheEmptyText) {
    testsupport::writeFile(licenceFile, "");
    EXPECT_EQ(fetchLicence(), "");
    EXPECT_EQ(host->stringVar("S_error").value_or("unset"), "");
}

// Kernel attribute files claim a size of a page and yield a few bytes.
TEST_F(Licence, FileShorterThanItsSizeGivesTheBytesRead) {
    const fs::path attribute = "/sys/devices/system/cpu/online";
    // The test needs a file whose claimed size exceeds what a read yields, for example 4096
    // against the four bytes of "0-7" and a line feed; elsewhere it is skipped.
    if (!fs::exists(attribute) ||
        fs::file_size(attribute) <= testsupport::readFile(attribute).size())
        GTEST_SKIP() << "no file here yields fewer bytes than its size";
    fs::remove(licenceFile);
    fs::create_symlink(attribute, licenceFile);
    EXPECT_EQ(fetchLicence(), testsupport::readFile(attribute));
}

TEST_F(Licence, GoesToANamedDestination) {
    testsupport::writeFile(licenceFile, std::string("named\0dest", 10));
    const auto outcome = host->run(
        "String dest = \"old\"\nString S_getHttp = \"unset\"\nnetfetch \"licence\", dest");
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(host->stringVar("dest"), std::string("named\0dest", 10));
    EXPECT_EQ(host->stringVar("S_getHttp"), "unset");
    EXPECT_EQ(host->numVar("V_Flag"), 0);
}

// A reserved word transfers nothing, so /FILE has no body to save: the existing file is not
// truncated, the new one is not created, and the text does not fall back to S_getHttp either.
TEST_F(Licence, WithFileNothingIsStoredOrWritten) {
    const auto dir = testsupport::tempDir();
    testsupport::writeFile(dir / "kept", "kept");
    for (const char* name : {"kept", "new"}) {
        SCOPED_TRACE(name);
        const auto outcome = host->run("String S_getHttp = \"unset\"\nnetfetch/FILE=" +
                                       quote((dir / name).string()) + " \"licence\"");
        ASSERT_EQ(outcome.code, 0) << outcome.error;
        EXPECT_EQ(host->numVar("V_Flag"), 0);
        EXPECT_EQ(host->stringVar("S_getHttp"), "unset");
    }
    EXPECT_EQ(testsupport::readFile(dir / "kept"), "kept");
    EXPECT_FALSE(fs::exists(dir / "new"));
}

// A numeric variable cannot take the text: the host's code ends the call
// and the failure is reported as such.
TEST_F(Licence, NumericDestinationFails) {
    const auto outcome = host->run("Variable num = 5\nnetfetch \"licence\", num");
    EXPECT_EQ(outcome.code, 906) << outcome.error;
    EXPECT_EQ(host->numVar("V_Flag"), 1);
    EXPECT_EQ(host->numVar("num"), 5);
}

// Loads a module by a path relative to the current folder.
void* openRelative(const fs::path& module) {
#ifdef _WIN32
    return LoadLibraryW(module.c_str());
#else
    // The leading "." gives the name a slash, so dlopen takes it as a path from the current
    // folder; a name without one would be sought in the library search path.
    return dlopen((fs::path(".") / module).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

// The licence is found from where the module is, not from the working
// folder: a module loaded by a relative path still finds it after the host
// changes folder.  Driven through a fake table, as the real host always
// loads by full path.
TEST(LicenceLookup, SurvivesAChangeOfFolderAfterARelativeLoad) {
    const auto dir = testsupport::tempDir();
    fs::copy(testsupport::netfetchBundle(), dir / "netfetch64.xop", fs::copy_options::recursive);
    const std::string text = "found beside the module, not in the working folder";
    testsupport::writeFile(dir / "netfetch64.xop/Contents/Resources/COPYING.txt", text);

    const fs::path previous = fs::current_path();
    // The order matters: the relative path resolves only while `dir` is current, and moving to "/"
    // before the first call into the module makes that same path lead nowhere.
    fs::current_path(dir);
    void* module = openRelative(testsupport::bundleModuleFile("netfetch64.xop"));
    fs::current_path("/");
    ASSERT_NE(module, nullptr);
    std::string error;
    auto xopMain =
        reinterpret_cast<XopMainFunc>(xophost::moduleSymbol(module, XOP_MAIN_SYMBOL, error));
    ASSERT_NE(xopMain, nullptr) << error;

    testsupport::FakeHost host;
    ASSERT_EQ(xopMain(&host.record), 0);
    // The record is zeroed, so no flag is set; only the URL's two words and its handle are filled
    // in, which is what a plain call with one string amounts to.
    netFetchRuntimeParams params{};
    params.URLEncountered = params.URLParamsSet = 1;
    params.URLStrH = host.makeHandle("licence");
    EXPECT_EQ(host.registrations.at(0).execute(&params), 0);
    EXPECT_EQ(host.strVars["S_getHttp"], text);
    host.services.disposeHandle(params.URLStrH);
    host.send(XOP_MSG_CLEANUP);
    fs::current_path(previous);
}

// A port that refuses connections: one that was listening a moment ago.
std::string closedPortUrl() {
    return "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
}

// The reserved words match by exact bytes. Each variant is treated as a URL and goes to the proxy,
// which refuses it, so V_Flag is 1 and the destination stays unset; a match would have given 0 and
// a text.
TEST(ReservedWords, InOtherCaseOrWithABlankAreUrls) {
    // Through a proxy that refuses, so that no host name is looked up.
    const std::string proxy = closedPortUrl();
    xophost::Host host(testsupport::netfetchOptions());
    for (const char* word : {"Licence", "LICENCE", " licence", "licence ", "Curl_Version_Info",
                             "curl_version_info ", " curl_version_info"}) {
        SCOPED_TRACE(word);
        const auto outcome = host.run(
            "String S_getHttp = \"unset\"\nnetfetch/PROX=" + quote(proxy) + " " + quote(word));
        ASSERT_EQ(outcome.code, 0) << outcome.error;
        EXPECT_EQ(host.numVar("V_Flag"), 1);
        EXPECT_EQ(host.stringVar("S_getHttp"), "unset");
    }
}

// Points the proxy flags at a listener that counts connections, so an attempted transfer would be
// seen. The missing upload file must not matter either: the flags are accepted and then left
// unused.
TEST(ReservedWords, IgnoreEveryTransferFlag) {
    testsupport::HangUpListener peer;
    const auto dir = testsupport::tempDir();
    testsupport::writeFile(dir / "upload", "upload");
    const std::string at = quote(peer.url(""));
    const std::string flagSets[] = {
        "/PASS=\"user:secret\"",
        "/POST=\"body\"",
        "/FORM=fields",
        "/FTP=" + quote((dir / "upload").string()),
        "/FTP=" + quote((dir / "missing").string()),
        "/PROX=" + at,
        "/PROX",
        "/PPAS=\"proxyuser:secret\"",
        "/S/PROX=" + at + "/PPAS=\"proxyuser:secret\"",
        "/TIME=1",
        "/VERB/TIME=0.5/PASS=\"u:p\"/POST=\"b\"/PROX=" + at,
    };
    const auto options = testsupport::netfetchOptions();
    {
        // Lives in a block of its own, so that it is gone before `later` starts; a proxy saved by
        // /S could then reach `later` only through what outlasts a host.
        xophost::Host host(options);
        ASSERT_EQ(host.run("Make/T fields = {\"name\", \"value\"}").code, 0);
        for (const char* word : {"curl_version_info", "licence"}) {
            for (const auto& flags : flagSets) {
                SCOPED_TRACE(std::string(word) + " " + flags);
                const auto outcome =
                    host.run("String S_getHttp = \"unset\"\nnetfetch" + flags + " " + quote(word));
                ASSERT_EQ(outcome.code, 0) << outcome.error;
                EXPECT_EQ(host.numVar("V_Flag"), 0);
                EXPECT_NE(host.stringVar("S_getHttp"), "unset");
            }
        }
    }
    EXPECT_EQ(peer.connections(), 0);
    // Nothing was saved by /S: a later call goes straight to its URL (a
    // closed port) instead of through the listener as a saved proxy.
    xophost::Host later(options);
    const auto outcome = later.run("netfetch " + quote(closedPortUrl() + "/"));
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    // The transfer fails either way; the listener's count is what tells a direct attempt from one
    // through the proxy.
    EXPECT_EQ(later.numVar("V_Flag"), 1);
    EXPECT_EQ(peer.connections(), 0);
}

}  // namespace
