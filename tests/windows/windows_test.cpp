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
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

namespace fs = std::filesystem;

fs::path u8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A path as a string literal of the command language, its backslashes escaped.
std::string literal(const fs::path& path) {
    std::string text;
    for (char c : utf8(path)) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "\"" + text + "\"";
}

// A Linux path as Wine shows it: its drive Z: is the Linux root.
fs::path linuxPath(const std::string& path) { return u8("Z:" + path); }

// The keys of servers.env in the run's servers folder.
const std::map<std::string, std::string>& servers() {
    static const std::map<std::string, std::string> keys = [] {
        std::map<std::string, std::string> read;
        const char* dir = std::getenv("NETFETCH_SERVERS_DIR");
        if (!dir) return read;
        std::ifstream in(linuxPath(std::string(dir) + "/servers.env"));
        for (std::string line; std::getline(in, line);) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) read[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return read;
    }();
    return keys;
}

std::string server(const std::string& key) {
    auto it = servers().find(key);
    return it == servers().end() ? std::string() : it->second;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// The plug-in bundle of this build: build/windows/plugins, beside tests/.
fs::path bundle() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path().parent_path() / "plugins" / "netfetch64.xop";
}

// A host with the plug-in and a preferences folder of its own.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (servers().empty()) GTEST_SKIP() << "needs the test servers (NETFETCH_SERVERS_DIR)";
        scratch = fs::temp_directory_path() /
                  u8("netfetch-wïndows-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(scratch);
        fs::create_directories(scratch / "prefs");
        startHost();
    }
    void TearDown() override {
        host.reset();
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }
    void startHost() {
        host.reset();
        xophost::HostOptions options;
        options.plugins = {bundle()};
        options.prefsDir = scratch / "prefs";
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
    const fs::path served = linuxPath(server("NGINX_ROOT")) / u8("wïndows-dätä.txt");
    writeFile(served, body);
    const fs::path target = scratch / u8("dätä-ö.txt");

    call("netfetch/FILE=" + literal(target) + " \"" + server("NGINX") +
         "/w%C3%AFndows-d%C3%A4t%C3%A4.txt\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(readFile(target), body);

    call("netfetch/FTP=" + literal(target) + " \"" + server("HTTPBIN") + "/put\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_NE(text("S_getHttp").find("bytes for a name outside ASCII"), std::string::npos);

    std::string url = "file:///" + utf8(target);
    for (char& c : url)
        if (c == '\\') c = '/';
    call("netfetch \"" + url + "\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(text("S_getHttp"), body);
    fs::remove(served);
}

// Run from inside the scratch folder (on drive C: too), so that a full path
// read as drive-relative ("C:users\\...") would land somewhere else.
TEST_F(WindowsTest, ColonSyntaxBecomesAWindowsPath) {
    const std::string body = "through a colon path\n";
    fs::create_directories(scratch / u8("süb"));
    writeFile(linuxPath(server("NGINX_ROOT")) / "colon.txt", body);
    const fs::path before = fs::current_path();
    fs::current_path(scratch / u8("süb"));
    // C:\\a\\b\\öut.txt in colon syntax is C:a:b:öut.txt.
    std::string colon = utf8(scratch / u8("süb") / u8("öut.txt"));
    const std::string drive = colon.substr(0, 2);
    colon = colon.substr(3);
    for (char& c : colon)
        if (c == '\\' || c == '/') c = ':';
    struct Case {
        std::string path;
        fs::path lands;
    };
    for (const Case& c : {Case{drive + colon, scratch / u8("süb") / u8("öut.txt")},
                          Case{":rél.txt", scratch / u8("süb") / u8("rél.txt")},
                          Case{"::üp.txt", scratch / u8("üp.txt")}}) {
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
    writeFile(linuxPath(server("SSH_ROOT")) / name, "over sftp\n");
    const std::string url =
        "sftp://127.0.0.1:" + server("SSH_PORT") + server("SSH_ROOT") + "/" + name;
    const std::string pass = "/PASS=\"" + server("SSH_USER") + ":" + server("SSH_PASS") + "\"";

    // A profile whose known_hosts holds the server's key.
    const fs::path known = scratch / u8("prófile");
    fs::create_directories(known / ".ssh");
    writeFile(known / ".ssh" / "known_hosts",
              readFile(linuxPath(server("SSH_HOME_KNOWN")) / ".ssh" / "known_hosts"));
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
    fs::remove(linuxPath(server("SSH_ROOT")) / name);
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
    for (const auto& entry : fs::directory_iterator(scratch / "prefs"))
        EXPECT_EQ(readFile(entry.path()).find(server("PROXY_PASS")), std::string::npos);

    startHost();
    call("netfetch/S/PROX=\"\"/PPAS=\"\" \"" + server("HTTPBIN") + "/get\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(storedCredential(), std::nullopt);
}

// ---- WinHTTP discovery from the user's Internet settings.

constexpr DWORD kNamedProxy = 2, kConfigurationScript = 4;

// The settings value as the system keeps it: a version, a counter and
// flags, then the proxy, its bypass list and the configuration script's URL,
// each as a length and its bytes.  The value the user had comes back after.
class InternetSettings {
public:
    InternetSettings() {
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                        nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            saved_.resize(size);
            RegQueryValueExW(key_, kValue, nullptr, nullptr, saved_.data(), &size);
            hadValue_ = true;
        }
    }
    ~InternetSettings() {
        if (hadValue_)
            RegSetValueExW(key_, kValue, 0, REG_BINARY, saved_.data(), DWORD(saved_.size()));
        else
            RegDeleteValueW(key_, kValue);
        RegCloseKey(key_);
    }
    InternetSettings(const InternetSettings&) = delete;
    InternetSettings& operator=(const InternetSettings&) = delete;

    void set(DWORD flags, const std::string& proxy, const std::string& bypass,
             const std::string& script) {
        std::vector<BYTE> value;
        auto put = [&](DWORD number) {
            const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
            value.insert(value.end(), bytes, bytes + sizeof number);
        };
        auto putText = [&](const std::string& text) {
            put(DWORD(text.size()));
            value.insert(value.end(), text.begin(), text.end());
        };
        put(0x46);
        put(1);
        put(flags);
        putText(proxy);
        putText(bypass);
        putText(script);
        value.resize(value.size() + 32, 0);
        RegSetValueExW(key_, kValue, 0, REG_BINARY, value.data(), DWORD(value.size()));
    }

private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    HKEY key_ = nullptr;
    std::vector<BYTE> saved_;
    bool hadValue_ = false;
};

// tinyproxy asks for credentials: a 407 shows that the call went through it.
TEST_F(WindowsTest, DiscoveryTakesTheFixedProxyAndItsBypassList) {
    InternetSettings settings;
    const std::string proxy = server("PROXY").substr(std::string("http://").size());
    settings.set(kNamedProxy, proxy, "", "");
    call("netfetch/PROX \"" + server("HTTPBIN") + "/get\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(responseCode(), 407);

    settings.set(kNamedProxy, proxy, "127.0.0.*", "");
    call("netfetch/PROX \"" + server("HTTPBIN") + "/get\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(responseCode(), 200);
}

TEST_F(WindowsTest, DiscoveryRunsTheConfigurationScript) {
    const std::string proxy = server("PROXY").substr(std::string("http://").size());
    writeFile(linuxPath(server("NGINX_ROOT")) / "windows.pac",
              "function FindProxyForURL(url, host) { return \"PROXY " + proxy + "\"; }\n");
    InternetSettings settings;
    settings.set(kConfigurationScript, "", "", server("NGINX") + "/windows.pac");
    call("netfetch/PROX \"" + server("HTTPBIN") + "/get\"");
    EXPECT_EQ(flag(), 0) << text("S_error");
    EXPECT_EQ(responseCode(), 407);
}

}  // namespace
