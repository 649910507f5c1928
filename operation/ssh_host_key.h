// The SSH host-key step of the executor (ssh_host_key.cpp): SFTP and SCP
// accept only a host key that the user's ~/.ssh/known_hosts holds for the
// server, checked as ssh checks it (known_hosts.h).
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "operation/known_hosts.h"

// What the host-key callback checks against: the server the URL names and
// the user's known_hosts entries.  Lives as long as the transfer handle.
struct SshHostCheck {
    SshHostCheck() = default;
    SshHostCheck(const SshHostCheck&) = delete;
    SshHostCheck& operator=(const SshHostCheck&) = delete;
    ~SshHostCheck();

    bool known = false;  // host, port and entries were read for an SSH URL
    std::string fileProblem;  // why the known_hosts file could not be read, naming it
    std::string host;
    int port = 22;
    std::vector<knownhosts::Entry> entries;
    char* errorBuffer = nullptr;  // CURL_ERROR_SIZE bytes for the reason of a refusal
    int steeringFd = -1;          // the pipe libcurl reads the preferred key type from
    std::string steeringFile;     // on Windows a temporary file instead, deleted with this
};

// Sets the host-key callback on every call, and for an SFTP or SCP URL
// reads the user's known_hosts; a refused key's reason goes to
// `errorBuffer` (may be null).  Returns a host code, 0 to go on; a file that
// cannot be read leaves its reason in check.fileProblem, and every key is
// then refused.
int sshKnownHostsStep(CURL* curl, const std::string& url, SshHostCheck& check, char* errorBuffer);
