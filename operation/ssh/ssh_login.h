// How an SFTP or SCP call logs in (ssh_login.cpp): with the identities
// OpenSSH would offer, in its order, before a password.  libcurl offers one
// key file a connection, so each identity is a try of its own.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "operation/request.h"
#include "operation/ssh/ssh_host_key.h"

struct SshIdentity {
    enum class Kind { Agent, KeyFile, Password };
    Kind kind;
    std::string privateKey, publicKey;  // for KeyFile
};

struct SshLogin {
    std::vector<SshIdentity> identities;  // empty: libcurl's own choice, as without this step
    size_t current = 0;
};

// The identities, in the order they are tried: the agent when
// SSH_AUTH_SOCK is set, then each of ~/.ssh/id_ed25519, id_ecdsa and
// id_rsa that exists with its .pub, then the password when the call gives
// one (/PASS or the URL's login).  May throw std::bad_alloc.
std::vector<SshIdentity> sshIdentities(const Request& request);

// For an SFTP or SCP URL, sets the handle to log in with the first
// identity.  Returns a host code, 0 to go on.
int sshLoginStep(const Request& request, CURL* curl, SshLogin& login);

// After a try that ended with `result`: true when the server refused the
// login and another identity is left, which the handle is then set to
// use, asking again for the host-key type `check` chose; the caller
// performs again.
bool tryAnotherIdentity(CURL* curl, SshLogin& login, SshHostCheck& check, CURLcode result);
