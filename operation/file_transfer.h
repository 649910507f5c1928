// The file steps of the executor (file_transfer.cpp): the /FTP file that an
// upload sends and the /FILE file that a download writes.  Steps return a
// host code, 0 to go on.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>

#include "operation/local_file.h"
#include "operation/request.h"
#include "operation/result_buffer.h"

// The /FTP file of one call, read by the plug-in's own callback: exactly
// `size` bytes, the size announced, and never more.  A file that ends early
// or holds more by then has changed while it was being sent.
struct UploadSource {
    FILE* stream = nullptr;  // closed by finishFiles
    uint64_t size = 0;       // measured before the transfer and announced
    uint64_t sent = 0;       // bytes handed to libcurl since the last rewind
    bool changed = false;
    bool unreadable = false;
};

// The /FILE file of one call, which the file sink writes.
struct DownloadFile {
    FILE* stream = nullptr;  // closed by finishFiles
    NativePath path;         // what the text of a failed write names
    int writeError = 0;      // errno of the first write that failed
};

// Opens the /FTP file and sets the upload options; without /FTP installs a
// reader that sends nothing, so that no protocol (telnet) reads the host's
// standard input.  A file that cannot be opened is named in `fileText`
// (CURL_ERROR_SIZE bytes).
int uploadStep(const Request& request, CURL* curl, UploadSource& upload, char* fileText);
// After a failed transfer, writes why the upload stopped into `text`
// (CURL_ERROR_SIZE bytes) when its file was the cause; false otherwise.
bool explainUploadFailure(const UploadSource& upload, char* text);
// After a failed transfer, writes into `text` which /FILE file a write
// failed in and why (a full disk); false when no write failed.
bool explainDownloadFailure(const DownloadFile& download, char* text);
// Installs the sink the request names: the memory sink, the file sink, or
// one that keeps nothing.  A file that cannot be opened is named in
// `fileText` (CURL_ERROR_SIZE bytes).
int sinkStep(const Request& request, CURL* curl, DownloadFile& download, MemorySink& memory,
             char* fileText);
// Ends the call's files once the transfer is over and before its outcome is
// delivered, so that what they hold is final when the caller learns of it.
// Returns the first failure's code (FILE_CLOSE_ERROR), 0 when none failed.
int finishFiles(DownloadFile& download, UploadSource& upload);
