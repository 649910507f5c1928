// The servers that the test run starts answer as the other tests rely on.
// These talk to them with libcurl directly, not through the plug-in, so that
// a fault shows up here as a server problem rather than a plug-in one.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/process.h"
#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace {

using testsupport::server;
namespace fs = std::filesystem;

struct Outcome {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    long httpVersion = 0;  // CURL_HTTP_VERSION_1_1, CURL_HTTP_VERSION_2_0, ...
    std::string body;
    std::string error;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One transfer with libcurl's defaults plus whatever SETUP adds.
Outcome fetch(const std::string& url, const std::function<void(CURL*)>& setup = {}) {
    Outcome outcome;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return outcome;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &outcome.body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);  // a broken server fails, never hangs
#ifdef _WIN32
    // The system's trust there is the certificate store, which libcurl's
    // OpenSSL reads only when told to (as the plug-in tells it).
    curl_easy_setopt(curl.get(), CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
    if (setup) setup(curl.get());
    outcome.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
    curl_easy_getinfo(curl.get(), CURLINFO_HTTP_VERSION, &outcome.httpVersion);
    outcome.error = error;
    return outcome;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Hands libcurl an upload from memory, in pieces of the size it asks for.
size_t readFrom(char* buffer, size_t size, size_t count, void* user) {
    auto& rest = *static_cast<std::string_view*>(user);
    const size_t piece = std::min(size * count, rest.size());
    rest.copy(buffer, piece);
    rest.remove_prefix(piece);
    return piece;
}

void uploadFrom(CURL* curl, std::string_view* source) {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFrom);
    curl_easy_setopt(curl, CURLOPT_READDATA, source);
}

// A unique name, so that tests running at once never share a file.
std::string uniqueName(const std::string& stem) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return stem + "-" + test->name() + "-" + std::to_string(getpid());
}

// Opens a connection and sends half a request, so that a server handling one
// connection at a time would be stuck on it.
class HalfRequest {
public:
    explicit HalfRequest(const std::string& url) {
        fd_ = testsupport::connectToLoopback(std::stoi(url.substr(url.rfind(':') + 1)));
        connected_ =
            fd_ >= 0 && testsupport::sendSome(fd_, "GET /get HTTP/1.1\r\nHost: x\r\n", 28) == 28;
    }
    ~HalfRequest() {
        if (fd_ >= 0) testsupport::closeSocket(fd_);
    }
    HalfRequest(const HalfRequest&) = delete;
    HalfRequest& operator=(const HalfRequest&) = delete;
    bool connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(Servers, HttpbinEchoesWhatItReceived) {
    const Outcome got = fetch(server("HTTPBIN") + "/get?probe=one", [](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "servers-test/1");
    });
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.status, 200);
    EXPECT_NE(got.body.find("\"probe\":\"one\""), std::string::npos) << got.body;
    EXPECT_NE(got.body.find("servers-test/1"), std::string::npos) << got.body;
}

TEST(Servers, HttpbinTakesUploadsOfUnknownLength) {
    std::string_view source = "uploaded in chunks";
    const Outcome got =
        fetch(server("HTTPBIN") + "/put", [&](CURL* curl) { uploadFrom(curl, &source); });
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.status, 200) << got.body;
    EXPECT_NE(got.body.find("\"data\":\"uploaded in chunks\""), std::string::npos) << got.body;
    EXPECT_NE(got.body.find("chunked"), std::string::npos) << got.body;
}

TEST(Servers, HttpServersServeOthersWhileOneClientStalls) {
    for (const char* key : {"HTTPBIN", "FAULTS", "NGINX"}) {
        HalfRequest stalled(server(key));
        ASSERT_TRUE(stalled.connected()) << key;
        const Outcome got = fetch(server(key) + "/get");
        EXPECT_EQ(got.code, CURLE_OK) << key << ": " << got.error;
    }
}

TEST(Servers, HttpbinAnswersManyClientsAtOnce) {
    std::vector<Outcome> outcomes(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        threads.emplace_back([&outcomes, i] {
            outcomes[i] = fetch(server("HTTPBIN") + "/anything/" + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, CURLE_OK) << outcomes[i].error;
        EXPECT_NE(outcomes[i].body.find("/anything/" + std::to_string(i) + "\""),
                  std::string::npos);
    }
}

TEST(Servers, NginxServesAFileWrittenIntoItsRoot) {
    const std::string name = uniqueName("file") + ".bin";
    const std::string bytes("binary\0body\r\n\xff", 14);
    writeAll(fs::path(server("NGINX_ROOT")) / name, bytes);
    for (const char* key : {"NGINX", "NGINX_TLS"}) {
        const Outcome got = fetch(server(key) + "/" + name, [](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, server("TLS_CA").c_str());
        });
        ASSERT_EQ(got.code, CURLE_OK) << key << ": " << got.error;
        EXPECT_EQ(got.status, 200) << key;
        EXPECT_EQ(got.body, bytes) << key;
    }
    fs::remove(fs::path(server("NGINX_ROOT")) / name);
}

// HTTP/2 is what the server picks, /private/ wants the account, and /echo
// and /private/echo answer with the body.
TEST(Servers, NginxH2EchoesBodiesAndGuardsPrivate) {
    const std::string account = server("NGINX_H2_USER") + ":" + server("NGINX_H2_PASS");
    const Outcome refused = fetch(server("NGINX_H2") + "/private/echo", [](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "body");
    });
    EXPECT_EQ(refused.status, 401) << refused.error;
    EXPECT_EQ(refused.httpVersion, CURL_HTTP_VERSION_2_0);
    for (const char* path : {"/echo", "/private/echo"}) {
        const Outcome got = fetch(server("NGINX_H2") + path, [&](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_USERPWD, account.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "body");
        });
        ASSERT_EQ(got.code, CURLE_OK) << path << ": " << got.error;
        EXPECT_EQ(got.status, 200) << path;
        EXPECT_EQ(got.body, "body") << path;
        EXPECT_EQ(got.httpVersion, CURL_HTTP_VERSION_2_0) << path;
    }
}

TEST(Servers, TlsIsTrustedOnlyWithTheRunsCa) {
    const auto withRunCa = [](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, server("TLS_CA").c_str());
    };
    EXPECT_EQ(fetch(server("NGINX_TLS") + "/", withRunCa).code, CURLE_OK);
    EXPECT_EQ(fetch(server("NGINX_TLS_UNTRUSTED") + "/", withRunCa).code,
              CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(fetch(server("NGINX_TLS_UNTRUSTED") + "/").code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST(Servers, TlsIsTrustedByDefaultInsideTheTestEnvironment) {
    ASSERT_NE(std::getenv("NETFETCH_TEST_TRUST"), nullptr)
        << "not inside tests/servers/in-test-env's mount namespace (it needs root for "
           "unshare), so the system trust store lacks the run's CA";
    const Outcome got = fetch(server("NGINX_TLS") + "/");
    EXPECT_EQ(got.code, CURLE_OK) << got.error;
}

TEST(Servers, FtpStoresIntoNewFoldersWithTheAccount) {
    const std::string folder = uniqueName("ftp");
    const std::string bytes("ftp\0bytes\n", 10);
    std::string_view source = bytes;
    const Outcome stored = fetch(server("FTP") + "/" + folder + "/inner/up.bin", [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, server("FTP_USER").c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server("FTP_PASS").c_str());
        uploadFrom(curl, &source);
        curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    });
    ASSERT_EQ(stored.code, CURLE_OK) << stored.error;
    EXPECT_EQ(readAll(fs::path(server("FTP_ROOT")) / folder / "inner/up.bin"), bytes);

    const Outcome refused = fetch(server("FTP") + "/", [](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, server("FTP_USER").c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, "wrong");
    });
    EXPECT_EQ(refused.code, CURLE_LOGIN_DENIED);
    fs::remove_all(fs::path(server("FTP_ROOT")) / folder);
}

std::function<void(CURL*)> sshLogin(const std::string& homeKey) {
    return [homeKey](CURL* curl) {
        const std::string knownHosts = server(homeKey) + "/.ssh/known_hosts";
        curl_easy_setopt(curl, CURLOPT_USERNAME, server("SSH_USER").c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, server("SSH_PASS").c_str());
        curl_easy_setopt(curl, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
    };
}

std::string sshUrl(const std::string& scheme, const std::string& name) {
    return scheme + "://127.0.0.1:" + server("SSH_PORT") + server("SSH_ROOT") + "/" + name;
}

TEST(Servers, SshServesSftpAndScpToAKnownHost) {
    const std::string name = uniqueName("ssh") + ".bin";
    const std::string bytes("ssh\0bytes\n", 10);
    writeAll(fs::path(server("SSH_ROOT")) / name, bytes);
    for (const char* scheme : {"sftp", "scp"}) {
        const Outcome got = fetch(sshUrl(scheme, name), sshLogin("SSH_HOME_KNOWN"));
        ASSERT_EQ(got.code, CURLE_OK) << scheme << ": " << got.error;
        EXPECT_EQ(got.body, bytes) << scheme;
    }
    fs::remove(fs::path(server("SSH_ROOT")) / name);
}

TEST(Servers, SshRefusesAnUnknownOrChangedHostKey) {
    const std::string name = uniqueName("ssh") + ".txt";
    writeAll(fs::path(server("SSH_ROOT")) / name, "secret\n");
    for (const char* home : {"SSH_HOME_UNKNOWN", "SSH_HOME_CHANGED"}) {
        for (const char* scheme : {"sftp", "scp"}) {
            const Outcome got = fetch(sshUrl(scheme, name), sshLogin(home));
            EXPECT_EQ(got.code, CURLE_PEER_FAILED_VERIFICATION) << home << " " << scheme;
            EXPECT_EQ(got.body, "") << home << " " << scheme;
        }
    }
    fs::remove(fs::path(server("SSH_ROOT")) / name);
}

TEST(Servers, ProxyForwardsWithCredentialsAndRefusesWithout) {
    const std::string marker = uniqueName("via-proxy");
    const Outcome through =
        fetch(server("HTTPBIN") + "/headers?show_env=1&" + marker, [](CURL* curl) {
            curl_easy_setopt(curl, CURLOPT_PROXY, server("PROXY").c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, server("PROXY_USER").c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, server("PROXY_PASS").c_str());
        });
    ASSERT_EQ(through.code, CURLE_OK) << through.error;
    EXPECT_EQ(through.status, 200);
    EXPECT_NE(through.body.find("tinyproxy"), std::string::npos) << through.body;
    EXPECT_NE(readAll(server("PROXY_LOG")).find(marker), std::string::npos);

    const Outcome refused = fetch(server("HTTPBIN") + "/get", [](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_PROXY, server("PROXY").c_str());
    });
    EXPECT_EQ(refused.code, CURLE_OK) << refused.error;
    EXPECT_EQ(refused.status, 407);
}

// Runs a shell command with the run's session bus; returns its output.
std::string withSessionBus(const std::string& command) {
    const std::string line =
        "export DBUS_SESSION_BUS_ADDRESS='" + server("DBUS_ADDRESS") + "'; " + command + " 2>&1";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(line.c_str(), "r"), pclose);
    std::string output;
    char chunk[256];
    size_t count;
    while (pipe && (count = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
        output.append(chunk, count);
    }
    return output;
}

TEST(Servers, SecretServiceStoresAndFindsInTheDefaultCollection) {
    const std::string attribute = "netfetch-servers-test " + uniqueName("key");
    EXPECT_EQ(withSessionBus("printf s3cret | secret-tool store --label=probe " + attribute), "");
    EXPECT_EQ(withSessionBus("secret-tool lookup " + attribute), "s3cret");
    withSessionBus("secret-tool clear " + attribute);
    EXPECT_EQ(withSessionBus("secret-tool lookup " + attribute), "");
}

struct Fault {
    const char* path;
    std::optional<CURLcode> code;  // none: any failure will do
    long timeoutSeconds;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.path; }

class Faults : public testing::TestWithParam<Fault> {};

TEST_P(Faults, Misbehave) {
    const Fault& fault = GetParam();
    const Outcome got = fetch(server("FAULTS") + fault.path, [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        if (fault.timeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, fault.timeoutSeconds);
    });
    if (fault.code) {
        EXPECT_EQ(got.code, *fault.code) << fault.path << ": " << got.error;
        EXPECT_NE(got.error, "") << fault.path;
    } else {
        EXPECT_NE(got.code, CURLE_OK) << fault.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Faults,
                         testing::Values(Fault{"/reset-mid-body", CURLE_RECV_ERROR, 0},
                                         Fault{"/headers-then-silence", CURLE_OPERATION_TIMEDOUT,
                                               1},
                                         Fault{"/close-before-response", CURLE_GOT_NOTHING, 0},
                                         Fault{"/redirect-loop", CURLE_TOO_MANY_REDIRECTS, 0},
                                         Fault{"/length-too-large", CURLE_PARTIAL_FILE, 0},
                                         Fault{"/bad-status-line", std::nullopt, 0},
                                         Fault{"/huge-header", std::nullopt, 0},
                                         Fault{"/slow", CURLE_OPERATION_TIMEDOUT, 1}),
                         testsupport::CaseName());

TEST(Servers, FaultsEndABodyWithoutLengthByClosing) {
    const Outcome got = fetch(server("FAULTS") + "/no-length-close");
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.body, std::string("no length\0ended by close\r\nend\n", 30));
}

// A shell that sources servers.env sees every key with the value the tests
// read, blanks (the SSH host keys, "type base64") and all.
TEST(Servers, EnvFileCanBeSourcedByAShell) {
    const fs::path file = fs::path(server("SERVERS_DIR")) / "servers.env";
    const fs::path dir = testsupport::tempDir();
    testsupport::ExitStatus status;
    {
        const testsupport::Stream in = testsupport::openToRead(file);
        const testsupport::Stream out = testsupport::openToWrite(dir / "env");
        const testsupport::Stream err = testsupport::openToWrite(dir / "errors");
        status =
            testsupport::ChildProcess(
                {"/bin/sh", "-c", "set -a && . \"$0\" && exec env -0", file.string()}, in, out, err)
                .wait();
    }
    ASSERT_TRUE(status.exited && status.code == 0)
        << status << ": " << testsupport::readFile(dir / "errors");
    std::map<std::string, std::string> shell;
    std::istringstream variables(testsupport::readFile(dir / "env"));
    for (std::string entry; std::getline(variables, entry, '\0');)
        shell.emplace(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));

    std::istringstream lines(testsupport::readFile(file));
    int keys = 0;
    for (std::string line; std::getline(lines, line); ++keys) {
        const std::string key = line.substr(0, line.find('='));
        SCOPED_TRACE(key);
        ASSERT_EQ(shell.count(key), 1u);
        EXPECT_EQ(shell[key], server(key));
    }
    EXPECT_GT(keys, 20);
    EXPECT_NE(shell["SSH_KEY_ED25519"].find(' '), std::string::npos);
}

}  // namespace
