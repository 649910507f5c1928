// SSH host keys as ssh checks them, against the run's sshd, which has the
// three key types of a stock OpenSSH server (Ed25519, ECDSA, RSA).  Each case
// writes its own ~/.ssh/known_hosts from the server's public keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/environment.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::quote;
using testsupport::server;

struct KnownHostsCase {
    const char* name;
    // Lines of known_hosts; {NAME} is [127.0.0.1]:SSH_PORT, {HASHED} that name
    // and {HASHED_NO_PORT} 127.0.0.1 as ssh-keygen -H writes them, {ED25519},
    // {ECDSA}, {RSA} and {OTHER} are keys ("type base64").
    std::string lines;
    const char* reason;  // what S_error says after libcurl's text; null: accepted
};

constexpr const char* kUnknown = "the server's host key is not in " TEST_KNOWN_HOSTS_NAME;
constexpr const char* kRevoked =
    "the server's host key is marked @revoked in " TEST_KNOWN_HOSTS_NAME;
constexpr const char* kChanged =
    "the server's host key differs from the one in " TEST_KNOWN_HOSTS_NAME;

std::string expand(std::string text) {
    const std::pair<const char*, std::string> fields[] = {
        {"{NAME}", "[127.0.0.1]:" + server("SSH_PORT")},
        {"{HASHED}", server("SSH_HASHED_NAME")},
        {"{HASHED_NO_PORT}", server("SSH_HASHED_NAME_NO_PORT")},
        {"{ED25519}", server("SSH_KEY_ED25519")},
        {"{ECDSA}", server("SSH_KEY_ECDSA")},
        {"{RSA}", server("SSH_KEY_RSA")},
        {"{OTHER}", server("SSH_KEY_OTHER")}};
    for (const auto& [field, value] : fields)
        for (size_t at; (at = text.find(field)) != std::string::npos;)
            text.replace(at, std::string(field).size(), value);
    return text;
}

// A home of the test's own, whose ~/.ssh/known_hosts the case writes.
template <class Case>
class WithOwnHome : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        home_ = testsupport::tempDir() / "home";
        fs::create_directories(home_ / ".ssh");
        env_.set(testsupport::kHomeVariable, home_.string());
    }
    fs::path home_;
    testsupport::ScopedEnvironment env_;
};

class KnownHosts : public WithOwnHome<std::tuple<const char*, KnownHostsCase>> {};

// A download that needs the password: a refused key must end the call
// before the server learns it, so nothing arrives.
TEST_P(KnownHosts, DecideWhetherTheServerIsTrusted) {
    const auto& [protocol, c] = GetParam();
    const fs::path file = home_ / ".ssh" / "known_hosts";
    testsupport::writeFile(file, expand(c.lines));
    std::string name = std::string("hostkey-") + protocol + "-" + c.name + ".txt";
    for (char& ch : name)
        if (ch == ' ') ch = '-';
    const fs::path remote = fs::path(server("SSH_ROOT")) / name;
    testsupport::writeFile(remote, "from the server");

    xophost::HostOptions options = testsupport::netfetchOptions();
    xophost::Host host(options);
    const xophost::Outcome out =
        host.run("netfetch/PASS=" + quote(server("SSH_USER") + ":" + server("SSH_PASS")) + " " +
                 quote(std::string(protocol) + "://127.0.0.1:" + server("SSH_PORT") +
                       remote.generic_string()));
    ASSERT_EQ(out.code, 0) << out.error;
    if (c.reason) {
        EXPECT_EQ(host.numVar("V_Flag"), 1.0);
        EXPECT_EQ(host.stringVar("S_error").value_or(""),
                  std::string("SSL peer certificate or SSH remote key was not OK: ") + c.reason);
        EXPECT_EQ(host.stringVar("S_getHttp").value_or(""), "");
    } else {
        EXPECT_EQ(host.numVar("V_Flag"), 0.0)
            << "S_error: " << host.stringVar("S_error").value_or("");
        EXPECT_EQ(host.stringVar("S_getHttp").value_or(""), "from the server");
    }
    fs::remove(remote);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KnownHosts,
    testing::Combine(
        testing::Values("sftp", "scp"),
        testing::Values(
            // Whatever the order of a stock server's lines, the best type is asked for.
            KnownHostsCase{"rsa line first", "{NAME} {RSA}\n{NAME} {ECDSA}\n{NAME} {ED25519}\n",
                           nullptr},
            KnownHostsCase{"ecdsa only", "{NAME} {ECDSA}\n", nullptr},
            KnownHostsCase{"ed25519 after another host",
                           "[127.0.0.1]:1 {OTHER}\nexample.org {RSA}\n{NAME} {ED25519}\n", nullptr},
            KnownHostsCase{"hashed", "{HASHED} {RSA}\n{HASHED} {ED25519}\n", nullptr},
            KnownHostsCase{"list and wildcard", "example.org,[127.0.0.*]:* {ED25519}\n", nullptr},
            KnownHostsCase{"revoked", "@revoked {NAME} {ED25519}\n{NAME} {ED25519}\n", kRevoked},
            KnownHostsCase{"revoked after the good line",
                           "{NAME} {ED25519}\n@revoked {NAME} {ED25519}\n", kRevoked},
            // Where no line names [host]:port, the lines without a port speak
            // for the server, as ssh looks again without the port.
            KnownHostsCase{"no port", "127.0.0.1 {ED25519}\n127.0.0.1 {ECDSA}\n", nullptr},
            KnownHostsCase{"hashed without port", "{HASHED_NO_PORT} {ED25519}\n", nullptr},
            KnownHostsCase{"no port changed", "127.0.0.1 {OTHER}\n", kChanged},
            KnownHostsCase{"port line before the line without",
                           "{NAME} {OTHER}\n127.0.0.1 {ED25519}\n", kChanged},
            KnownHostsCase{"port line of another type first",
                           "{NAME} {ECDSA}\n127.0.0.1 {ED25519}\n", nullptr},
            KnownHostsCase{"revoked without port",
                           "@revoked 127.0.0.1 {ED25519}\n{NAME} {ED25519}\n", kRevoked},
            KnownHostsCase{"revoked with port, line without",
                           "@revoked {NAME} {ED25519}\n127.0.0.1 {ED25519}\n", kRevoked},
            KnownHostsCase{"other port only", "[127.0.0.1]:1 {ED25519}\n", kUnknown},
            KnownHostsCase{"negated", "!{NAME},[127.0.0.*]:* {ED25519}\n", kUnknown},
            KnownHostsCase{"certificate authority only", "@cert-authority {NAME} {ED25519}\n",
                           kUnknown},
            KnownHostsCase{"changed", "{NAME} {OTHER}\n", kChanged})),
    testsupport::CaseName());

// What stands at ~/.ssh/known_hosts and is no file: the call fails at
// once, naming it, without waiting on a FIFO, reading a device without end
// or taking a key unchecked.
TEST(KnownHostsFile, NoRegularFileFailsTheCallNamingIt) {
    int run = 0;
    for (const testsupport::NotAFile& c : testsupport::notAFileCases()) {
        SCOPED_TRACE(c.what);
        const fs::path home = testsupport::tempDir() / ("home-" + std::to_string(run++));
        fs::create_directories(home / ".ssh");
        c.make(home / ".ssh" / "known_hosts");
        testsupport::ScopedEnvironment env;
        env.set(testsupport::kHomeVariable, home.string());
        xophost::Host host(testsupport::netfetchOptions());
        const xophost::Outcome out = host.run(
            "String S_getHttp = \"unset\"\nnetfetch/TIME=5/PASS=" +
            quote(server("SSH_USER") + ":" + server("SSH_PASS")) + " " +
            quote("sftp://127.0.0.1:" + server("SSH_PORT") + server("SSH_ROOT") + "/none.txt"));
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(host.numVar("V_Flag"), 1.0);
        const std::string error = host.stringVar("S_error").value_or("");
        EXPECT_EQ(error.rfind("SSL peer certificate or SSH remote key was not OK: no host key can "
                              "be checked: ",
                              0),
                  0u)
            << error;
        EXPECT_NE(error.find("known_hosts is not a regular file"), std::string::npos) << error;
        EXPECT_EQ(host.stringVar("S_getHttp").value_or(""), "unset");
    }
}

// Servers with one key type alone.  A server that has no key of the type
// asked for ends the key exchange before anything but the greeting went
// out; the call then asks for the next type the file holds, and last for
// libssh2's own list, which shows what the server has.
struct KeyTypeCase {
    const char* name;
    const char* portKey;  // the server: SSH_PORT (all three types) or one with one type
    // Lines of known_hosts; {NAME} is [127.0.0.1]:PORT of that server.
    const char* lines;
    // What S_error says; null: accepted.  {PORT} is the server's port.
    const char* error;
};

constexpr const char* kOnlyRsa =
    "Unable to exchange encryption keys: the server offers only RSA host keys, which this "
    "build's SSH library cannot use; ask for an Ed25519 or ECDSA host key";

void PrintTo(const KeyTypeCase& tested, std::ostream* out) { *out << tested.name; }

class KeyTypes : public WithOwnHome<KeyTypeCase> {};

TEST_P(KeyTypes, EveryTypeTheFileHoldsIsAskedForBestFirst) {
    const KeyTypeCase& c = GetParam();
    const std::string port = server(c.portKey);
    auto withPort = [&](std::string text) {
        for (const char* field : {"{NAME}", "{PORT}"})
            for (size_t at; (at = text.find(field)) != std::string::npos;)
                text.replace(at, std::string(field).size(),
                             field == std::string("{NAME}") ? "[127.0.0.1]:" + port : port);
        return expand(text);
    };
    testsupport::writeFile(home_ / ".ssh" / "known_hosts", withPort(c.lines));
    std::string name = std::string("keytype-") + c.name;
    for (char& ch : name)
        if (ch == ' ' || ch == ',') ch = '-';
    const fs::path remote = fs::path(server("SSH_ROOT")) / name;
    testsupport::writeFile(remote, "from the server");

    xophost::Host host(testsupport::netfetchOptions());
    const xophost::Outcome out =
        host.run("netfetch/TIME=30/PASS=" + quote(server("SSH_USER") + ":" + server("SSH_PASS")) +
                 " " + quote("sftp://127.0.0.1:" + port + remote.generic_string()));
    ASSERT_EQ(out.code, 0) << out.error;
    if (c.error) {
        EXPECT_EQ(host.numVar("V_Flag"), 1.0);
        EXPECT_EQ(host.stringVar("S_error").value_or(""), withPort(c.error));
        EXPECT_EQ(host.stringVar("S_getHttp").value_or(""), "");
    } else {
        EXPECT_EQ(host.numVar("V_Flag"), 0.0) << host.stringVar("S_error").value_or("");
        EXPECT_EQ(host.stringVar("S_getHttp").value_or(""), "from the server");
    }
    fs::remove(remote);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeyTypes,
    testing::Values(
        // Ed25519 stale (the server has none any more), ECDSA current.
        KeyTypeCase{"stale ed25519 then ecdsa", "SSH_PORT_ECDSA_ONLY",
                    "{NAME} {OTHER}\n{NAME} {ECDSA}\n", nullptr},
        KeyTypeCase{"ecdsa line without port", "SSH_PORT_ECDSA_ONLY",
                    "127.0.0.1 {ED25519}\n127.0.0.1 {ECDSA}\n", nullptr},
        KeyTypeCase{"stale ed25519 alone", "SSH_PORT_ECDSA_ONLY", "{NAME} {OTHER}\n",
                    "SSL peer certificate or SSH remote key was not OK: the server refuses every "
                    "key type " TEST_KNOWN_HOSTS_NAME
                    " holds for it; check and add its ecdsa-sha2-nistp256 key: ssh-keyscan -t "
                    "ed25519,ecdsa -p {PORT} 127.0.0.1"},
        // libssh2 asks for RSA with SHA-1 signatures only, which the server refuses.
        KeyTypeCase{"rsa line, server with other keys", "SSH_PORT", "{NAME} {RSA}\n",
                    "SSL peer certificate or SSH remote key was not OK: the server refuses every "
                    "key type " TEST_KNOWN_HOSTS_NAME
                    " holds for it; check and add its ecdsa-sha2-nistp256 key: ssh-keyscan -t "
                    "ed25519,ecdsa -p {PORT} 127.0.0.1"},
        KeyTypeCase{"rsa only server, rsa line", "SSH_PORT_RSA_ONLY", "{NAME} {RSA}\n", kOnlyRsa},
        KeyTypeCase{"rsa only server, not in the file", "SSH_PORT_RSA_ONLY", "", kOnlyRsa},
        KeyTypeCase{"rsa only server, other types", "SSH_PORT_RSA_ONLY",
                    "{NAME} {ED25519}\n{NAME} {ECDSA}\n", kOnlyRsa}),
    testsupport::CaseName());

}  // namespace
