// The SSH host-key step of the executor (ssh_host_key.cpp): SFTP and SCP
// accept only a host key that the user's ~/.ssh/known_hosts holds for the
// server, checked as ssh checks it (known_hosts.h).
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "operation/ssh/known_hosts.h"

// What the host-key callback checks against: the server the URL names and
// the user's known_hosts entries.  Lives as long as the transfer handle.
struct SshHostCheck {
    SshHostCheck() = default;
    SshHostCheck(const SshHostCheck&) = delete;
    SshHostCheck& operator=(const SshHostCheck&) = delete;
    ~SshHostCheck();

    bool known = false;       // host, port and entries were read for an SSH URL
    std::string fileProblem;  // why the known_hosts file could not be read, naming it
    std::string host;
    int port = 22;
    std::vector<knownhosts::Entry> entries;
    std::vector<std::string> keyTypes;  // the types the entries hold for the server, best first
    size_t offered = 0;           // the type this try asks for; keyTypes.size(): libssh2's own list
    char shownType[32] = {};      // the type of the key the server showed in this try
    char* errorBuffer = nullptr;  // CURL_ERROR_SIZE bytes for the reason of a refusal
    int steeringFd = -1;          // the pipe libcurl reads the key type to ask for from
    std::string steeringFile;     // on Windows a temporary file instead, deleted with this
};

// Whether libcurl reads the URL as SFTP or SCP.  May throw std::bad_alloc.
bool isSshUrl(const std::string& url);

// Sets the host-key callback on every call, and for an SFTP or SCP URL
// reads the user's known_hosts; a refused key's reason goes to
// `errorBuffer` (may be null).  Returns a host code, 0 to go on; a file that
// cannot be read leaves its reason in check.fileProblem, and every key is
// then refused.
int sshKnownHostsStep(CURL* curl, const std::string& url, SshHostCheck& check, char* errorBuffer);

// After a try that ended with `result`: true when the server agreed on no
// host-key type with it (nothing but the greeting went out) and another
// type is left to ask for, which the handle is then set to ask for; the
// caller performs again.  When libssh2's own list was refused too, false,
// with the reason in the error buffer.
bool askForAnotherKeyType(CURL* curl, SshHostCheck& check, CURLcode result);

// Before another try on a new connection, for a reason of its own (a login
// with another identity): the handle asks again for the type the last try
// asked for, whose steering that try used up.  A host code.
int steerKeyTypeAgain(CURL* curl, SshHostCheck& check);
