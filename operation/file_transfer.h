// The file steps of the executor (file_transfer.cpp): the /FTP file that an
// upload sends and the /FILE file that a download writes.  Steps return a
// host code, 0 to go on.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>

#include "operation/params.h"
#include "operation/result_buffer.h"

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

// Opens the /FTP file and sets the upload options; without /FTP installs a
// reader that sends nothing, so that no protocol (telnet) reads the host's
// standard input.
int uploadStep(const netFetchRuntimeParams& p, CURL* curl, UploadSource& upload);
// After a failed transfer, says why the upload stopped when its file was
// the cause, in place of libcurl's text.
void explainUploadFailure(const UploadSource& upload, char* errorBuffer);
// Installs the file sink for /FILE (without /FTP) or the memory sink.
int sinkStep(const netFetchRuntimeParams& p, CURL* curl, FILE** downloadStream, MemorySink& memory);
// The file sink's write callback; stream is the download file.
size_t write_filedata(char* data, size_t size, size_t count, void* stream) noexcept;
