// The SSH host-key check of SFTP and SCP, decided by the project's own
// reading of ~/.ssh/known_hosts (known_hosts.cpp) in libcurl's host-key
// callback, so that ports, hashed names and @revoked count as ssh counts
// them.
//
// libcurl, given a known_hosts file, makes libssh2 ask the server for the
// key type of the first line it finds for the host, whatever that is, and
// for that type alone: an ssh-rsa line first means the old SHA-1
// signature, which current OpenSSH servers refuse.  So libcurl is shown a
// file of one line, through a pipe: the best key type the user's file holds
// for the host.  A server that has no key of that type ends the key
// exchange before anything but the greeting went out; the call then asks
// for the next type the file holds, and last for libssh2's own list, which
// tells which key the server does have.
#include "operation/ssh/ssh_host_key.h"

#include <fcntl.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "operation/curl_options.h"
#include "operation/curl_url.h"
#include "operation/local_file.h"
#include "operation/ssh/known_hosts_path.h"
#include "operation/text.h"
#include "xopsupport/native_file.h"
#include "xopsupport/xop_support.h"

namespace {

// A known_hosts file of this size holds some hundred thousand hosts.
constexpr uint64_t kMaxKnownHostsSize = uint64_t(64) << 20;

// Opened without waiting: a FIFO would block open() for good.  On Windows
// the path is in the ANSI code page, as fopen takes it.
int openKnownHosts(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;  // Windows opens no folder as a file
        return -1;
    }
    return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return openNativeDescriptor(path.c_str(), 0);
#endif
}

// The user's entries; none for a missing file.  What is there but is no
// regular file, or is far larger than a known_hosts file, gives none and
// `problem` says why, naming it.
std::vector<knownhosts::Entry> readKnownHosts(std::string& problem) {
    const std::string path = knownHostsPath();
    if (path.empty()) return {};
    std::string text;
    switch (readRegularFile(openKnownHosts(path), kMaxKnownHostsSize, text)) {
    case ReadOutcome::Read: return knownhosts::parse(text);
    case ReadOutcome::NotRegular: problem = path + " is not a regular file"; break;
    case ReadOutcome::TooLarge: problem = path + " is larger than 64 MiB"; break;
    case ReadOutcome::Missing: break;
    }
    return {};
}

// The server an SSH URL names; false for a URL of another scheme, or one
// that cannot be parsed (its key, should libcurl connect, is refused).
bool sshServer(const std::string& url, std::string& host, int& port) {
    // Only a URL that names its scheme is parsed as one (no scheme is guessed),
    // so any other call is told from its first letters without parsing it.
    if (!startsWithNoCase(url, "sftp:") && !startsWithNoCase(url, "scp:")) return false;
    const CurlUrl parsed = parsedUrl(url, 0);
    if (!parsed) return false;
    const std::string scheme = urlPartText(parsed.get(), CURLUPART_SCHEME);
    if (scheme != "sftp" && scheme != "scp") return false;
    host = urlPartText(parsed.get(), CURLUPART_HOST);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string portText = urlPartText(parsed.get(), CURLUPART_PORT);
    port = portText.empty() ? 22 : std::atoi(portText.c_str());
    return !host.empty() && port > 0;
}

// A known_hosts text of one line, as libcurl looks the host up in it.
std::string steeringLine(const SshHostCheck& check, const std::string& type) {
    for (const knownhosts::Entry* entry :
         knownhosts::hostEntries(check.entries, check.host, check.port)) {
        if (entry->keyType != type) continue;
        return knownhosts::hostName(check.host, check.port) + " " + type + " " + entry->keyText +
               "\n";
    }
    return {};
}

// Hands libcurl the line through a pipe that it reads as a file, one for
// each try.  A line that does not fit the pipe's buffer, or a pipe that
// cannot be made, only leaves the key type to libssh2.  Windows has no
// /dev/fd: there the line goes through a temporary file of the user's,
// deleted with the check.
#ifdef _WIN32
std::string steeringPath(SshHostCheck& check, const std::string& line) {
    if (check.steeringFile.empty()) {
        wchar_t folder[MAX_PATH + 1];
        wchar_t file[MAX_PATH];
        if (GetTempPathW(MAX_PATH + 1, folder) == 0 ||
            GetTempFileNameW(folder, L"nfk", 0, file) == 0)
            return {};
        check.steeringFile = ansiPath(file);
        if (check.steeringFile.empty()) {
            DeleteFileW(file);
            return {};
        }
    }
    FILE* stream = std::fopen(check.steeringFile.c_str(), "wb");
    const bool written = stream && std::fwrite(line.data(), 1, line.size(), stream) == line.size();
    if (stream && std::fclose(stream) != 0) return {};
    return written ? check.steeringFile : std::string();
}
#else
std::string steeringPath(SshHostCheck& check, const std::string& line) {
    if (check.steeringFd >= 0) close(check.steeringFd);
    check.steeringFd = -1;
    int fds[2];
    if (line.size() > 4096 || pipe2(fds, O_CLOEXEC) != 0) return {};
    const bool written = write(fds[1], line.data(), line.size()) == ssize_t(line.size());
    close(fds[1]);
    check.steeringFd = fds[0];
    return written ? "/dev/fd/" + std::to_string(fds[0]) : std::string();
}
#endif

// Sets the handle to ask for the type this try offers, or for libssh2's own
// list when no type is left (or the file holds none for the host).  A host code.
int steerKeyType(CURL* curl, SshHostCheck& check) {
    check.shownType[0] = '\0';
    std::string path;
    if (check.offered < check.keyTypes.size()) {
        const std::string line = steeringLine(check, check.keyTypes[check.offered]);
        if (!line.empty()) path = steeringPath(check, line);
    }
    return setOption(curl, CURLOPT_SSH_KNOWNHOSTS, path.empty() ? nullptr : path.c_str());
}

// libssh2's code for a key exchange that found nothing to agree on
// (LIBSSH2_ERROR_KEX_FAILURE), as libcurl reports a session that failed to start.
bool keyExchangeFailed(CURLcode result, const char* errorText) {
    return result == CURLE_FAILED_INIT && errorText != nullptr &&
           std::strstr(errorText, "Failure establishing ssh session: -5,") != nullptr;
}

const char* refusal(knownhosts::Verdict verdict) {
    switch (verdict) {
    case knownhosts::Verdict::Revoked:
        return "the server's host key is marked @revoked in " KNOWN_HOSTS_NAME;
    case knownhosts::Verdict::Changed:
        return "the server's host key differs from the one in " KNOWN_HOSTS_NAME;
    default: return "the server's host key is not in " KNOWN_HOSTS_NAME;
    }
}

// The server refused every type the file holds for it, and showed a key of
// another type when libssh2 offered its own list: what to add.
void explainRefusedTypes(const SshHostCheck& check) {
    const std::string port = check.port == 22 ? "" : "-p " + std::to_string(check.port) + " ";
    std::snprintf(check.errorBuffer, CURL_ERROR_SIZE,
                  "%s: the server refuses every key type %s holds for it; check and add its %s "
                  "key: ssh-keyscan -t ed25519,ecdsa %s%s",
                  curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION), KNOWN_HOSTS_NAME,
                  check.shownType, port.c_str(), check.host.c_str());
}

// libcurl's host-key callback: accepts only a key the file holds for the
// server, and says why a key was refused.
int checkHostKey(void* data, int, const char* key, size_t length) noexcept {
    auto* check = static_cast<SshHostCheck*>(data);
    const std::string_view blob(key, key ? length : 0);
    const std::string_view type = knownhosts::keyTypeOf(blob);
    std::snprintf(check->shownType, sizeof check->shownType, "%.*s", int(type.size()), type.data());
    knownhosts::Verdict verdict = knownhosts::Verdict::Unknown;
    try {
        if (check->known)
            verdict = knownhosts::check(check->entries, check->host, check->port, blob);
    } catch (const std::bad_alloc&) {  // no key is vouched for without its check
        if (check->errorBuffer != nullptr)
            std::snprintf(check->errorBuffer, CURL_ERROR_SIZE, "%s: Out of memory",
                          curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
        return CURLKHMATCH_MISMATCH;
    }
    if (verdict == knownhosts::Verdict::Known) return CURLKHMATCH_OK;
    if (check->errorBuffer == nullptr) return CURLKHMATCH_MISMATCH;
    const bool typesRefused = verdict == knownhosts::Verdict::Unknown && !check->keyTypes.empty() &&
                              check->offered == check->keyTypes.size();
    try {
        if (typesRefused) {
            explainRefusedTypes(*check);
            return CURLKHMATCH_MISMATCH;
        }
    } catch (const std::bad_alloc&) {  // the plain reason below says enough
    }
    std::snprintf(check->errorBuffer, CURL_ERROR_SIZE, "%s: %s",
                  curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION), refusal(verdict));
    return CURLKHMATCH_MISMATCH;
}

}  // namespace

SshHostCheck::~SshHostCheck() {
    if (steeringFd >= 0) close(steeringFd);
#ifdef _WIN32
    if (!steeringFile.empty()) DeleteFileA(steeringFile.c_str());
#endif
}

bool isSshUrl(const std::string& url) {
    std::string host;
    int port = 0;
    return sshServer(url, host, port);
}

int sshKnownHostsStep(CURL* curl, const std::string& url, SshHostCheck& check, char* errorBuffer) {
    check.errorBuffer = errorBuffer;
    // Set for every call: were the URL misread here, libcurl must still
    // refuse the key rather than take it unchecked.
    if (int code = setOption(curl, CURLOPT_SSH_HOSTKEYFUNCTION, checkHostKey)) return code;
    if (int code = setOption(curl, CURLOPT_SSH_HOSTKEYDATA, &check)) return code;
    try {
        if (!sshServer(url, check.host, check.port)) return 0;
        check.entries = readKnownHosts(check.fileProblem);
        check.known = check.fileProblem.empty();
        check.keyTypes = knownhosts::keyTypes(check.entries, check.host, check.port);
        return steerKeyType(curl, check);
    } catch (const std::bad_alloc&) {
        return NOMEM;
    }
}

int steerKeyTypeAgain(CURL* curl, SshHostCheck& check) {
    if (!check.known) return 0;
    try {
        return steerKeyType(curl, check);
    } catch (const std::bad_alloc&) {
        return NOMEM;
    }
}

bool askForAnotherKeyType(CURL* curl, SshHostCheck& check, CURLcode result) {
    if (!check.known || check.shownType[0] != '\0' || !keyExchangeFailed(result, check.errorBuffer))
        return false;
    if (check.offered < check.keyTypes.size()) {
        ++check.offered;
        try {
            return steerKeyType(curl, check) == 0;
        } catch (const std::bad_alloc&) {
            return false;  // the failed try's own text stands
        }
    }
    std::snprintf(check.errorBuffer, CURL_ERROR_SIZE,
                  "Unable to exchange encryption keys: the server offers only RSA host keys, which "
                  "this build's SSH library cannot use; ask for an Ed25519 or ECDSA host key");
    return false;
}
