// The executor's steps that live in files of their own.  Each returns a host
// error code (0 to go on); a non-zero code ends the call's configuration.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "operation/params.h"
#include "operation/result_buffer.h"

// Multipart form of one call: libcurl's first and last item.
struct FormList {
    curl_httppost* first = nullptr;
    curl_httppost* last = nullptr;
};

// proxy.cpp: chooses the proxy; `proxy` receives the text that was set.
int proxyStep(const netFetchRuntimeParams& p, CURL* curl, const std::string& url,
              uint32_t prefsState, std::string& proxy);
// proxy.cpp: chooses the proxy credentials for the chosen `proxy`;
// `proxyUserPwd` receives them.
int proxyCredentialsStep(const netFetchRuntimeParams& p, CURL* curl, uint32_t prefsState,
                         const std::string& proxy, std::string& proxyUserPwd);
// proxy.cpp: with /S on the main thread, saves the call's proxy and proxy
// credentials as the defaults, whole or not at all.  Runs once every other
// step has succeeded, so a call that fails saves nothing.
int saveProxyDefaultsStep(const netFetchRuntimeParams& p, const std::string& proxy,
                          const std::string& proxyUserPwd);

// form.cpp: builds the form from formFlagWaveH and sets CURLOPT_HTTPPOST.
int formStep(const netFetchRuntimeParams& p, CURL* curl, std::vector<std::string>& tokens,
             FormList& form);

// The /FTP file of one call, read by the plug-in's own callback: exactly
// `size` bytes, the size announced, and never more.  A file that ends early
// or holds more by then has changed while it was being sent.
struct UploadSource {
    FILE* stream = nullptr;  // closed by the executor's clean-up
    uint64_t size = 0;       // measured before the transfer and announced
    uint64_t sent = 0;       // bytes handed to libcurl since the last rewind
    bool changed = false;
    bool unreadable = false;
};

// file_transfer.cpp: opens the /FTP file and sets the upload options; without
// /FTP installs a reader that sends nothing, so that no protocol (telnet)
// reads the host's standard input.
int uploadStep(const netFetchRuntimeParams& p, CURL* curl, UploadSource& upload);
// file_transfer.cpp: after a failed transfer, says why the upload stopped
// when its file was the cause, in place of libcurl's text.
void explainUploadFailure(const UploadSource& upload, char* errorBuffer);
// file_transfer.cpp: installs the file sink for /FILE (without /FTP) or the memory sink.
int sinkChoice(const netFetchRuntimeParams& p, CURL* curl, FILE** downloadStream,
               MemorySink& memory);
// file_transfer.cpp: the file sink's write callback; stream is the download file.
size_t write_filedata(char* data, size_t size, size_t count, void* stream) noexcept;

// file_transfer.cpp: makes SFTP and SCP verify the server's host key against
// the user's ~/.ssh/known_hosts, as the curl tool does.  libcurl refuses an
// unknown or changed key without a word; given the call's error buffer (of
// CURL_ERROR_SIZE bytes, living as long as the handle), the step writes the
// reason there.
int sshKnownHostsStep(CURL* curl, char* errorBuffer = nullptr);

// reports.cpp: the reserved words.  Both return false when memory is exhausted.
bool versionReport(ResultBuffer& result);
bool licence(ResultBuffer& result);
