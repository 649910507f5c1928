// The file steps of the executor (file_transfer.cpp): the /FTP file that an
// upload sends and the /FILE file that a download writes.  Steps return a
// host code, 0 to go on.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>

#include "operation/file_replacement.h"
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

// The /FILE file of one call, which the file sink writes: a new file that
// takes the destination's place when the call succeeds, or a device.
struct DownloadFile {
    FILE* stream = nullptr;       // closed by finishFiles
    NativePath path;              // the destination, which the texts name
    FileReplacement replacement;  // what is written, and what it replaces
    EarlyWriteback writeback;     // of the new file, stopped before the stream closes
    int writeError = 0;           // errno of the first write (or sync, close) that failed
    int placeError = 0;           // errno of a failure to put the new file in place
};

// Opens the /FTP file and sets the upload options; without /FTP installs a
// reader that sends nothing, so that no protocol (telnet) reads the host's
// standard input.  A file that cannot be opened is named in `fileText`
// (CURL_ERROR_SIZE bytes).
int uploadStep(const Request& request, CURL* curl, UploadSource& upload, char* fileText);
// After a failed transfer, writes why the upload stopped into `text`
// (CURL_ERROR_SIZE bytes) when its file was the cause; false otherwise.
bool explainUploadFailure(const UploadSource& upload, char* text);
// Writes into `text` which /FILE file could not be written or put in place,
// and why (a full disk); false when neither failed.
bool explainDownloadFailure(const DownloadFile& download, char* text);
// Installs the sink the request names: the memory sink, the file sink, or
// one that keeps nothing.  A file that cannot be opened is named in
// `fileText` (CURL_ERROR_SIZE bytes).
int sinkStep(const Request& request, CURL* curl, DownloadFile& download, MemorySink& memory,
             char* fileText);
// Ends the call's files once the transfer is over and before its outcome is
// delivered, so that what they hold is final when the caller learns of it:
// closes them and, when `succeeded`, puts the download in its destination's
// place; otherwise the download's new file is removed and the destination
// stays as it was.  Returns the first failure's code (FILE_CLOSE_ERROR), 0
// when none failed.
int finishFiles(DownloadFile& download, UploadSource& upload, bool succeeded);
