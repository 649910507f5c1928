// What the Windows build does its own way, run under Wine against the run's
// servers on loopback: TLS through OpenSSL trusting the system's certificate
// store, UTF-8 paths through the wide API, the Credential Manager for saved
// proxy credentials, and WinHTTP for proxy discovery.  The rest of the suite
// is the Linux build's.
#include <windows.h>
// After windows.h, which they need.
#include <gtest/gtest.h>
#include <wincred.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/native_path.h"
#include "tests/support/discovery.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::server;
using testsupport::writeFile;
using xophost::pathFromUtf8;
using xophost::utf8FromPath;

// A path as a string literal of the command language.
std::string literal(const fs::path& path) { return testsupport::quote(utf8FromPath(path)); }

// A host with the plug-in and a preferences folder of its own, which a
// later host of the same test shares.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch = testsupport::tempDir();
        options = testsupport::netfetchOptions();
        startHost();
    }
    void startHost() {
        host.reset();
        host = std::make_unique<xophost::Host>(options);
        ASSERT_TRUE(host->loadErrors().empty()) << host->loadErrors().front();
    }
    // Runs one call with the outputs of an earlier one cleared first; a host
    // error fails the test.
    void call(const std::string& statement) {
        std::string clear;
        if (host->stringVar("S_getHttp")) clear += "S_getHttp = \"\"\n";
        if (host->stringVar("S_error")) clear += "S_error = \"\"\n";
        if (host->numVar("V_Flag")) clear += "V_Flag = -1\n";
        xophost::Outcome out = host->run(clear + statement);
        ASSERT_EQ(out.code, 0) << out.error;
    }
    double flag() { return host->numVar("V_Flag").value_or(-1); }
    double responseCode() { return host->numVar("V_responseCode").value_or(-1); }
    std::string text(const char* name) { return host->stringVar(name).value_or(""); }

    fs::path scratch;
    xophost::HostOptions options;
    std::unique_ptr<xophost::Host> host;
};

// ---- TLS: OpenSSL and the Windows certificate store, which holds the run's
// CA through Wine, as Wine takes the system bundle of in-test-env's namespace.

TEST_F(WindowsTest, TlsAcceptsACertificateTheStoreTrusts) {
    if (!std::getenv("NETFETCH_TEST_TRUST")) GTEST_SKIP() << "the run's CA is not trusted here";
    call("netfetch \"" + server("NGINX_TLS") + "/\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_GT(responseCode(), 0);
}

TEST_F(WindowsTest, TlsRefusesAnUntrustedCertificateAndAWrongName) {
    struct Case {
        std::string url;
        std::string why;
    };
    std::string wrongName = server("NGINX_TLS");
    wrongName.replace(wrongName.find("127.0.0.1"), 9, "localhost");
    for (const Case& c : {Case{server("NGINX_TLS_UNTRUSTED") + "/", "local issuer certificate"},
                          Case{wrongName + "/", "host name"}}) {
        call("netfetch \"" + c.url + "\"");
        EXPECT_EQ(flag(), 1) << c.url;
        EXPECT_NE(text("S_error").find(c.why), std::string::npos) << text("S_error");
        EXPECT_EQ(text("S_getHttp"), "") << c.url;
    }
}

// ---- Paths: UTF-8 in the language, wide characters to Windows.

TEST_F(WindowsTest, DownloadsUploadsAndFileUrlsTakeNamesOutsideAscii) {
    const std::string body = "bytes for a name outside ASCII\n";
    const fs::path served = fs::path(server("NGINX_ROOT")) / pathFromUtf8("wïndows-dätä.txt");
    writeFile(served, body);
    const fs::path target = scratch / pathFromUtf8("dätä-ö.txt");

    call("netfetch/FILE=" + literal(target) + " \"" + server("NGINX") +
         "/w%C3%AFndows-d%C3%A4t%C3%A4.txt\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(readFile(target), body);

    call("netfetch/FTP=" + literal(target) + " \"" + server("HTTPBIN") + "/put\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_NE(text("S_getHttp").find("bytes for a name outside ASCII"), std::string::npos);

    std::string url = "file:///" + utf8FromPath(target);
    for (char& c : url)
        if (c == '\\') c = '/';
    call("netfetch \"" + url + "\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(text("S_getHttp"), body);
    fs::remove(served);
}

// Run from inside the scratch folder, so that a full path read as
// drive-relative ("Z:tmp\\...") would land somewhere else.
TEST_F(WindowsTest, ColonSyntaxBecomesAWindowsPath) {
    const std::string body = "through a colon path\n";
    fs::create_directories(scratch / pathFromUtf8("süb"));
    writeFile(fs::path(server("NGINX_ROOT")) / "colon.txt", body);
    const fs::path before = fs::current_path();
    fs::current_path(scratch / pathFromUtf8("süb"));
    // C:\\a\\b\\öut.txt in colon syntax is C:a:b:öut.txt.
    std::string colon = utf8FromPath(scratch / pathFromUtf8("süb") / pathFromUtf8("öut.txt"));
    const std::string drive = colon.substr(0, 2);
    colon = colon.substr(3);
    for (char& c : colon)
        if (c == '\\' || c == '/') c = ':';
    struct Case {
        std::string path;
        fs::path lands;
    };
    for (const Case& c :
         {Case{drive + colon, scratch / pathFromUtf8("süb") / pathFromUtf8("öut.txt")},
          Case{":rél.txt", scratch / pathFromUtf8("süb") / pathFromUtf8("rél.txt")},
          Case{"::üp.txt", scratch / pathFromUtf8("üp.txt")}}) {
        call("netfetch/FILE=\"" + c.path + "\" \"" + server("NGINX") + "/colon.txt\"");
        EXPECT_EQ(flag(), 0) << text("S_error") << " " << c.path;
        EXPECT_EQ(readFile(c.lands), body) << c.path;
    }
    fs::current_path(before);
}

// ---- SSH host keys come from %USERPROFILE%\\.ssh\\known_hosts.

// Points USERPROFILE at a folder for the test's length.
class ProfileFolder {
public:
    explicit ProfileFolder(const fs::path& folder) {
        if (const wchar_t* old = _wgetenv(L"USERPROFILE")) saved_ = old;
        _wputenv_s(L"USERPROFILE", folder.wstring().c_str());
    }
    ~ProfileFolder() { _wputenv_s(L"USERPROFILE", saved_.c_str()); }
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;

private:
    std::wstring saved_;
};

TEST_F(WindowsTest, SftpChecksTheHostKeyInTheUsersProfile) {
    const std::string name = "windows-" + std::to_string(GetCurrentProcessId()) + ".txt";
    writeFile(fs::path(server("SSH_ROOT")) / name, "over sftp\n");
    const std::string url =
        "sftp://127.0.0.1:" + server("SSH_PORT") + server("SSH_ROOT") + "/" + name;
    const std::string pass = "/PASS=\"" + server("SSH_USER") + ":" + server("SSH_PASS") + "\"";

    // A profile whose known_hosts holds the server's key.
    const fs::path known = scratch / pathFromUtf8("prófile");
    fs::create_directories(known / ".ssh");
    writeFile(known / ".ssh" / "known_hosts",
              readFile(fs::path(server("SSH_HOME_KNOWN")) / ".ssh" / "known_hosts"));
    {
        ProfileFolder profile(known);
        call("netfetch" + pass + " \"" + url + "\"");
        EXPECT_EQ(flag(), 0) << text("S_error");
        EXPECT_EQ(text("S_getHttp"), "over sftp\n");
    }
    // One without: the key is refused before any password is sent.  A new
    // host, so that no connection checked against the first file is reused.
    startHost();
    const fs::path empty = scratch / "empty-profile";
    fs::create_directories(empty);
    {
        ProfileFolder profile(empty);
        call("netfetch" + pass + " \"" + url + "\"");
        EXPECT_EQ(flag(), 1);
        EXPECT_NE(text("S_error").find("is not in %USERPROFILE%\\.ssh\\known_hosts"),
                  std::string::npos)
            << text("S_error");
        EXPECT_EQ(text("S_getHttp"), "");
    }
    fs::remove(fs::path(server("SSH_ROOT")) / name);
}

// ---- The Credential Manager keeps the saved proxy credentials.

constexpr const wchar_t* kCredentialTarget = L"netfetch64/proxy-credentials";

std::optional<std::string> storedCredential() {
    CREDENTIALW* credential = nullptr;
    if (!CredReadW(kCredentialTarget, CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(credential->CredentialBlob),
                     credential->CredentialBlobSize);
    CredFree(credential);
    return text;
}

TEST_F(WindowsTest, SavedProxyCredentialsLiveInTheCredentialManager) {
    CredDeleteW(kCredentialTarget, CRED_TYPE_GENERIC, 0);
    const std::string credentials = server("PROXY_USER") + ":" + server("PROXY_PASS");
    call("netfetch/S/PROX=\"" + server("PROXY") + "\"/PPAS=\"" + credentials + "\" \"" +
         server("HTTPBIN") + "/get\"");
    ASSERT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(responseCode(), 200);
    EXPECT_EQ(storedCredential(), credentials);

    // A later host goes through the saved proxy with the stored credentials;
    // the preferences file never holds them.
    startHost();
    call("netfetch \"" + server("HTTPBIN") + "/get\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(responseCode(), 200);
    host.reset();
    for (const auto& entry : fs::directory_iterator(options.prefsDir))
        EXPECT_EQ(readFile(entry.path()).find(server("PROXY_PASS")), std::string::npos);

    startHost();
    call("netfetch/S/PROX=\"\"/PPAS=\"\" \"" + server("HTTPBIN") + "/get\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(storedCredential(), std::nullopt);
}

// ---- WinHTTP discovery from the user's Internet settings.

using testsupport::InternetSettings;

// tinyproxy asks for credentials: a 407 shows that the call went through it.
TEST_F(WindowsTest, DiscoveryTakesTheFixedProxyAndItsBypassList) {
    InternetSettings settings;
    const std::string proxy = server("PROXY").substr(std::string("http://").size());
    settings.set(InternetSettings::kNamedProxy, proxy, "", "");
    call("netfetch/PROX \"" + server("HTTPBIN") + "/get\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(responseCode(), 407);

    settings.set(InternetSettings::kNamedProxy, proxy, "127.0.0.*", "");
    call("netfetch/PROX \"" + server("HTTPBIN") + "/get\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(responseCode(), 200);
}

TEST_F(WindowsTest, DiscoveryRunsTheConfigurationScript) {
    testsupport::ScopedDiscovery discovery(std::vector<std::string>{server("PROXY")});
    call("netfetch/PROX \"" + server("HTTPBIN") + "/get\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(responseCode(), 407);
}

}  // namespace
