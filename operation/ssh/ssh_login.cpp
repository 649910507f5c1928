// Each try offers the server one identity alone, so that a refused one
// ends the try and the next is offered on a new connection; the last
// try's text ("Authentication failure") is the call's when all are refused.
#include "operation/ssh/ssh_login.h"

#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "operation/curl_options.h"
#include "operation/proxy/proxy_url.h"
#include "operation/ssh/known_hosts_path.h"

namespace {

// A path that is missing or cannot be examined counts as no file: the error_code overload returns
// false where the other would throw.
bool isFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool urlHasPassword(const std::string& url) {
    CurlUrl parsed = parsedProxy(url);
    return parsed && urlPart(parsed.get(), CURLUPART_PASSWORD) != nullptr;
}

// A userPwd that is set decides alone, and the URL is then not looked at. "bob" gives no password,
// while "bob:" gives one, though empty.
bool givesPassword(const Request& request) {
    if (request.userPwd) return request.userPwd->find(':') != std::string::npos;
    return urlHasPassword(request.url);
}

// Each kind sets a mask of its own methods alone, so key paths left from an earlier try play no
// part once the mask moves on to the password.
int setIdentity(CURL* curl, const SshIdentity& identity) {
    switch (identity.kind) {
    case SshIdentity::Kind::Agent:
        return setOption(curl, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_AGENT));
    case SshIdentity::Kind::KeyFile:
        if (int code = setOption(curl, CURLOPT_SSH_PRIVATE_KEYFILE, identity.privateKey.c_str()))
            return code;
        if (int code = setOption(curl, CURLOPT_SSH_PUBLIC_KEYFILE, identity.publicKey.c_str()))
            return code;
        return setOption(curl, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
    case SshIdentity::Kind::Password:
        // Some servers take the password only through keyboard-interactive, so both methods count
        // as one identity.
        return setOption(curl, CURLOPT_SSH_AUTH_TYPES,
                         static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    }
    return 0;
}

}  // namespace

std::vector<SshIdentity> sshIdentities(const Request& request) {
    std::vector<SshIdentity> identities;
    // A variable that is set but empty counts as no agent.
    if (const char* agent = std::getenv("SSH_AUTH_SOCK"); agent != nullptr && *agent != '\0')
        identities.push_back({SshIdentity::Kind::Agent, {}, {}});
    if (const std::string folder = sshFolderPath(); !folder.empty()) {
        for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            // The name is appended as is, so the folder must end with its separator.
            const std::string key = folder + name;
            if (isFile(key) && isFile(key + ".pub"))
                identities.push_back({SshIdentity::Kind::KeyFile, key, key + ".pub"});
        }
    }
    if (givesPassword(request)) identities.push_back({SshIdentity::Kind::Password, {}, {}});
    return identities;
}

int sshLoginStep(const Request& request, CURL* curl, SshLogin& login) {
    if (!isSshUrl(request.url)) return 0;
    login.identities = sshIdentities(request);
    // With no identities the handle keeps its settings, and tryAnotherIdentity later stops at
    // once, as 0 + 1 >= 0.
    if (login.identities.empty()) return 0;
    return setIdentity(curl, login.identities.front());
}

bool tryAnotherIdentity(CURL* curl, SshLogin& login, SshHostCheck& check, CURLcode result) {
    // Only a refused login moves on. With three identities, current goes 0, 1, 2, and then 3 >= 3
    // ends the tries.
    if (result != CURLE_LOGIN_DENIED || login.current + 1 >= login.identities.size()) return false;
    ++login.current;
    // If either call fails, the answer is false and no further try follows.
    return setIdentity(curl, login.identities[login.current]) == 0 &&
           steerKeyTypeAgain(curl, check) == 0;
}
