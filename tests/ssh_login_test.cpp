// SFTP and SCP log in as OpenSSH does: the agent first when SSH_AUTH_SOCK is
// set, then ~/.ssh/id_ed25519, id_ecdsa and id_rsa that exist with their
// .pub, then a password.  Each key server (SSH_PORT_KEY_*) accepts its one
// key for the test account and no password; SSH_PORT_AGENT accepts a key
// only the run's ssh-agent holds; SSH_PORT takes the password alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/environment.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::quote;
using testsupport::server;

struct LoginCase {
    const char* name;
    const char* home;     // HOME, whose .ssh holds known_hosts and the keys
    const char* portKey;  // the server
    bool agent;           // SSH_AUTH_SOCK set to the run's agent
    bool password;        // /PASS with the account's password
    bool succeeds;
};

class SshLogin : public testing::TestWithParam<std::tuple<const char*, LoginCase>> {
protected:
    const char* scheme() const { return std::get<0>(GetParam()); }
    const LoginCase& login() const { return std::get<1>(GetParam()); }

    std::string url(const std::string& name) const {
        return std::string(scheme()) + "://" + server("SSH_USER") +
               "@127.0.0.1:" + server(login().portKey) + server("SSH_ROOT") + "/" + name;
    }
};

TEST_P(SshLogin, TriesTheIdentitiesInOpenSshsOrder) {
#ifdef __SANITIZE_ADDRESS__
    if (login().portKey == std::string("SSH_PORT_KEY_ECDSA"))
        GTEST_SKIP() << "libssh2 1.10 leaks a BIGNUM when it signs in with an ECDSA key "
                        "(libssh2_userauth_publickey_fromfile_ex), which LeakSanitizer reports";
#endif
    std::string name = std::string("login-") + login().name + "-" + scheme() + ".txt";
    std::replace(name.begin(), name.end(), ' ', '-');
    const fs::path remote = fs::path(server("SSH_ROOT")) / name;
    testsupport::writeFile(remote, "logged in\n");
    testsupport::ScopedEnvironment environment;
    environment.set(testsupport::kHomeVariable, server(login().home));
    if (login().agent)
        environment.set("SSH_AUTH_SOCK", server("SSH_AGENT_SOCK"));
    else
        environment.unset("SSH_AUTH_SOCK");
    xophost::Host host(testsupport::netfetchOptions());
    const std::string pass =
        login().password ? "/PASS=" + quote(server("SSH_USER") + ":" + server("SSH_PASS")) : "";
    ASSERT_EQ(host.run("String S_getHttp = \"\"; netfetch" + pass + " " + quote(url(name))).code,
              0);
    const std::string error = host.stringVar("S_error").value_or("");
    if (login().succeeds) {
        EXPECT_EQ(host.numVar("V_Flag"), 0.0) << error;
        EXPECT_EQ(host.stringVar("S_getHttp"), "logged in\n");
    } else {
        EXPECT_EQ(host.numVar("V_Flag"), 1.0);
        EXPECT_NE(error.find("Authentication failure"), std::string::npos) << error;
        EXPECT_EQ(host.stringVar("S_getHttp"), "");
    }
    fs::remove(remote);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SshLogin,
    testing::Combine(
        testing::Values("sftp", "scp"),
        testing::Values(
            LoginCase{"ed25519", "SSH_HOME_KEY_ED25519", "SSH_PORT_KEY_ED25519", false, false,
                      true},
            LoginCase{"ecdsa", "SSH_HOME_KEY_ECDSA", "SSH_PORT_KEY_ECDSA", false, false, true},
            LoginCase{"rsa", "SSH_HOME_KEY_RSA", "SSH_PORT_KEY_RSA", false, false, true},
            // The server refuses the keys before the one it has.
            LoginCase{"rsa after the others", "SSH_HOME_KEY_ALL", "SSH_PORT_KEY_RSA", false, false,
                      true},
            LoginCase{"ecdsa after ed25519", "SSH_HOME_KEY_ALL", "SSH_PORT_KEY_ECDSA", false, false,
                      true},
            // Keys go first; a wrong password does not matter to a key server.
            LoginCase{"key before password", "SSH_HOME_KEY_ED25519", "SSH_PORT_KEY_ED25519", false,
                      true, true},
            LoginCase{"password after refused keys", "SSH_HOME_KEY_ALL", "SSH_PORT", true, true,
                      true},
            LoginCase{"agent", "SSH_HOME_AGENT", "SSH_PORT_AGENT", true, false, true},
            LoginCase{"agent before the keys", "SSH_HOME_KEY_ALL", "SSH_PORT_AGENT", true, false,
                      true},
            LoginCase{"no agent without its variable", "SSH_HOME_KEY_ALL", "SSH_PORT_AGENT", false,
                      false, false},
            LoginCase{"another type's key", "SSH_HOME_KEY_ED25519", "SSH_PORT_KEY_RSA", false,
                      false, false})),
    testsupport::CaseName());

// A private key is offered only with its .pub beside it.
TEST(SshLoginKeys, KeyWithoutItsPublicHalfIsNotOffered) {
    const fs::path home = testsupport::tempDir() / "home";
    fs::create_directories(home / ".ssh");
    for (const char* file : {"known_hosts", "id_ed25519"})
        fs::copy_file(fs::path(server("SSH_HOME_KEY_ED25519")) / ".ssh" / file,
                      home / ".ssh" / file);
    testsupport::ScopedEnvironment environment;
    environment.set(testsupport::kHomeVariable, home.string());
    environment.unset("SSH_AUTH_SOCK");
    xophost::Host host(testsupport::netfetchOptions());
    ASSERT_EQ(host.run("netfetch " + quote("sftp://" + server("SSH_USER") +
                                           "@127.0.0.1:" + server("SSH_PORT_KEY_ED25519") +
                                           server("SSH_ROOT") + "/"))
                  .code,
              0);
    EXPECT_EQ(host.numVar("V_Flag"), 1.0);
}

}  // namespace
